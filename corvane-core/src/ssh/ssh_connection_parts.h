#pragma once

// What the files of one SSH connection share: the operations queued on a
// channel, a channel's state and an acceptor of server-opened channels, and
// the libssh helpers they use. Owner thread only, like everything here;
// only those four files (ssh_connection.cpp, ssh_channel_io.cpp,
// ssh_server_channels.cpp, ssh_connection_end.cpp) include it.

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ssh/libssh_error.h"
#include "ssh/ssh_connection.h"
#include "ssh/tcp_connect.h"

namespace corvane {

namespace connection_detail {
using Clock = std::chrono::steady_clock;

// libssh writes to its descriptor with plain blocking sends once poll said
// it is writable; the timeout keeps a stalled peer from holding the owner
// thread in a send (libssh takes the partial count and waits for the next
// POLLOUT).
constexpr timeval kSendTimeout{0, 100 * 1000};

// How long a released connection waits for its channels to close before
// it disconnects regardless.
constexpr auto kStopLinger = std::chrono::seconds(1);

// libssh's own channel window; a stream channel's is at least this.
constexpr std::uint32_t kLibsshWindow = 1280000;

// A stream's window grows back each time this much has been read: each
// growth also wakes a server that sends a packet per turn of its loop.
constexpr std::uint32_t kGrowthStep = 256u << 10;

// libssh reads its socket 4 KiB at a time; one wake-up reads on while bytes
// keep coming, up to this many reads, before the loop turns to its other
// work. A shorter read found the socket empty: asking again would cost a
// poll for nothing.
constexpr int kReadsPerWake = 64;
constexpr std::uint64_t kLibsshRead = 4096;

inline int to_poll_ms(Clock::duration d) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 24 * 3600 * 1000));
}

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A refusal is the server's answer; other failures are the connection's.
inline Result<Answer> answer_of(ssh_session s, int rc) {
    if (rc == SSH_OK) return Answer::Accepted;
    if (!session_ended(s) && ssh_get_error_code(s) == SSH_REQUEST_DENIED) return Answer::Refused;
    return fail(connection_failure(s));
}

inline int send_request(ssh_channel ch, const ChannelRequest& request) {
    // libssh takes ints for the terminal's size and sends them as the
    // protocol's 32-bit unsigned values, so every count arrives unchanged.
    return std::visit(
        Overloaded{
            [ch](const PtyRequest& r) {
                // libssh 0.10 sends no terminal modes: the mode string is
                // the end marker.
                return ssh_channel_request_pty_size(ch, r.term.c_str(), static_cast<int>(r.columns),
                                                    static_cast<int>(r.rows));
            },
            [ch](const ShellRequest&) { return ssh_channel_request_shell(ch); },
            [ch](const ExecRequest& r) { return ssh_channel_request_exec(ch, r.command.c_str()); },
            [ch](const SubsystemRequest& r) {
                return ssh_channel_request_subsystem(ch, r.name.c_str());
            },
            [ch](const WindowChange& r) {
                return ssh_channel_change_pty_size(ch, static_cast<int>(r.columns),
                                                   static_cast<int>(r.rows));
            },
        },
        request);
}

inline int send_open(ssh_channel ch, const ChannelKind& kind) {
    return std::visit(Overloaded{
                          [ch](const SessionChannel&) { return ssh_channel_open_session(ch); },
                          [ch](const DirectTcpip& d) {
                              return ssh_channel_open_forward(ch, d.host.c_str(), d.port,
                                                              d.originator_address.c_str(),
                                                              d.originator_port);
                          },
                      },
                      kind);
}

inline std::string text_or_empty(const char* s) {
    return s != nullptr ? s : "";
}

inline CoreError no_answer() {
    return CoreError::ssh(kServerTimeoutText);
}

}  // namespace connection_detail

struct SshConnection::Op {
    enum class Kind { Write, Request, Eof, Close };
    Kind kind = Kind::Write;
    std::vector<std::uint8_t> bytes;
    std::size_t offset = 0;
    std::optional<ChannelRequest> request;
    Done done;
    AnswerDone answered;

    // What it completes with when the channel's close leaves it unsent: a
    // write says its bytes were dropped, the rest are done all the same.
    Result<void> dropped() const {
        if (kind == Kind::Write) return fail(CoreError::session_closed());
        return {};
    }
};

struct SshConnection::Channel {
    struct Held {
        enum class Kind { Data, Eof, Exit, Close };
        Kind kind;
        bool extended = false;
        std::uint32_t value = 0;  // byte count, or the exit status
    };

    SshConnection* conn = nullptr;
    std::uint64_t id = 0;
    ssh_channel ch = nullptr;
    ssh_channel_callbacks_struct callbacks{};
    std::shared_ptr<ChannelSink> sink;
    // 0: a message channel; else a stream channel's window.
    std::uint32_t window = 0;
    // A stream's bytes read since its window last grew (the window as
    // granted then less these is what the peer may still send).
    std::uint32_t read_since_growth = 0;
    std::optional<ChannelKind> kind;  // while opening
    bool session = false;             // a session channel (shell, exec, SFTP)
    std::function<void(Result<std::uint64_t>)> opened;
    Clock::time_point open_by;       // an open not confirmed by then fails
    Clock::time_point asked;         // when the open, or the request awaited, went out
    std::uint32_t asked_window = 0;  // what the options asked for
    // While the sink has no room (a stream channel: always until the loop
    // drains), messages wait in arrival order: data stays in libssh's
    // buffers (these entries remember the message boundaries), the other
    // messages wait here behind it.
    std::deque<Held> held;
    std::uint32_t held_len[2] = {0, 0};  // bytes of held data per stream
    std::deque<Op> ops;
    std::size_t queued = 0;
    // A request on the wire whose answer is not in yet.
    std::optional<Op> awaiting;
    bool peer_closed = false;
    // Our close went out: nothing more is sent on the channel (RFC 4254
    // 5.3; some servers end the whole connection for a message to a
    // channel they have closed), and nothing more is read from it.
    bool close_sent = false;
};

struct SshConnection::Acceptor {
    std::string address;
    std::uint16_t port = 0;  // the bound port once answered
    bool answered = false;
    ChannelOptions options;
    ChannelAcceptor accept;
};

}  // namespace corvane
