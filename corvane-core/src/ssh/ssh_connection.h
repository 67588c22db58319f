#pragma once

// One SSH connection and the thread that owns it.
//
// The owner thread holds the libssh session and every channel on it and is
// the only thread that ever calls libssh for them. It connects (which may
// wait for the user's host-key answer without limit), then runs a poll loop:
// posted jobs, channel opens, ordered channel writes and requests, reading
// into channel sinks with backpressure, server-opened channels, session-level
// requests, descriptor watches and timers (keepalive and the inactivity
// limit among them). With nothing due it sleeps in poll until the next
// timer. Other threads post work and get their answers through callbacks,
// which run on the owner thread: keep them short. Other threads use the
// connection through ssh/ssh_client.h; the owner-thread interface below is
// for the ssh/ modules (and tests) that live on that thread.

#include <poll.h>

#include <atomic>
#include <chrono>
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

#include "ssh/channel_types.h"
#include "ssh/client_settings.h"
#include "ssh/global_requests.h"
#include "ssh/ssh_client.h"
#include "ssh/ssh_handles.h"
#include "ssh/timer_queue.h"
#include "util/core_error.h"
#include "util/unique_fd.h"

namespace corvane {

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

class SshConnection : public std::enable_shared_from_this<SshConnection> {
  public:
    using Job = std::function<void(SshConnection&)>;
    using Clock = std::chrono::steady_clock;
    using EndCallback = std::function<void(const std::string& reason)>;

    explicit SshConnection(ClientSettings settings);
    ~SshConnection();
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    // --- any thread ---

    // Starts the owner thread with `body`, which connects and then calls
    // `adopt`; the thread then serves the connection.
    void start(std::function<void(SshConnection&)> body);
    // Runs `job` on the owner thread; false once the loop has ended.
    bool post(Job job);
    // Asks the loop to close its channels, disconnect and end.
    void request_stop();
    bool on_owner_thread() const;
    bool ended() const { return ended_.load(); }
    std::string end_reason() const;
    std::optional<bool> tcp_nodelay() const;
    // Timers: see SshClient::schedule_at.
    TimerId schedule_at(Clock::time_point deadline, std::function<void()> job);
    bool cancel_timer(TimerId id);
    // End callbacks: 0 when the connection had already ended, in which
    // case `callback` has run already, here.
    std::uint64_t add_end_callback(EndCallback callback);
    void remove_end_callback(std::uint64_t id);

    // --- owner thread ---

    // Takes over an authenticated session running over `fd`; `jump` is the
    // connection it runs through, kept open for as long as this one. Once
    // the start body returns, the owner thread serves the connection.
    void adopt(SshSessionPtr session, UniqueFd fd, bool tcp, std::shared_ptr<SshClient> jump);

    ssh_session session() const { return session_.get(); }
    // Opens a channel; `done` gets its id, or libssh's error text.
    void open_channel(ChannelKind kind, std::shared_ptr<ChannelSink> sink, ChannelOptions options,
                      std::function<void(Result<std::uint64_t>)> done);
    // Channel operations, ordered as ChannelRef describes.
    void write(std::uint64_t channel, std::vector<std::uint8_t> bytes, Done done);
    void request(std::uint64_t channel, ChannelRequest request, AnswerDone done);
    void send_eof(std::uint64_t channel, Done done);
    void close_channel(std::uint64_t channel, Done done);
    // Bytes queued for the channel and not yet handed to libssh.
    std::size_t queued_bytes(std::uint64_t channel) const;
    // Added once; a watch added again is ignored.
    void add_watch(std::shared_ptr<FdWatch> watch);
    // Session-level requests: see SshClient.
    void request_forward(std::string address, std::uint16_t port, ChannelOptions options,
                         ChannelAcceptor acceptor, std::function<void(Result<ForwardAnswer>)> done);
    void cancel_forward(std::string address, std::uint16_t port, AnswerDone done);
    // Sends the disconnect message (with `description`, or libssh's own
    // text when empty) and ends the loop; `done` runs once libssh has taken
    // the message.
    void disconnect(Done done, const std::string& description = {});
    // The libssh channel behind an id, for the test suites; null when gone.
    ssh_channel channel_handle(std::uint64_t channel) const;

