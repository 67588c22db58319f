#include "sync/collection_step.h"

#include <optional>
#include <set>

#include "files/file_store.h"
#include "records/sync_forms.h"
#include "util/secret.h"
#include "util/try.h"

namespace corvane::shell {

namespace {

constexpr std::string_view kSyncPath = "/api/v1/sync/";

// Every text in the values, wiped: the keys collection carries private keys.
void wipe_strings(nlohmann::json& value) {
    if (value.is_string()) return wipe(value.get_ref<std::string&>());
    if (value.is_structured())
        for (auto& v : value) wipe_strings(v);
}

void wipe_values(std::vector<nlohmann::json>& values) {
    for (auto& v : values) wipe_strings(v);
    values.clear();
}

std::vector<std::string> ids_of(const std::vector<nlohmann::json>& values) {
    std::vector<std::string> ids;
    for (const auto& v : values) {
        const auto id = v.is_object() ? v.find("id") : v.end();
        if (v.is_object() && id != v.end() && id->is_string())
            ids.push_back(id->get<std::string>());
    }
    return ids;
}

// The local ids that the server's list holds as well.
std::vector<std::string> ids_on_both_sides(const std::vector<nlohmann::json>& server,
                                           const std::vector<nlohmann::json>& local) {
    const auto remote = ids_of(server);
    const std::set<std::string> held(remote.begin(), remote.end());
    std::vector<std::string> ids;
    for (auto& id : ids_of(local))
        if (held.contains(id)) ids.push_back(std::move(id));
    return ids;
}

void get_list(AccountClientPtr client, const std::string& name, SyncWire wire,
              std::function<void(Result<SyncList>)> done) {
    AccountRequest get{HttpMethod::Get, std::string(kSyncPath) + name};
    get.too_large_text = too_many_entries(name);
    send_account_request(std::move(client), std::move(get),
                         [done = std::move(done), name, wire](Result<HttpReply> reply) {
                             if (!reply) return done(std::unexpected(reply.error()));
                             auto read = read_pulled_list(*reply, wire, name);
                             wipe(reply->body);
                             done(std::move(read));
                         });
}

void put_list(AccountClientPtr client, const std::string& name, SyncWire wire,
              std::vector<nlohmann::json> values, std::function<void(Result<UtcTime>)> done) {
    std::string text;
    try {
        // Generic values order each record's members by key.
        nlohmann::json body = {{wire == SyncWire::Hosts ? "hosts" : "items", std::move(values)}};
        text = body.dump();
        wipe_strings(body);
    } catch (const nlohmann::json::exception& e) {
        return done(fail(CoreError::account(e.what())));
    }
    send_account_request(std::move(client),
                         AccountRequest{HttpMethod::Put, std::string(kSyncPath) + name,
                                        std::move(text), Authenticated::Yes},
                         [done = std::move(done), wire](Result<HttpReply> reply) {
                             if (!reply) return done(std::unexpected(reply.error()));
                             auto stored = read_stored_list(*reply, wire);
                             wipe(reply->body);
                             if (!stored) return done(std::unexpected(stored.error()));
                             wipe_values(stored->items);
                             done(stored->updated_at);
                         });
}

void end_kept(const Collection& c, std::vector<std::string> ids, SyncStepOutcome outcome,
              const StepDone& done) {
    if (c.kept) {
        if (auto kept = c.kept(std::move(ids)); !kept) return done(std::unexpected(kept.error()));
    }
    done(std::move(outcome));
}

void push(AccountClientPtr client, Collection c, std::vector<nlohmann::json> values,
          StepDone done) {
    const std::uint64_t count = values.size();
    auto ids = ids_of(values);
    const std::string name = c.name;
    const SyncWire wire = c.wire;
    put_list(std::move(client), name, wire, std::move(values),
             [c = std::move(c), count, ids = std::move(ids),
              done = std::move(done)](Result<UtcTime> stored) mutable {
                 if (!stored) return done(std::unexpected(stored.error()));
                 end_kept(c, std::move(ids), SyncStepOutcome{"pushed", count, *stored}, done);
             });
}

void decide(AccountClientPtr client, Collection c, UtcTime local, SyncList& remote, StepDone done) {
    const UtcTime server = to_100ns(remote.updated_at);
    const bool remote_empty = remote.items.empty();
    if (server > local) {
        const std::uint64_t count = remote.items.size();
        auto pulled = c.pull(std::move(remote.items), server);
        if (!pulled) return done(std::unexpected(pulled.error()));
        if (*pulled) return done(SyncStepOutcome{"pulled", count, remote.updated_at});
        // A save landed meanwhile and is newer than the server's list: it
        // goes up instead of being overwritten.
        remote.items.clear();
        local = to_100ns(file_time(c.file));
    }
    auto values = c.local_values();
    if (!values) {
        wipe_values(remote.items);
        return done(std::unexpected(values.error()));
    }
    const bool up_to_date =
        (remote_empty && values->empty()) || (!values->empty() && local == server);
    if (up_to_date) {
        auto ids = ids_on_both_sides(remote.items, *values);
        const std::uint64_t count = values->size();
        wipe_values(remote.items);
        wipe_values(*values);
        return end_kept(c, std::move(ids), SyncStepOutcome{"upToDate", count, utc_now()}, done);
    }
    wipe_values(remote.items);
    push(std::move(client), std::move(c), std::move(*values), std::move(done));
}

}  // namespace

void sync_collection_step(AccountClientPtr client, Collection collection, StepDone done) {
    std::optional<UtcTime> local;
    if (collection.dated == Dated::BeforeRequest) local = to_100ns(file_time(collection.file));
    const std::string name = collection.name;
    const SyncWire wire = collection.wire;
    auto next = client;
    get_list(std::move(next), name, wire,
             [client = std::move(client), c = std::move(collection), local,
              done = std::move(done)](Result<SyncList> remote) mutable {
                 if (!remote) return done(std::unexpected(remote.error()));
                 const UtcTime dated = local ? *local : to_100ns(file_time(c.file));
                 decide(std::move(client), std::move(c), dated, *remote, std::move(done));
             });
}

void sync_hosts_step(AccountClientPtr client, const HostVault& vault, StepDone done) {
    sync_collection_step(std::move(client), hosts_collection(vault), std::move(done));
}

namespace {

// A record collection whose pull writes the decoded list whole, through
// the store's writer (atomic, under the file's lock).
template <class T, class FromValues, class ToValues>
Collection record_collection(std::string name, const RecordStore<T>& store, FromValues from_values,
                             ToValues to_values) {
    const std::filesystem::path file = store.path();
    Collection c;
    c.name = name;
    c.file = file;
    c.pull = [name, file, from_values](std::vector<nlohmann::json> items,
                                       UtcTime server) -> Result<bool> {
        auto records = from_values(std::move(items));
        if (!records) return fail(malformed(name, records.error().detail()));
        auto lock = CORVANE_TRY(files::lock_path(file));
        if (to_100ns(file_time(file)) >= server) return false;
        CORVANE_TRY(record_store::write_locked(file, *records));
        return true;
    };
    c.local_values = [store, to_values]() -> Result<std::vector<nlohmann::json>> {
        return to_values(CORVANE_TRY(store.list()));
    };
    return c;
}

}  // namespace

Collection hosts_collection(const HostVault& vault) {
    Collection c =
        record_collection("hosts", vault, &host_entries_from_values, &host_entries_to_values);
    c.wire = SyncWire::Hosts;
    c.dated = Dated::AfterReply;
    return c;
}

Collection forwards_collection(const ForwardStore& store) {
    return record_collection("forwards", store, &forward_rules_from_values,
                             &forward_rules_to_values);
}

Collection snippets_collection(const SnippetStore& store) {
    return record_collection("snippets", store, &snippets_from_values, &snippets_to_values);
}

}  // namespace corvane::shell
