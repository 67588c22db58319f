#pragma once

// Terminal sessions: the PTY shell on a new connection, and the shell
// reader that moves the channel's messages into the session's output queue.
//
// The queue is bounded: when its consumer (the output pump) lags, the
// reader reports no room, the connection leaves the channel's data in
// libssh, and SSH flow control holds the server back. Nothing is dropped
// and nothing changes order.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "ssh/connect_target.h"
#include "ssh/session_manager.h"
#include "ssh/ssh_connection.h"
#include "util/core_error.h"

namespace corvane {

// One item of a session's output.
struct SessionOutput {
    // Channel data or extended data (standard error), as one message held.
    struct Data {
        std::vector<std::uint8_t> bytes;
    };
    struct Eof {};
    struct Exit {
        std::uint32_t status = 0;
    };
    // The channel was closed, or its message stream ended.
    struct Closed {};
    struct Error {
        std::string text;
    };
    std::variant<Data, Eof, Exit, Closed, Error> value;
};

class SessionOutputQueue : public std::enable_shared_from_this<SessionOutputQueue> {
  public:
    struct Limits {
        // The reader reports no room from this many queued data bytes on...
        // (small: what the queue holds is ahead of a typed key's echo, and the
        // channel's window in libssh is a reservoir of its own)
        std::size_t pause_bytes = 128u << 10;
        // ...and is resumed once the consumer has taken it down to this.
        std::size_t resume_bytes = 32u << 10;
    };

    SessionOutputQueue() : SessionOutputQueue(Limits{}) {}
    explicit SessionOutputQueue(Limits limits) : limits_(limits) {}

    // --- producer: the shell reader, on the connection's thread ---

    // False marks the reader as paused; `resume` runs once there is room.
    bool has_room();
    // `wake` false leaves the consumer asleep until `wake()`, so that it is
    // woken once for everything one pass of the connection brought.
    void push(SessionOutput item, bool wake = true);
    void wake();
    // No item follows.
    void close();
    void set_resume(std::function<void()> resume);

    // --- consumer: the output pump ---

    enum class Take { Item, Empty, Ended };
    // Empty: the consumer's `ready` runs when the next item (or the end)
    // arrives. Ended: closed and drained.
    Take take(SessionOutput& out);
    // Called outside the queue's lock, from any thread.
    void set_consumer(std::function<void()> ready);

    // --- the session record ---

    // Lives in the session's registry record: when the record is released
    // the session is gone, and nobody will ask for output still held.
    std::shared_ptr<void> release_token();
    bool released() const;

    std::size_t queued_bytes() const;

  private:
    void release();
    void notify(std::unique_lock<std::mutex>& lock, bool always);

    const Limits limits_;
    mutable std::mutex mu_;
    std::deque<SessionOutput> items_;
    std::size_t bytes_ = 0;
    bool closed_ = false;
    bool released_ = false;
    bool paused_ = false;
    bool consumer_waiting_ = false;
    std::function<void()> resume_;
    std::function<void()> ready_;
};

// The channel sink of a terminal session: one item per piece the channel
// hands over, cut at `kLargestItem`. The consumer is woken once per pass of
// the connection; while output keeps coming (a flood), at most once per
// `kGatherOutput` unless a batch's worth has gathered, so that a flood
// reaches the page in fewer, larger frames. Output after a pause (an echo,
// a prompt) goes at once.
class ShellReader : public ChannelSink, public std::enable_shared_from_this<ShellReader> {
  public:
    static constexpr auto kGatherOutput = std::chrono::milliseconds(1);
    static constexpr std::size_t kGatherBytes = 32u << 10;
    // Each item becomes one data event, and the page's budget is overshot
    // by at most one event: the channel's pieces (up to 256 KiB) are cut.
    static constexpr std::size_t kLargestItem = 64u << 10;

    explicit ShellReader(std::shared_ptr<SessionOutputQueue> queue) : queue_(std::move(queue)) {}

    void on_open(SshConnection& connection, std::uint64_t channel) override;
    bool has_room() override { return queue_->has_room(); }
    void on_data(std::span<const std::uint8_t> bytes, bool extended) override;
    void on_eof() override;
    void on_exit_status(std::uint32_t status) override;
    void on_close() override;
    void on_flush() override;
    void on_end() override;

  private:
    void push(SessionOutput item, std::size_t bytes = 0);
    void wake();

    std::shared_ptr<SessionOutputQueue> queue_;
    SshConnection* connection_ = nullptr;  // until the end
    bool pushed_ = false;                  // since the consumer was woken
    std::size_t gathered_ = 0;             // data bytes among them
    bool waiting_ = false;                 // a timer wakes the consumer
    SshConnection::Clock::time_point woken_{};
};

// The PTY every terminal session asks for.
inline constexpr const char* kTerminalType = "xterm-256color";
inline constexpr std::uint32_t kTerminalColumns = 80;
inline constexpr std::uint32_t kTerminalRows = 24;

// Connects `target`, opens a session channel, requests the PTY and the
// shell (a server that refuses either does not fail the start), then takes
// an id and registers the session; from then on the reader fills `queue`.
// `done` runs on the connection's thread with the id or the failure; a
// failure takes no id and leaves nothing registered.
void open_shell_session(std::shared_ptr<SessionManager> manager, ConnectTarget target,
                        std::shared_ptr<SessionOutputQueue> queue,
                        std::function<void(Result<std::uint64_t>)> done);

}  // namespace corvane
