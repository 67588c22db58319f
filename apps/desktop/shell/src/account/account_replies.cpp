#include "account/account_replies.h"

#include <array>

#include "json/record_fields.h"
#include "util/try.h"

namespace corvane::shell {

namespace {

constexpr auto kAuthFields = json::table<AuthResponse>(
    "AuthResponse", json::field<&AuthResponse::token>("token", json::as_text),
    json::field<&AuthResponse::user_id>("userId", json::as_text),
    json::field<&AuthResponse::email>("email", json::as_text),
    json::optional_field<&AuthResponse::email_verified>("emailVerified", as_flag));

}  // namespace

json::Read<AuthResponse> read_auth_response(json::Reader& r) {
    return json::read_record(r, kAuthFields);
}

}  // namespace corvane::shell
