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

// The server's copy of one collection (keys, forwards, snippets), read the
// same way. Declared order: items, updatedAt.
struct SyncCollectionResponse {
    std::vector<nlohmann::json> items;
    UtcTime updated_at;
};
AccountResult<SyncCollectionResponse> read_sync_collection_response(const HttpReply& reply);

}  // namespace corvane::shell
