/*
 * Signs a user in or up, then installs the returned account. sign_in posts the credentials without
 * a bearer token, reads the auth reply and hands it to run_post_login_steps. That function stores
 * and saves the token, runs the hosts step, then registers any stored push token before reporting
 * the status. Password and token copies are wiped as soon as they are no longer needed.
 */
#include "account/sign_in.h"

#include "account/push_registration.h"
#include "util/secret.h"

namespace corvane::shell {

void run_post_login_steps(AccountClientPtr client, HostsStep hosts_step, AuthResponse auth,
                          std::function<void(AccountStatus)> done) {
    client->with_state([&](AccountState& s) {
        // The previous token is wiped in place before the new one replaces it.
        if (s.token) wipe(*s.token);
        s.token = std::move(auth.token);
        s.email = std::move(auth.email);
        s.email_verified = auth.email_verified;
    });
    wipe(auth.token);
    save_settings(*client);

    auto next = client;
    hosts_step(std::move(next), [client = std::move(client), done = std::move(done)] {
        auto finish = [client, done] { done(current_status(*client)); };
        auto device_token = stored_device_token(*client);
        if (!device_token) return finish();
        // The registration outcome is dropped; finish reports the status either way.
        register_device(client, std::move(*device_token), [finish](Result<void>) { finish(); });
    });
}

void sign_in(AccountClientPtr client, HostsStep hosts_step, SignIn kind, std::string email,
             std::string password, std::function<void(Result<AccountStatus>)> done) {
    nlohmann::ordered_json body = {{"email", std::move(email)}, {"password", std::move(password)}};
    wipe(password);
    std::string path = kind == SignIn::Login ? "/api/v1/auth/login" : "/api/v1/auth/register";
    auto next = client;
    post_json(std::move(next), std::move(path), body, Authenticated::No,
              [client = std::move(client), hosts_step = std::move(hosts_step),
               done = std::move(done)](Result<HttpReply> reply) mutable {
                  if (!reply) return done(std::unexpected(reply.error()));
                  auto auth = read_account_response(*reply, &read_auth_response);
                  // The reply body holds the new token, so it is wiped once parsed, whether
                  // parsing succeeded or not.
                  wipe(reply->body);
                  if (!auth) return done(std::unexpected(auth.error()));
                  // Every later request carries it in a header line.
                  if (auth->token.size() > kMostTokenBytes) {
                      wipe(auth->token);
                      return done(fail(CoreError::account("server returned malformed token")));
                  }
                  run_post_login_steps(std::move(client), std::move(hosts_step), std::move(*auth),
                                       [done](AccountStatus status) { done(std::move(status)); });
              });
    // Wipes the password held in this function's body object once post_json has returned; the
    // callback does not use it.
    wipe(body["password"].get_ref<std::string&>());
}

}  // namespace corvane::shell
