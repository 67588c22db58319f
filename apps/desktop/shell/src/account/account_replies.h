#pragma once

// The reply records of sign-in and of the synchronisation, read by the
// account-server rules (see account_request.h).

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_request.h"
#include "account/utc_time.h"
#include "json/json_reader.h"

namespace corvane::shell {

// Sign-up and sign-in. Declared order: token, userId, email, emailVerified.
struct AuthResponse {
    std::string token;
    std::string user_id;  // read, not kept
    std::string email;
    bool email_verified = false;
};
json::Read<AuthResponse> read_auth_response(json::Reader& r);

// The server's host list and the time of its copy. Declared order: hosts,
// updatedAt. The hosts stay generic values until a pull reads them; being
// parsed already, a key given twice in a host keeps its later value.
struct SyncHostsResponse {
    std::vector<nlohmann::json> hosts;
    UtcTime updated_at;
};
AccountResult<SyncHostsResponse> read_sync_hosts_response(const HttpReply& reply);

// A list the server sends to be pulled (the reply of a sync GET) holds at
// most this many elements, and its reply at most 64 MiB (the client's
// limit): anything larger is refused before it is decoded, with
// `too_many_entries(name)`, and nothing is written.
inline constexpr std::size_t kMostPulledEntries = 100'000;
std::string too_many_entries(std::string_view name);
AccountResult<SyncHostsResponse> read_pulled_hosts(const HttpReply& reply);

// The server's copy of one collection (keys, forwards, snippets), read the
// same way. Declared order: items, updatedAt.
struct SyncCollectionResponse {
    std::vector<nlohmann::json> items;
    UtcTime updated_at;
};
AccountResult<SyncCollectionResponse> read_sync_collection_response(const HttpReply& reply);
AccountResult<SyncCollectionResponse> read_pulled_collection(const HttpReply& reply,
                                                             std::string_view name);

}  // namespace corvane::shell
