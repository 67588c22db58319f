#include "sync/sync_replies.h"

#include <array>
#include <cstdint>
#include <optional>

#include "json/record_reading.h"
#include "util/try.h"

namespace corvane::shell {

namespace {

json::Read<UtcTime> read_date_time(json::Reader& r) {
    auto text = CORVANE_TRY(r.string());
    auto time = parse_rfc3339(text);
    if (!time)
        return std::unexpected(r.fault_here(
            json::invalid_value(json::describe_string(text), "an RFC 3339 date-time")));
    return *time;
}

// One sync reply: a list under `keys[0]` and "updatedAt" under `keys[1]`.
struct SyncListRecord {
    std::array<std::string_view, 2> keys;
    std::string_view name;       // "struct SyncHostsResponse"
    std::string_view long_name;  // "struct SyncHostsResponse with 2 elements"
};
constexpr SyncListRecord kSyncHosts = {
    {"hosts", "updatedAt"}, "struct SyncHostsResponse", "struct SyncHostsResponse with 2 elements"};
constexpr SyncListRecord kSyncCollection = {{"items", "updatedAt"},
                                            "struct SyncCollectionResponse",
                                            "struct SyncCollectionResponse with 2 elements"};

// The elements a list held, counted while it is checked; a list longer
// than `most` stops the reading at once.
struct ListCount {
    std::size_t most = SIZE_MAX;
    std::size_t count = 0;
    bool too_many() const { return count > most; }
};

// The strict reading of a sync reply: everything but the list's elements,
// which are only checked to be an array of values here.
json::Read<UtcTime> read_sync_list_record(json::Reader& r, const SyncListRecord& record,
                                          ListCount& list) {
    auto k = CORVANE_TRY(r.peek());
    UtcTime updated_at;
    auto field = [&](std::size_t i) -> json::Read<void> {
        if (i == 0) {
            auto kind = CORVANE_TRY(r.peek());
            if (kind != json::Kind::Array) return std::unexpected(r.wrong_type("a sequence"));
            CORVANE_TRY(r.array_begin());
            list.count = 0;
            while (CORVANE_TRY(r.has_element())) {
                if (++list.count > list.most) return json::fault("too many entries");
                CORVANE_TRY(r.skip());
            }
            return r.array_end();
        }
        updated_at = CORVANE_TRY(read_date_time(r));
        return {};
    };
    if (k == json::Kind::Object) {
        auto seen = CORVANE_TRY(json::read_members(r, record.keys, field));
        if (auto missing = json::first_missing(r, record.keys, seen, 2))
            return std::unexpected(std::move(*missing));
        return updated_at;
    }
    if (k == json::Kind::Array) {
        CORVANE_TRY(json::read_elements(r, 2, 2, record.long_name, field));
        return updated_at;
    }
    return std::unexpected(r.wrong_type(record.name));
}

// The list and the time of a sync reply. The strict pass checks the record
// (and counts the list, refusing a pulled one that is too long before
// anything else is done with it); the list is taken from the generic parse
// of the same body, where a key given twice in an element keeps its later
// value.
Result<SyncList> read_sync_list_reply(const HttpReply& reply, SyncWire wire,
                                      std::optional<std::string_view> pulled_name) {
    const SyncListRecord& record = wire == SyncWire::Hosts ? kSyncHosts : kSyncCollection;
    if (reply.status < 200 || reply.status > 299)
        return fail(CoreError::account(refusal_text(reply)));
    ListCount list;
    if (pulled_name) list.most = kMostPulledEntries;
    auto updated_at = json::read_document(reply.body, json::Options{}, [&](json::Reader& r) {
        return read_sync_list_record(r, record, list);
    });
    if (list.too_many()) return fail(CoreError::account(too_many_entries(*pulled_name)));
    if (!updated_at) return fail(bad_server_response(updated_at.error()));
    auto doc = nlohmann::json::parse(reply.body, nullptr, false);
    nlohmann::json* items = nullptr;
    const std::string member(record.keys[0]);
    if (doc.is_object() && doc.contains(member)) items = &doc[member];
    if (doc.is_array() && !doc.empty()) items = &doc[0];
    if (!items || !items->is_array())
        return fail(CoreError::account("bad server response: invalid JSON"));
    return SyncList{std::move(items->get_ref<nlohmann::json::array_t&>()), *updated_at};
}

}  // namespace

std::string too_many_entries(std::string_view name) {
    return malformed(name, "too many entries").to_string();
}

CoreError malformed(std::string_view name, std::string_view description) {
    return CoreError::account("server returned malformed " + std::string(name) + ": " +
                              std::string(description));
}

Result<SyncList> read_stored_list(const HttpReply& reply, SyncWire wire) {
    return read_sync_list_reply(reply, wire, std::nullopt);
}

Result<SyncList> read_pulled_list(const HttpReply& reply, SyncWire wire, std::string_view name) {
    return read_sync_list_reply(reply, wire, name);
}

}  // namespace corvane::shell
