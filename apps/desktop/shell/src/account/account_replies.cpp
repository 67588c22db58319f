#include "account/account_replies.h"

#include <array>

#include "json/record_reading.h"
#include "util/try.h"

namespace corvane::shell {

namespace {

constexpr std::array<std::string_view, 4> kAuthKeys = {"token", "userId", "email", "emailVerified"};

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

}  // namespace corvane::shell