  private:
    struct Channel;
    struct Op;
    struct Acceptor;

    static int on_data_cb(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr,
                          void* user);
    static void on_eof_cb(ssh_session, ssh_channel, void* user);
    static void on_close_cb(ssh_session, ssh_channel, void* user);
    static void on_exit_status_cb(ssh_session, ssh_channel, int status, void* user);
    static int on_message_cb(ssh_session, ssh_message message, void* user);

    void loop();
    void begin_stop();
    void enqueue(std::uint64_t channel, Op op);
    void run_jobs();
    bool jobs_waiting() const;
    bool run_timers();
    void service();
    bool service_opens();
    CoreError open_failure(const Channel& refused) const;
    void note_answer(Channel& c, Clock::time_point asked);
    void fit_window(Channel& c) const;
    bool service_ops(Channel& c);
    bool run_request(Channel& c, Op& op);
    void forget_unread(Channel& c);
    bool drain_held(Channel& c);
    bool drain_stream(Channel& c);
    void reap_ended();
    Clock::time_point answer_deadline() const;
    void expire_waits();
    void service_abandoned();
    bool closed_by_us(ssh_channel ch) const;
    std::unique_ptr<Channel> make_channel(ssh_channel ch, std::shared_ptr<ChannelSink> sink,
                                          ChannelOptions options);
    int adopt_forwarded(ssh_message message);
    Acceptor* acceptor_for(const ForwardedChannel& offer);
    void note_traffic();
    Clock::time_point next_probe() const;
    void arm_liveness();
    bool unread_input() const;
    void check_liveness();
    int poll_timeout() const;
    void wait_events(int timeout_ms);
    void read_session();
    void say_goodbye();
    void end(std::string reason);
    void teardown();
    void defer(std::function<void()> completion);
    void run_completions();
    CoreError end_error() const;

    const ClientSettings settings_;
    std::atomic<std::thread::id> owner_{};

    // Shared with other threads.
    mutable std::mutex mu_;
    std::vector<Job> jobs_;
    bool accepting_ = true;
    std::string end_reason_;
    std::map<std::uint64_t, EndCallback> end_callbacks_;
    std::uint64_t next_end_callback_ = 0;
    std::atomic<bool> ended_{false};
    std::atomic<bool> stop_requested_{false};
    UniqueFd wake_;
    std::optional<bool> nodelay_;  // set before any handle exists
    TimerQueue timers_;

    // Owner thread only.
    SshSessionPtr session_;
    UniqueFd fd_;
    SshEventPtr event_;
    std::shared_ptr<SshClient> jump_;
    std::optional<GlobalRequests> requests_;
    ssh_counter_struct socket_bytes_{};
    ssh_counter_struct packets_{};
    std::uint64_t packets_seen_ = 0;
    // The shortest answer to a channel open or request so far: a stream
    // channel's window is sized to it.
    std::optional<Clock::duration> round_trip_;
    Clock::time_point last_rx_;
    unsigned probes_ = 0;
    Clock::time_point last_probe_;
    bool liveness_reread_ = false;  // the check waits for one read of the socket
    TimerId liveness_timer_ = 0;
    bool loop_done_ = false;
    bool stopping_ = false;
    Clock::time_point stop_deadline_;
    bool disconnected_ = false;
    std::uint64_t next_channel_ = 0;
    std::map<std::uint64_t, std::unique_ptr<Channel>> channels_;
    std::vector<std::unique_ptr<Channel>> opening_;
    std::vector<std::unique_ptr<Channel>> abandoned_;  // opens that ran out of time
    std::vector<std::unique_ptr<Channel>> adopted_;    // join `channels_` after the pass
    std::vector<std::unique_ptr<Acceptor>> acceptors_;
    std::vector<std::shared_ptr<FdWatch>> watches_;
    std::vector<std::function<void()>> completions_;
    std::vector<std::uint8_t> scratch_;
};

}  // namespace corvane
