#pragma once

// The test account server (tests/fixtures/account/server.py) in a child
// process on 127.0.0.1, and its test controls.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::test {

struct LoggedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
    // "GET /api/v1/sync/hosts"
    std::string line() const { return method + " " + target; }
};

class AccountServer {
  public:
    // Unsets the proxy variables, so requests go straight to the server.
    explicit AccountServer(bool tls = false);
    ~AccountServer();
    AccountServer(const AccountServer&) = delete;
    AccountServer& operator=(const AccountServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT" (https with tls).
    std::string url() const;

    // A user signed in with `token`; answers the user id.
    std::string add_user(const std::string& email, const std::string& password,
                         const std::string& token);
    void set_collection(const std::string& token, const std::string& name,
                        const nlohmann::json& items, const std::string& updated_at);
    // Forgets users, copies, controls and the log.
    void reset();
    std::vector<LoggedRequest> log() const;
    // "METHOD TARGET" of every request so far.
    std::vector<std::string> lines() const;
    // The next answer to METHOD PATH.
    void inject(const std::string& method, const std::string& path, int status,
                const std::string& body,
                const std::vector<std::pair<std::string, std::string>>& headers = {});
    void delay(const std::string& method, const std::string& path, double seconds);
    void hold(const std::string& method, const std::string& path);
    void release(const std::string& method, const std::string& path);
    // The e-mail verification code the server holds for the user.
    std::string verification_code(const std::string& email) const;

    // A request of the test's own to the account interface (as a user's
    // script would send it), with `bearer` as its token unless empty.
    struct Answer {
        long status = 0;
        std::string body;
    };
    Answer request(const std::string& method, const std::string& path, const std::string& bearer,
                   const std::string& body = "") const;

  private:
    nlohmann::json control(const std::string& name, const nlohmann::json& body) const;
    // A control whose request body is `raw` as it is, its arguments in `header`.
    nlohmann::json control(const std::string& name, const std::string& header,
                           const std::string& raw) const;

    bool tls_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 where nothing listens.
std::uint16_t closed_port();

}  // namespace corvane::test
