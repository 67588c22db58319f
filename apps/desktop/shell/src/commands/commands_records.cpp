#include "commands/commands_records.h"

#include <type_traits>

#include "app/app_state.h"
#include "records/records.h"
#include "sync/sync_trigger.h"
#include "util/try.h"

namespace corvane::shell {

namespace {

// A host as the page sees it: the stored password never leaves the back end.
Json reply_form(HostEntry host) {
    host.password.reset();
    return to_json(host);
}
Json reply_form(const ForwardRule& rule) {
    return to_json(rule);
}
Json reply_form(const Snippet& snippet) {
    return to_json(snippet);
}

// The list as its compact text, written straight from the records as the
// file is read.
template <class T>
void list_records(Call& c, const RecordStore<T>& store) {
    auto text = store.list_json([](T& record) {
        if constexpr (std::is_same_v<T, HostEntry>) record.password.reset();
    });
    if (!text) return c.fail(text.error());
    c.ok_text(std::move(*text));
}

// Replace-or-append of a forward rule or a snippet.
template <class T>
void save_record(Call& c, const RecordStore<T>& store, const arg::Record<T>& spec) {
    auto args = c.read(spec);
    if (!args) return;
    auto saved = store.upsert(std::move(std::get<0>(*args)));
    if (!saved) return c.fail(saved.error());
    schedule_sync(shared_app_state(c));
    c.ok(reply_form(*saved));
}

// Remove-all; only a removal asks for a sync.
template <class T>
void delete_record(Call& c, const RecordStore<T>& store) {
    auto args = c.read(arg::Text{"id"});
    if (!args) return;
    auto removed = store.remove(std::get<0>(*args));
    if (!removed) return c.fail(removed.error());
    if (*removed) schedule_sync(shared_app_state(c));
    c.ok(*removed);
}

// The password a saved host keeps: the argument when given (the empty text
// too); else, for a host that arrived with an id, the one stored under it.
// A password inside the entry itself is never taken.
std::optional<std::string> password_to_store(const std::vector<HostEntry>& hosts,
                                             const std::string& id, bool arrived_with_id,
                                             std::optional<std::string> given) {
    if (given) return given;
    if (!arrived_with_id) return std::nullopt;
    const HostEntry* stored = find_by_id(hosts, id);
    return stored ? stored->password : std::nullopt;
}

void vault_save_host_body(Call& c) {
    auto args = c.read(arg::Record<HostEntry>{"entry", read_host_entry}, arg::OptText{"password"});
    if (!args) return;
    auto& [entry, password] = *args;
    const bool arrived_with_id = !entry.id.empty();
    assign_fresh_id(entry);
    // The check, the kept password and the write see one list, under the
    // file's lock.
    auto saved = app_state(c).vault.update([&](std::vector<HostEntry>& hosts) -> Result<bool> {
        CORVANE_TRY(validate_jump_host(hosts, entry));
        entry.password = password_to_store(hosts, entry.id, arrived_with_id, std::move(password));
        upsert_by_id(hosts, entry);
        return true;
    });
    if (!saved) return c.fail(saved.error());
    schedule_sync(shared_app_state(c));
    c.ok(reply_form(std::move(entry)));
}

}  // namespace

void register_record_commands(Dispatcher& d) {
    // A list of hundreds of thousands of hosts takes seconds to read and
    // write: never on the main loop.
    auto add = [&](const char* name, CommandBody body) {
        d.add({name, CommandMode::Synchronous, TakesState::Yes, std::move(body), nullptr,
               RunsOn::RecordThread});
    };
    add("vault_list_hosts", [](Call& c) { list_records(c, app_state(c).vault); });
    add("vault_save_host", vault_save_host_body);
    add("vault_delete_host", [](Call& c) { delete_record(c, app_state(c).vault); });
    add("forward_list", [](Call& c) { list_records(c, app_state(c).forward_store); });
    add("forward_save", [](Call& c) {
        save_record(c, app_state(c).forward_store,
                    arg::Record<ForwardRule>{"rule", read_forward_rule});
    });
    add("snippet_list", [](Call& c) { list_records(c, app_state(c).snippet_store); });
    add("snippet_save", [](Call& c) {
        save_record(c, app_state(c).snippet_store, arg::Record<Snippet>{"snippet", read_snippet});
    });
    add("snippet_delete", [](Call& c) { delete_record(c, app_state(c).snippet_store); });
}

}  // namespace corvane::shell
