#include "account/account_replies.h"

#include <array>

#include "json/record_reading.h"
#include "util/try.h"

namespace corvane::shell {

namespace {

constexpr std::array<std::string_view, 4> kAuthKeys = {"token", "userId", "email", "emailVerified"};
constexpr std::array<std::string_view, 2> kSyncHostsKeys = {"hosts", "updatedAt"};

json::Read<UtcTime> read_date_time(json::Reader& r) {
    auto text = CORVANE_TRY(r.string());
    auto time = parse_rfc3339(text);
    if (!time)
        return std::unexpected(r.fault_here(
            json::invalid_value(json::describe_string(text), "an RFC 3339 date-time")));
    return *time;
}

// The strict reading of a host-list reply: everything but the hosts
// themselves, which are only checked to be an array here.
json::Read<UtcTime> read_sync_hosts_record(json::Reader& r) {
    auto k = CORVANE_TRY(r.peek());
    UtcTime updated_at;
    auto field = [&](std::size_t i) -> json::Read<void> {
        if (i == 0) {
            auto kind = CORVANE_TRY(r.peek());
            if (kind != json::Kind::Array) return std::unexpected(r.wrong_type("a sequence"));
            return r.skip();
        }
        updated_at = CORVANE_TRY(read_date_time(r));
        return {};
    };
    if (k == json::Kind::Object) {
        auto seen = CORVANE_TRY(json::read_members(r, kSyncHostsKeys, field));
        if (auto missing = json::first_missing(r, kSyncHostsKeys, seen, 2))
            return std::unexpected(std::move(*missing));
        return updated_at;
    }
    if (k == json::Kind::Array) {
        CORVANE_TRY(
            json::read_elements(r, 2, 2, "struct SyncHostsResponse with 2 elements", field));
        return updated_at;
    }
    return std::unexpected(r.wrong_type("struct SyncHostsResponse"));
}

}  // namespace

json::Read<AuthResponse> read_auth_response(json::Reader& r) {
    auto k = CORVANE_TRY(r.peek());
    AuthResponse a;
    auto field = [&](std::size_t i) -> json::Read<void> {
        switch (i) {
            case 0:
                a.token = CORVANE_TRY(r.string());
                break;
            case 1:
                a.user_id = CORVANE_TRY(r.string());
                break;
            case 2:
                a.email = CORVANE_TRY(r.string());
                break;
            case 3:
                a.email_verified = CORVANE_TRY(flag_or_null(r));
                break;
        }
        return {};
    };
    if (k == json::Kind::Object) {
        auto seen = CORVANE_TRY(json::read_members(r, kAuthKeys, field));
        if (auto missing = json::first_missing(r, kAuthKeys, seen, 3))
            return std::unexpected(std::move(*missing));
        return a;
    }
    if (k == json::Kind::Array) {
        CORVANE_TRY(json::read_elements(r, 3, 4, "struct AuthResponse with 4 elements", field));
        return a;
    }
    return std::unexpected(r.wrong_type("struct AuthResponse"));
}

AccountResult<SyncHostsResponse> read_sync_hosts_response(const HttpReply& reply) {
    auto updated_at = read_account_response(reply, &read_sync_hosts_record);
    if (!updated_at) return std::unexpected(updated_at.error());
    // The strict pass has checked the record; the hosts are taken from the
    // generic parse of the same body.
    auto doc = nlohmann::json::parse(reply.body, nullptr, false);
    nlohmann::json* hosts = nullptr;
    if (doc.is_object() && doc.contains("hosts")) hosts = &doc["hosts"];
    if (doc.is_array() && !doc.empty()) hosts = &doc[0];
    if (!hosts || !hosts->is_array())
        return std::unexpected(std::string("bad server response: invalid JSON"));
    return SyncHostsResponse{std::move(hosts->get_ref<nlohmann::json::array_t&>()), *updated_at};
}

}  // namespace corvane::shell
