/*
 * Sends the e-mail verification and account deletion requests and reads their one-member replies.
 * Each reply goes through read_account_response with one of the two readers here. Only
 * verify_email and delete_account change local state: the first stores the verified flag, the
 * second clears the account.
 */
#include "account/verification.h"

#include "account/reply_reading.h"

namespace corvane::shell {

json::Read<EmailVerification> read_email_verification(json::Reader& r) {
    // An optional member read by flag_or_null; when it is absent, the result stays false.
    auto verified = CORVANE_TRY(
        read_one_member<bool>(r, "emailVerified", "EmailVerification", false, &flag_or_null));
    return EmailVerification{verified};
}

json::Read<OkResponse> read_ok_response(json::Reader& r) {
    // Required: a reply without "ok", or with a non-boolean "ok", fails.
    auto ok = CORVANE_TRY(read_one_member<bool>(r, "ok", "OkResponse", true,
                                                [](json::Reader& in) { return in.boolean(); }));
    return OkResponse{ok};
}

void verify_email(AccountClientPtr client, std::string code,
                  std::function<void(Result<AccountStatus>)> done) {
    const nlohmann::ordered_json body = {{"code", std::move(code)}};
    auto next = client;
    post_json(std::move(next), "/api/v1/auth/verify-email", body, Authenticated::Yes,
              [client = std::move(client), done = std::move(done)](Result<HttpReply> reply) {
                  if (!reply) return done(std::unexpected(reply.error()));
                  auto verification = read_account_response(*reply, &read_email_verification);
                  if (!verification) return done(std::unexpected(verification.error()));
                  // A reply of false is stored too, so a verified flag can be turned back off.
                  set_email_verified(*client, verification->email_verified);
                  done(current_status(*client));
              });
}

void resend_code(AccountClientPtr client, std::function<void(Result<void>)> done) {
    post_json(std::move(client), "/api/v1/auth/resend-code", nlohmann::ordered_json::object(),
              Authenticated::Yes, [done = std::move(done)](Result<HttpReply> reply) {
                  if (!reply) return done(std::unexpected(reply.error()));
                  // The reply is parsed only so that a malformed one becomes an error; the flag is
                  // not stored.
                  auto verification = read_account_response(*reply, &read_email_verification);
                  if (!verification) return done(std::unexpected(verification.error()));
                  done({});
              });
}

void delete_account(AccountClientPtr client, std::function<void(Result<AccountStatus>)> done) {
    auto next = client;
    send_account_request(
        std::move(next), AccountRequest{HttpMethod::Delete, "/api/v1/me"},
        [client = std::move(client), done = std::move(done)](Result<HttpReply> reply) {
            if (!reply) return done(std::unexpected(reply.error()));
            auto ok = read_account_response(*reply, &read_ok_response);
            if (!ok) return done(std::unexpected(ok.error()));
            // The account is cleared locally only after a readable "ok" reply; clear_account's
            // status is the result.
            done(clear_account(*client));
        });
}

}  // namespace corvane::shell
