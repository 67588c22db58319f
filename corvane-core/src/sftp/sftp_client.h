#pragma once

// Our SFTP version 3 client, over one session channel of an SSH connection.
//
// It lives on the connection's owner thread: replies are read by the
// channel's sink there and each request's completion runs there (keep it
// short: answer, or post the rest elsewhere). Requests may be made from any
// thread and any number may be in flight; replies are matched by request
// id, the version reply by its kind, and a reply nobody waits for is
// dropped. A transfer keeps many reads or writes in flight (see
// `SftpOptions::receive_window`) and restores file order itself from each
// completion's offset; the commands send one request after another.
//
// Reply limit: once `reply_limit` has passed with no reply on the client
// since a request was sent or since the last reply, whichever is later,
// the client stops with "Timeout" and closes its channel. With one request
// at a time that is a limit per reply; with a window of requests in
// flight, a slow link that answers steadily fails none of them. The limit
// is long, five minutes: a server answers in order, so a slow disk's file
// sync, a big folder's READDIR on a network file system or the REMOVE of
// a huge file holds every answer behind it for as long as the work takes,
// and a connection that died is found sooner by its keepalives (ssh/). A
// server that has not answered for so long is stuck (an OPEN of a FIFO
// holds OpenSSH's server), so nothing behind it would be answered either:
// the connection's next use starts a fresh session.
//
// Stop: when the reply limit passes ("Timeout"), the connection ends
// ("I/O: connection closed"), the server closes the channel or ends its
// output ("I/O: channel closed"), the subsystem is refused, or a reply is
// longer than kMaxReply ("reply too long: N"), every waiting request and
// every later one fails with that description.
//
// Life: the client owns its channel; the channel's sink and the timers hold
// it weakly only, so releasing the last handle closes the channel (requests
// still waiting fail with "I/O: channel closed"). A handle does not keep a
// session registered; it does keep the connection open.
//
// Sharing: one client serves every command and transfer on its connection
// (sftp/open_sftp.h). Transfers take a `Seat` and keep at most their share
// of requests in flight, so that they share the receive window fairly; while
// any other request waits for its reply they keep only a pipeline in flight,
// so a listing's each step waits behind a few chunks, not a whole window.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sftp/sftp_wire.h"
#include "ssh/ssh_client.h"
#include "util/core_error.h"

namespace corvane::sftp {

struct SftpOptions {
    // No reply for this long fails the waiting requests (see above).
    std::chrono::milliseconds reply_limit = std::chrono::minutes(5);
    // The channel's receive window: what the server may send ahead of our
    // reading. Reads in flight beyond it only queue at the server.
    std::uint32_t receive_window = 16u << 20;

    bool operator==(const SftpOptions&) const = default;
};

// The extensions the server announced, each only with the data we know.
struct Extensions {
    bool hardlink = false;  // "hardlink@openssh.com" "1"
    bool fsync = false;     // "fsync@openssh.com" "1"
    bool statvfs = false;   // "statvfs@openssh.com" "2"
    bool limits = false;    // "limits@openssh.com" "1"
};

// The server's limits from its limits reply; none where it said 0 or did
// not say.
struct Limits {
    std::optional<std::uint64_t> max_packet;
    std::optional<std::uint64_t> max_read;
    std::optional<std::uint64_t> max_write;
    std::optional<std::uint64_t> max_open_handles;
};

using Handle = std::string;

// A reply as its request receives it: its kind, and the body after the
// id (after the kind for the version reply). The body is valid during the
// completion only.
struct Reply {
    PacketType type;
    std::span<const std::uint8_t> body;
};

template <class T>
using Completion = std::function<void(Result<T>)>;
// A READ's data (valid during the call only), or none at the end of file.
using ReadDone = std::function<void(Result<std::optional<std::span<const std::uint8_t>>>)>;

class SftpClient : public std::enable_shared_from_this<SftpClient> {
  public:
    using Clock = std::chrono::steady_clock;
    using Started = std::function<void(Result<std::shared_ptr<SftpClient>>)>;

