#pragma once

// One SSH connection and the thread that owns it.
//
// The owner thread holds the libssh session and every channel on it and is
// the only thread that ever calls libssh for them. It connects (which may
// wait for the user's host-key answer without limit), then runs a poll loop:
// posted jobs, channel opens, ordered channel writes and requests, reading
// into channel sinks with backpressure, descriptor watches, keepalives and
// the inactivity limit. Other threads post work and get their answers
// through callbacks, which run on the owner thread: keep them short.

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include "ssh/client_settings.h"
#include "ssh/ssh_handles.h"
#include "util/core_error.h"
#include "util/unique_fd.h"

namespace corvane {

class SshClient;
class ChannelRef;

using Done = std::function<void(Result<void>)>;

// Receives one channel's messages on the owner thread, in the order the
// peer sent them. Its calls must not call back into libssh or the
// connection; they hand the message on and return.
class ChannelSink {
  public:
    virtual ~ChannelSink() = default;
    // False holds the channel's data back in libssh until there is room
    // again: the peer's window then runs out and SSH flow control stops it.
    // A sink on another thread calls `ChannelRef::resume` when room returns.
    virtual bool has_room() = 0;
    // One data message; `extended` for extended data (standard error).
    virtual void on_data(std::span<const std::uint8_t> bytes, bool extended) = 0;
    virtual void on_eof() {}
    virtual void on_exit_status(std::uint32_t /*status*/) {}
    // The peer's close message.
    virtual void on_close() {}
    // The message stream has ended: after the peer's close, or because the
    // connection ended. Always the last call, exactly once.
    virtual void on_end() = 0;
};

// A descriptor the owner loop polls for someone living on the owner thread.
class FdWatch {
  public:
    virtual ~FdWatch() = default;
    virtual int fd() const = 0;
    // Poll events wanted now; 0 skips the descriptor this round.
    virtual short events() = 0;
    virtual void on_ready(short revents) = 0;
    // Once true the loop drops the watch.
    virtual bool finished() const = 0;
};

// Opens a channel of some type on a fresh libssh channel: returns SSH_OK,
// SSH_AGAIN (called again later) or SSH_ERROR.
using ChannelOpener = std::function<int(ssh_channel)>;
// A request on an open channel, same return values as `ChannelOpener`.
using ChannelRequest = std::function<int(ssh_channel)>;

class SshConnection : public std::enable_shared_from_this<SshConnection> {
  public:
    using Job = std::function<void(SshConnection&)>;

    explicit SshConnection(ClientSettings settings);
    ~SshConnection();
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    // --- any thread ---

    // Starts the owner thread with `body`, which connects and then calls
    // `adopt` and `serve`.
    void start(std::function<void(SshConnection&)> body);
    // Runs `job` on the owner thread; false once the loop has ended.
    bool post(Job job);
    // Asks the loop to close its channels, disconnect and end.
    void request_stop();
    bool on_owner_thread() const;
    bool ended() const { return ended_.load(); }
    // Why the loop ended, as the library or the liveness check put it.
    std::string end_reason() const;
    // Whether the socket to the server has TCP no-delay; nullopt when the
    // connection does not run over TCP (the jump route).
    std::optional<bool> tcp_nodelay() const;

    // --- owner thread ---

    // Takes over an authenticated session running over `fd`; `jump` is the
    // connection it runs through, kept open for as long as this one. Once
    // the start body returns, the owner thread serves the connection.
    void adopt(SshSessionPtr session, UniqueFd fd, bool tcp, std::shared_ptr<SshClient> jump);

    ssh_session session() const { return session_.get(); }
    // Opens a channel; `done` gets its id, or the library's error text.
    void open_channel(ChannelOpener opener, std::shared_ptr<ChannelSink> sink,
                      std::function<void(Result<std::uint64_t>)> done);
    // Channel operations run in the order they were queued; a write holds
    // the ones after it until its last byte is handed to libssh.
    void write(std::uint64_t channel, std::vector<std::uint8_t> bytes, Done done);
    void request(std::uint64_t channel, ChannelRequest request, Done done);
    void close_channel(std::uint64_t channel, Done done);
    // Bytes queued for the channel and not yet handed to libssh.
    std::size_t queued_bytes(std::uint64_t channel) const;
    void add_watch(std::shared_ptr<FdWatch> watch);
    // Sends the disconnect message and ends the loop; `done` runs once
    // libssh has taken the message.
    void disconnect(Done done);

  private:
    struct Channel;
    struct Op;

