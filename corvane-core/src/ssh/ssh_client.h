#pragma once

// The handles through which any thread uses an SSH connection: `SshClient`
// (channels, session-level requests, timers, the end of the connection) and
// `ChannelRef` (one channel). Every operation is carried out on the
// connection's owner thread (see ssh/ssh_connection.h) and answers through a
// callback that runs there: keep callbacks short. Nothing here is libssh's.
//
// Life: releasing the last `SshClient` (a `ChannelRef` holds one too) ends
// the connection on its own thread: its channels are closed, then it
// disconnects; the release never waits. Whatever the connection holds for
// later (a sink, a timer's job, an acceptor) must not hold a client handle,
// or the connection stays open until it lets go of it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ssh/channel_types.h"
#include "ssh/timer_queue.h"
#include "util/core_error.h"

namespace corvane {

class SshConnection;
class ChannelRef;

// A registered end-of-connection callback; dropping it unregisters the
// callback (it does not run after that).
class EndWatch {
  public:
    EndWatch() = default;
    EndWatch(std::weak_ptr<SshConnection> connection, std::uint64_t id)
        : connection_(std::move(connection)), id_(id) {}
    EndWatch(EndWatch&& o) noexcept;
    EndWatch& operator=(EndWatch&& o) noexcept;
    EndWatch(const EndWatch&) = delete;
    EndWatch& operator=(const EndWatch&) = delete;
    ~EndWatch() { reset(); }
    void reset();

  private:
    std::weak_ptr<SshConnection> connection_;
    std::uint64_t id_ = 0;
};

class SshClient : public std::enable_shared_from_this<SshClient> {
  public:
    using Job = std::function<void(SshConnection&)>;
    using Clock = std::chrono::steady_clock;

    explicit SshClient(std::shared_ptr<SshConnection> connection);
    ~SshClient();
    SshClient(const SshClient&) = delete;
    SshClient& operator=(const SshClient&) = delete;

    // Runs `job` on the owner thread; false once the connection has ended.
    bool post(Job job) const;

    // Opens a channel and waits for the server's confirmation; `done` gets
    // the channel, or "ssh error: " with libssh's text when the server
    // refuses it, or "ssh error: connection closed" when the connection is
    // gone. `sink` gets the channel's
    // messages from then on.
    void open_channel(ChannelKind kind, std::shared_ptr<ChannelSink> sink, ChannelOptions options,
                      std::function<void(Result<ChannelRef>)> done);

    // `tcpip-forward`: asks the server to listen on `address` and `port`
    // (0: a port it chooses). Accepted, the answer carries the port it
    // listens on, and from the moment the grant arrives, before `done`
    // runs, every forwarded-tcpip channel the server opens that names
    // exactly `address` as asked and that port is offered to `acceptor`
    // (adopted with `options`). Any other, and any before the grant, is
    // refused. Refused, nothing is registered; a null acceptor registers
    // nothing either (the server's channels for it are refused). Requests
    // take turns with the keepalive in libssh's one request slot, and each
    // gets its own answer.
    void request_forward(std::string address, std::uint16_t port, ChannelOptions options,
                         ChannelAcceptor acceptor, std::function<void(Result<ForwardAnswer>)> done);
    // `cancel-tcpip-forward` for what `request_forward` asked (the same
    // address, and the bound port). Accepted, its acceptor is dropped;
    // channels already adopted run on.
    void cancel_forward(std::string address, std::uint16_t port, AnswerDone done);

    // Runs `job` on the owner thread at `deadline` (or after `delay`). The
    // id cancels it; 0 when the connection has ended (the job never runs).
    // A job still waiting when the connection ends is dropped unrun.
    TimerId schedule_at(Clock::time_point deadline, std::function<void()> job) const;
    TimerId schedule(std::chrono::milliseconds delay, std::function<void()> job) const;
    // True when the job had not run: it never will.
    bool cancel_timer(TimerId id) const;

    // Runs `callback` once, with the reason, when the connection ends
    // (lost, disconnected, keepalive or inactivity limit), on the owner
    // thread; at once on the caller's thread when it has already ended.
    [[nodiscard]] EndWatch on_end(std::function<void(const std::string& reason)> callback) const;

    // Sends the SSH disconnect message (reason 11, by application) with
    // `description`, or libssh's own text when it is empty; `done` runs once
    // libssh took it, or with the error when the connection had already
    // ended.
    void disconnect(Done done, std::string description = {});
    bool ended() const;
    // Why the connection ended, as libssh or the liveness check put it.
    std::string end_reason() const;
    const std::shared_ptr<SshConnection>& connection() const { return connection_; }
    // Whether the socket to the server has TCP no-delay; nullopt when the
    // connection does not run over TCP (the jump route).
    std::optional<bool> tcp_nodelay() const;

  private:
    std::shared_ptr<SshConnection> connection_;
};

// One channel, usable from any thread. Its operations reach the server in
// the order they were made from one thread; completions run on the owner
// thread, or at once on the caller's when the connection has ended.
//
// Ordering: a write holds the operations after it until its last byte is
// handed to libssh; a request holds the requests and the close after it
// until its answer is in, while later writes and the end of file go on
// (they reach the server after the request all the same).
//
// Once either side has closed the channel, what is still queued or comes
// later is dropped: a write then fails with "session is closed", since its
// bytes never went out; the other operations are done all the same.
class ChannelRef {
  public:
    ChannelRef(std::shared_ptr<SshClient> client, std::uint64_t id)
        : client_(std::move(client)), id_(id) {}

    void write(std::vector<std::uint8_t> bytes, Done done = {}) const;
    void request(ChannelRequest request, AnswerDone done = {}) const;
    void send_eof(Done done = {}) const;
    // Sends end of file (if not yet sent) and the close; the sink's
    // `on_end` follows the peer's close.
    void close(Done done = {}) const;
    // Wakes the owner loop after the channel's sink has room again.
    void resume() const;
    // The same for a sink to keep: it does not keep the connection open
    // (a sink holding its own ChannelRef would).
    std::function<void()> waker() const;

    const std::shared_ptr<SshClient>& client() const { return client_; }
    std::uint64_t id() const { return id_; }

  private:
    template <class D>
    void post_or_fail(std::function<void(SshConnection&)> job, const D& done) const;

    std::shared_ptr<SshClient> client_;
    std::uint64_t id_;
};

// Waits until every connection's owner thread has finished; false when
// `limit` passed first. For orderly process exit and the test suites.
bool wait_for_connections_to_end(std::chrono::milliseconds limit);

}  // namespace corvane