    enum class Flow { Reads, Writes };

    // A transfer's place among those sharing the client's requests in
    // flight; leaving (or dropping the seat) gives it up.
    class Seat {
      public:
        Seat() = default;
        Seat(std::shared_ptr<SftpClient> client, Flow flow);
        Seat(Seat&& o) noexcept;
        Seat& operator=(Seat&& o) noexcept;
        Seat(const Seat&) = delete;
        Seat& operator=(const Seat&) = delete;
        ~Seat() { leave(); }
        void leave();
        // How many of its `wanted` requests the transfer may keep in flight
        // now: `total` (the session's for its kind) divided among the
        // transfers seated, never fewer than a pipeline needs.
        std::size_t share(std::size_t wanted, std::size_t total) const;

      private:
        std::shared_ptr<SftpClient> client_;
        Flow flow_ = Flow::Reads;
    };

    // Opens a session channel on `ssh`, asks for the "sftp" subsystem,
    // sends INIT at once (not waiting for the subsystem's answer), reads
    // the version reply and, when the server announced "limits@openssh.com"
    // with "1", asks for its limits. `done` gets the ready client, or "ssh
    // error: " and libssh's text when the channel cannot be opened, or the
    // client's description. A refused subsystem fails at once.
    static void start(std::shared_ptr<SshClient> ssh, SftpOptions options, Started done);

    ~SftpClient();
    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    const SftpOptions& options() const { return options_; }
    // Both are set before `start` answers and never change afterwards.
    const Extensions& extensions() const { return extensions_; }
    const Limits& limits() const { return limits_; }
    // Handles held open: directories from their HANDLE reply until their
    // CLOSE is confirmed, files until their CLOSE is sent.
    std::size_t open_handles() const;
    // The quickest any reply came so far (none before the first): never
    // less than the link's round trip, and close to it once a request was
    // answered without waiting behind others.
    std::optional<Clock::duration> quickest_reply() const;
    // The description every request now fails with, once stopped.
    std::optional<CoreError> stopped() const;
    // Seats a transfer of `flow` (see Seat).
    Seat seat(Flow flow);

    // Every request's `done` runs on the owner thread, or at once on the
    // caller's thread when the client has stopped or a path holds a NUL
    // byte (refused before anything is sent).

    // STAT (follows links) and LSTAT: ATTRS, or the status's description.
    void stat(const std::string& path, Completion<Attributes> done);
    void lstat(const std::string& path, Completion<Attributes> done);
    void fstat(const Handle& handle, Completion<Attributes> done);
    // REALPATH: the names of the NAME reply (possibly none).
    void realpath(const std::string& path, Completion<std::vector<NameEntry>> done);
    // Requests answered by a status, OK being success.
    void setstat(const std::string& path, const Attributes& attrs, Completion<void> done);
    void mkdir(const std::string& path, const Attributes& attrs, Completion<void> done);
    void rmdir(const std::string& path, Completion<void> done);
    void remove(const std::string& path, Completion<void> done);
    void rename(const std::string& from, const std::string& to, Completion<void> done);

    // Directories. With the server's handle limit in use (handles held
    // plus opens in flight), an open fails with "Limit exceeded: Handle
    // limit reached" and sends nothing.
    void open_dir(const std::string& path, Completion<Handle> done);
    // One READDIR: its names, or none at the end (status EOF).
    void read_dir(const Handle& handle, Completion<std::optional<std::vector<NameEntry>>> done);
    void close_dir(const Handle& handle, Completion<void> done);

