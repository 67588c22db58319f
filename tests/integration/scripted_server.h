#pragma once

// A small SSH server of the tests' own, on libssh's server API, for what
// OpenSSH's sshd never does: on the test's word it opens forwarded-tcpip
// channels naming any address and port, also before it has answered the
// `tcpip-forward` they would belong to, it can end a connection while a
// request waits for its answer, and it can leave session channel opens
// unanswered. It takes kPassword for any user, grants every `tcpip-forward`
// (naming `chosen_port` for port 0) unless told to hold its answers, and
// refuses everything else. 127.0.0.1 only.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <libssh/server.h>

#include "util/unique_fd.h"

namespace corvane::testing {

class ScriptedServer {
  public:
    static constexpr const char* kUser = "scripted";
    static constexpr const char* kPassword = "scripted-password";

    explicit ScriptedServer(std::uint16_t chosen_port);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t port() const { return port_; }

    // From now on the answers to `tcpip-forward` wait for `release_grants`.
    void hold_grants();
    void release_grants();
    // The `tcpip-forward` requests so far (address and port), in order.
    std::vector<std::pair<std::string, std::uint16_t>> forward_requests() const;
    // The `cancel-tcpip-forward` requests so far, in order.
    std::vector<std::pair<std::string, std::uint16_t>> cancel_requests() const;
    bool wait_for_cancel_requests(std::size_t n,
                                  std::chrono::milliseconds limit = std::chrono::seconds(20));

    // From now on session channel opens wait for `confirm_held_opens`,
    // which confirms them all.
    void hold_session_opens();
    void confirm_held_opens();
    // Session channel opens received so far.
    std::size_t session_opens() const;
    // Waits (bounded) until every channel confirmed late has been closed by
    // the client.
    bool wait_late_channels_closed(std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool wait_for_forward_requests(std::size_t n,
                                   std::chrono::milliseconds limit = std::chrono::seconds(20));

    struct Opened {
        bool confirmed = false;
        int reason = 0;      // the refusal's reason code
        std::string echoed;  // what came back for the probe
    };
    // On the newest connection: opens a forwarded-tcpip channel naming
    // `address` and `port` as connected; once confirmed, sends `probe`,
    // reads back as many bytes (bounded) and closes it.
    Opened open_forwarded(const std::string& address, std::uint16_t port,
                          const std::string& probe = "ping");
    // Drops every connection without a word.
    void drop_connections();

  private:
    struct Connection;

    void accept_loop();
    void serve(Connection& c);
    // Runs `job` on the newest connection's thread and waits for it.
    bool run(std::function<void(Connection&)> job);

    const std::uint16_t chosen_port_;
    std::uint16_t port_ = 0;
    UniqueFd listener_;
    UniqueFd stop_;
    std::atomic<bool> stopping_{false};
    ssh_bind bind_ = nullptr;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool holding_ = false;
    bool holding_opens_ = false;
    std::size_t session_opens_ = 0;
    std::vector<std::pair<std::string, std::uint16_t>> requests_;
    std::vector<std::pair<std::string, std::uint16_t>> cancels_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::thread acceptor_;
};

}  // namespace corvane::testing
