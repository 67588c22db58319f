#pragma once

// The application against the test account server: the server, and a
// fresh application whose built-in account-server address is that server.

#include <cstdint>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "account/account_request.h"
#include "account_server.h"
#include "command_fixture.h"

namespace corvane::test {

struct AccountWorld {
    // `settings`: members of settings.json besides "serverUrl" (the server's
    // address, which the start-up keeps); null: no file. `suffix` goes after
    // the server's address in the built-in one.
    explicit AccountWorld(const nlohmann::ordered_json& settings = nullptr, bool tls = false,
                          const std::string& suffix = "")
        : server(tls), url(server.url() + suffix), f(settings_text(settings), url) {
        // A stored token made start-up run a pass (refused: the server knew
        // nobody yet); the tests read the log from here on.
        server.reset();
    }

    // Signed in as me@example.com with bearer "tok-1", known to the server.
    static nlohmann::ordered_json signed_in(nlohmann::ordered_json extra = {}) {
        nlohmann::ordered_json j = {
            {"email", "me@example.com"}, {"emailVerified", true}, {"token", "tok-1"}};
        for (auto& [k, v] : extra.items()) j[k] = v;
        return j;
    }
    void add_me() { server.add_user("me@example.com", "pw", "tok-1"); }

    shell::AccountClientPtr account() const {
        return shell::AccountClientPtr(f.state, &f.state->account);
    }

    std::string status() { return f.call("account_status", "{}"); }

    AccountServer server;
    std::string url;
    CommandFixture f;

  private:
    std::optional<std::string> settings_text(const nlohmann::ordered_json& settings) const {
        if (settings.is_null()) return std::nullopt;
        nlohmann::ordered_json j = {{"serverUrl", url}};
        for (auto& [k, v] : settings.items()) j[k] = v;
        return j.dump(2);
    }
};

// The last sync time the tests' stored accounts hold.
inline const std::string kLastSync = "2024-05-01T10:00:00Z";
inline constexpr std::int64_t k20240501 = 1714557600;  // the same, in seconds

// The answer of account_status at `url`: signed in as `email`, or signed
// out when it is null.
inline std::string status_answer(const std::string& url, const nlohmann::json& email, bool verified,
                                 const nlohmann::json& last_sync = kLastSync) {
    return "ok " + nlohmann::ordered_json{{"serverUrl", url},
                                          {"loggedIn", !email.is_null()},
                                          {"email", email},
                                          {"lastSyncAt", last_sync},
                                          {"emailVerified", verified}}
                       .dump();
}

// `text` is `expected`, or begins with it when `expected` ends in "…"
// (for texts whose end is the reader's or curl's wording).
inline bool text_matches(const std::string& text, const std::string& expected) {
    const std::string_view ellipsis = "…";
    if (!expected.ends_with(ellipsis)) return text == expected;
    return text.starts_with(expected.substr(0, expected.size() - ellipsis.size()));
}

// A file of tests/fixtures/account.
inline std::string fixture(const std::string& name) {
    std::ifstream in(std::string(CORVANE_FIXTURES) + "/account/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs an asynchronous account operation and waits for what it hands to its
// completion. The bound only stops a hang: a sanitized build reading a reply
// of 64 MiB on a loaded machine has needed more than 30 s.
template <class T, class Start>
T await_done(Start&& start) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    start([promise](T value) { promise->set_value(std::move(value)); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(180)), std::future_status::ready);
    return future.get();
}

}  // namespace corvane::test