    static int on_data_cb(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr,
                          void* user);
    static void on_eof_cb(ssh_session, ssh_channel, void* user);
    static void on_close_cb(ssh_session, ssh_channel, void* user);
    static void on_exit_status_cb(ssh_session, ssh_channel, int status, void* user);

    void loop();
    void begin_stop();
    void enqueue(std::uint64_t channel, Op op);
    void run_jobs();
    void service();
    bool service_opens();
    bool service_ops(Channel& c);
    bool drain_held(Channel& c);
    void reap_ended();
    bool check_liveness(int& timeout_ms);
    void wait_events(int timeout_ms);
    void say_goodbye();
    void end(std::string reason);
    void teardown();
    void defer(std::function<void()> completion);
    void run_completions();
    CoreError end_error() const;

    const ClientSettings settings_;
    std::atomic<std::thread::id> owner_{};

    // Shared with posting threads.
    mutable std::mutex mu_;
    std::vector<Job> jobs_;
    bool accepting_ = true;
    std::string end_reason_;
    std::atomic<bool> ended_{false};
    std::atomic<bool> stop_requested_{false};
    UniqueFd wake_;
    std::optional<bool> nodelay_;  // set before any handle exists

    // Owner thread only.
    SshSessionPtr session_;
    UniqueFd fd_;
    SshEventPtr event_;
    std::shared_ptr<SshClient> jump_;
    ssh_counter_struct socket_bytes_{};
    ssh_counter_struct packets_{};
    std::uint64_t packets_seen_ = 0;
    std::chrono::steady_clock::time_point last_rx_;
    unsigned probes_ = 0;
    bool loop_done_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point stop_deadline_;
    bool disconnected_ = false;
    std::uint64_t next_channel_ = 0;
    std::map<std::uint64_t, std::unique_ptr<Channel>> channels_;
    std::vector<std::unique_ptr<Channel>> opening_;
    std::vector<std::shared_ptr<FdWatch>> watches_;
    std::vector<std::function<void()>> completions_;
    std::vector<std::uint8_t> scratch_;
};

// Waits until every connection's owner thread has finished; false when
// `limit` passed first. For orderly process exit and the test suites.
bool wait_for_connections_to_end(std::chrono::milliseconds limit);

// The client handle of a connection: channels are opened and the
// connection is closed through it. Releasing the last handle ends the
// connection (channel handles hold one too): its channels are closed, then
// it disconnects, on its own thread; the release never waits.
class SshClient : public std::enable_shared_from_this<SshClient> {
  public:
    explicit SshClient(std::shared_ptr<SshConnection> connection);
    ~SshClient();
    SshClient(const SshClient&) = delete;
    SshClient& operator=(const SshClient&) = delete;

    // Runs `job` on the owner thread; false once the connection has ended.
    bool post(SshConnection::Job job) const;
    void open_channel(ChannelOpener opener, std::shared_ptr<ChannelSink> sink,
                      std::function<void(Result<ChannelRef>)> done);
    // Sends the SSH disconnect message; `done` runs once libssh took it,
    // or with the error when the connection had already ended.
    void disconnect(Done done);
    bool ended() const { return connection_->ended(); }
    std::string end_reason() const { return connection_->end_reason(); }
    const std::shared_ptr<SshConnection>& connection() const { return connection_; }
    std::optional<bool> tcp_nodelay() const { return connection_->tcp_nodelay(); }

  private:
    std::shared_ptr<SshConnection> connection_;
};

// One channel, usable from any thread. Its operations reach the server in
// the order they were made from one thread; completions run on the owner
// thread, or at once on the caller's when the connection has ended.
class ChannelRef {
  public:
    ChannelRef(std::shared_ptr<SshClient> client, std::uint64_t id)
        : client_(std::move(client)), id_(id) {}

    void write(std::vector<std::uint8_t> bytes, Done done = {}) const;
    // A channel request (PTY, shell, exec, window change, ...).
    void request(ChannelRequest request, Done done = {}) const;
    void send_eof(Done done = {}) const;
    void close(Done done = {}) const;
    // Wakes the owner loop after the channel's sink has room again.
    void resume() const;
    // The same for a sink to keep: it does not keep the connection open
    // (a sink holding its own ChannelRef would).
    std::function<void()> waker() const;

    const std::shared_ptr<SshClient>& client() const { return client_; }
    std::uint64_t id() const { return id_; }

  private:
    void post_or_fail(std::function<void(SshConnection&)> job, const Done& done) const;

    std::shared_ptr<SshClient> client_;
    std::uint64_t id_;
};

}  // namespace corvane
