#pragma once

// E-mail verification and account deletion: requests on the signed-in
// account. Only a successful deletion signs out locally.

#include <functional>
#include <string>

#include "account/account_request.h"
#include "account/account_status.h"
#include "json/json_reader.h"

namespace corvane::shell {

// The reply of verify-email and resend-code; "emailVerified" is optional
// (false when missing or null), every other member ignored.
struct EmailVerification {
    bool email_verified = false;
};
json::Read<EmailVerification> read_email_verification(json::Reader& r);

// A reply that only acknowledges: "ok", a required flag whose value no one
// looks at.
struct OkResponse {
    bool ok = false;
};
json::Read<OkResponse> read_ok_response(json::Reader& r);

// POST auth/verify-email with {"code"}; the stored flag takes the reply's
// value (false included) and is saved.
void verify_email(AccountClientPtr client, std::string code,
                  std::function<void(Result<AccountStatus>)> done);

// POST auth/resend-code with {}; the reply is read and dropped, nothing
// changes here.
void resend_code(AccountClientPtr client, std::function<void(Result<void>)> done);

// DELETE me; once the server has answered with an "ok" flag (whatever its
// value), signs out locally, keeping the last sync time and the device
// token. Any failure leaves the account signed in.
void delete_account(AccountClientPtr client, std::function<void(Result<AccountStatus>)> done);

}  // namespace corvane::shell