    // Files: OPEN with `flags` (OpenFlags) and attributes for a new file;
    // at the limit "Limit exceeded: handle limit reached".
    void open_file(const std::string& path, std::uint32_t flags, const Attributes& attrs,
                   Completion<Handle> done);
    // The handle counts as closed once the CLOSE is sent; `done` (may be
    // empty) gets the server's answer.
    void close_file(const Handle& handle, Completion<void> done);
    // READ of up to `length` bytes at `offset`: the data (the server may
    // send fewer bytes), or none at the end of the file.
    void read(const Handle& handle, std::uint64_t offset, std::uint32_t length, ReadDone done);
    // WRITE of `data` at `offset`; the bytes go out as they are, after a
    // header of their own (no copy into the packet).
    void write(const Handle& handle, std::uint64_t offset, std::vector<std::uint8_t> data,
               Completion<void> done);

    // Runs `job` on the connection's owner thread (where completions run);
    // false once the connection has ended.
    bool post(std::function<void()> job) const;
    // Runs `callback` once the connection has ended, after every completion
    // of this client (SshClient::on_end).
    [[nodiscard]] EndWatch on_connection_end(
        std::function<void(const std::string& reason)> callback) const;

    // Any request made with PacketWriter (the client fills in the id),
    // for extensions the client has no operation of its own for.
    void send(std::vector<std::uint8_t> packet, Completion<Reply> on_reply);

    // --- the channel's side (owner thread) ---

    // Takes the waiting request a packet answers; the completion to run
    // (after the caller has let go of the client) with what it gets.
    struct Delivery {
        Completion<Reply> on_reply;
        Result<Reply> reply;
    };
    std::optional<Delivery> take_reply(std::span<const std::uint8_t> packet);
    void stop(const CoreError& reason);

  private:
    enum class Opens { Nothing, Dir, File };
    struct Pending {
        Clock::time_point sent;
        Completion<Reply> on_reply;
        Opens opens = Opens::Nothing;
        bool bulk = false;  // a transfer's READ or WRITE
    };

    SftpClient(std::shared_ptr<SshClient> ssh, SftpOptions options);
    void begin(ChannelRef channel, Started done);
    void read_version(Result<Reply> reply, Started done);
    void read_limits_reply(Result<Reply> reply, Started done);
    void record_extensions(const VersionReply& version);

    // Sends one packet, or fails `on_reply` at once; under the lock, the
    // handle limit is checked for an open.
    void submit(std::vector<std::uint8_t> packet, Completion<Reply> on_reply,
                Opens opens = Opens::Nothing, std::vector<std::uint8_t> tail = {});
    void path_request(PacketType type, const std::string& path, Completion<void> done);
    // Drops a waiting request, keeping the count of small ones.
    std::map<std::uint32_t, Pending>::iterator forget_locked(
        std::map<std::uint32_t, Pending>::iterator it);
    void arm_timer_locked(Clock::time_point from);
    void on_timer();
    void handle_opened(Opens opens, bool ok);
    // The completion of an OPENDIR or OPEN: the handle, counted.
    Completion<Reply> handle_reply(Opens opens, Completion<Handle> done);

    const SftpOptions options_;
    std::shared_ptr<SshClient> ssh_;
    Extensions extensions_;
    Limits limits_;

    mutable std::mutex mu_;
    std::optional<ChannelRef> channel_;
    std::optional<CoreError> stopped_;
    std::optional<Pending> version_waiter_;
    std::map<std::uint32_t, Pending> pending_;
    std::uint32_t next_id_ = 1;
    Clock::time_point last_reply_{};
    // Written under the lock, read without it: readers ask on every reply.
    std::atomic<Clock::rep> quickest_reply_ = kNoReplyYet;
    static constexpr Clock::rep kNoReplyYet = std::numeric_limits<Clock::rep>::max();
    TimerId timer_ = 0;
    std::size_t handles_ = 0;                      // held open
    std::size_t opening_ = 0;                      // opens in flight
    std::atomic<std::size_t> seated_[2] = {0, 0};  // transfers per Flow
    // Requests other than READ and WRITE waiting for their reply: while
    // there are any, transfers keep only a pipeline in flight, so that the
    // next step of a listing or a stat is not queued behind a whole window.
    std::atomic<std::size_t> small_waiting_ = 0;
};

}  // namespace corvane::sftp
