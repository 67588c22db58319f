/*
 * Registers and withdraws this device's push token with the account server. register_device posts
 * the token; unregister_device deletes it by a path built from the stored token, and clears the
 * stored copy only after the reply reads as a success, so a failed withdrawal keeps the token.
 */
#include "account/push_registration.h"

#include "account/account_status.h"

namespace corvane::shell {

void register_device(AccountClientPtr client, std::string device_token,
                     std::function<void(Result<void>)> done) {
    const nlohmann::ordered_json body = {{"platform", "macos"}, {"token", std::move(device_token)}};
    post_json(std::move(client), "/api/v1/devices/register", body, Authenticated::Yes,
              [done = std::move(done)](Result<HttpReply> reply) {
                  if (!reply) return done(std::unexpected(reply.error()));
                  done(read_any_response(*reply));
              });
}

void unregister_device(AccountClientPtr client, std::function<void(Result<void>)> done) {
    auto device_token = stored_device_token(*client);
    const bool signed_in = client->has_token();
    // Nothing to withdraw: the stored token is cleared anyway and the call succeeds with no
    // request sent.
    if (!signed_in || !device_token) {
        set_device_token(*client, std::nullopt);
        return done({});
    }
    // The token becomes one path segment: a "/", "?" or "#" in it must not
    // change which resource is deleted.
    auto segment = path_segment(*device_token);
    if (!segment) return done(fail(CoreError::account("invalid device token: " + *device_token)));
    // A copy goes to the call while the original moves into the callback, because C++ leaves the
    // order of the two argument evaluations unspecified.
    auto next = client;
    send_account_request(
        std::move(next), AccountRequest{HttpMethod::Delete, "/api/v1/devices/" + *segment},
        [client = std::move(client), done = std::move(done)](Result<HttpReply> reply) {
            if (!reply) return done(std::unexpected(reply.error()));
            if (auto read = read_any_response(*reply); !read)
                return done(std::unexpected(read.error()));
            set_device_token(*client, std::nullopt);
            done({});
        });
}

}  // namespace corvane::shell
