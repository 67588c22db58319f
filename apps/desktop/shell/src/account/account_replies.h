#pragma once

// The reply record of sign-in, read by the account-server rules (see
// account_request.h).

#include <string>

#include "account/account_request.h"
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

}  // namespace corvane::shell
