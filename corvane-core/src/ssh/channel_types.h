#pragma once

// What can be asked of an SSH connection's channels, as plain values: the
// kinds of channel we open, the requests on a session channel, how a
// channel reads, what the server says about a channel it opens, and the
// interface a channel's messages are handed to. Nothing here is libssh's.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "util/core_error.h"

namespace corvane {

class SshConnection;

using Done = std::function<void(Result<void>)>;

// --- channels we open ---

struct SessionChannel {};

// A TCP connection the server makes to `host` (sent as written: the server
// resolves a name) and `port`; the originator is where the connection came
// from on our side (RFC 4254, section 7.2).
struct DirectTcpip {
    std::string host;
    std::uint16_t port = 0;
    std::string originator_address;
    std::uint16_t originator_port = 0;
};

using ChannelKind = std::variant<SessionChannel, DirectTcpip>;

// --- requests on a session channel ---

struct PtyRequest {
    std::string term;
    std::uint32_t columns = 80;
    std::uint32_t rows = 24;
};
struct ShellRequest {};
struct ExecRequest {
    std::string command;
};
struct SubsystemRequest {
    std::string name;
};
// Asks for no answer: it is accepted once libssh has taken it.
struct WindowChange {
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
};

using ChannelRequest =
    std::variant<PtyRequest, ShellRequest, ExecRequest, SubsystemRequest, WindowChange>;

// The server's answer to a request. A refusal is an answer, not a failure:
// a failure (the connection ended, the channel is gone) comes as an error.
enum class Answer { Accepted, Refused };
using AnswerDone = std::function<void(Result<Answer>)>;

// --- how a channel reads ---

struct ChannelOptions {
    // 0: libssh's own window (about 1.28 MB) and one `on_data` per SSH data
    // message. Any other size makes a stream channel: its window (at most
    // this size, at least libssh's own, at most kMaxReceiveWindow; less
    // when the connection's round trip needs less) grows back each time
    // 256 KiB has been read, and data reaches the sink in pieces of up to
    // kStreamPiece bytes, whatever the message boundaries were.
    std::uint32_t receive_window = 0;
};

inline constexpr std::uint32_t kMaxReceiveWindow = 64u << 20;
inline constexpr std::size_t kStreamPiece = 256u << 10;

// --- channels the server opens ---

// The fields of a `forwarded-tcpip` channel open (RFC 4254, section 7.2).
struct ForwardedChannel {
    std::string bound_address;  // "address that was connected"
    std::uint16_t bound_port = 0;
    std::string originator_address;
    std::uint16_t originator_port = 0;
};

// The answer to a `tcpip-forward` request: the port the server listens on
// (the requested one, or the one it chose when asked for port 0).
struct ForwardAnswer {
    Answer answer = Answer::Refused;
    std::uint16_t bound_port = 0;
};

class ChannelSink;

// Decides on a forwarded-tcpip channel the server opens: a sink adopts it
// (it joins the connection's channels like one we opened), none refuses it
// ("administratively prohibited"). Runs on the owner thread inside libssh's
// packet handling: it must not block and must not call the connection.
using ChannelAcceptor = std::function<std::shared_ptr<ChannelSink>(const ForwardedChannel&)>;

// --- the receiving side of a channel ---

// Receives one channel's messages on the owner thread, in the order the
// peer sent them. Its calls must not call back into libssh; they hand the
// message on and return.
class ChannelSink {
  public:
    virtual ~ChannelSink() = default;
    // The channel is open (ours confirmed, or the server's adopted), before
    // any other call. The connection outlives every call of the sink.
    virtual void on_open(SshConnection& /*connection*/, std::uint64_t /*channel*/) {}
    // False holds the channel's data back in libssh until there is room
    // again: the peer's window then runs out and SSH flow control stops it.
    // A sink on another thread calls `ChannelRef::resume` when room returns.
    // Once there is room, everything held arrives at once: a sink may get
    // up to the channel's window beyond its own bound.
    virtual bool has_room() = 0;
    // Data; `extended` for extended data (standard error).
    virtual void on_data(std::span<const std::uint8_t> bytes, bool extended) = 0;
    virtual void on_eof() {}
    virtual void on_exit_status(std::uint32_t /*status*/) {}
    // The peer's close message.
    virtual void on_close() {}
    // The connection has handed over what it has for now and is about to
    // wait again: a sink that passes messages to another thread can wake it
    // once for all of them rather than once per message.
    virtual void on_flush() {}
    // The message stream has ended: after the peer's close, or because the
    // connection ended. Always the last call, exactly once, for a channel
    // that opened (a sink whose channel never opened gets no call at all).
    virtual void on_end() = 0;
};

}  // namespace corvane
