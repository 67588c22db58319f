#pragma once

// A remote rule's channels. The server listens on the rule's behalf and
// opens a forwarded-tcpip channel for every connection it accepts there;
// each one is adopted with a stream pump and carried to the rule's target,
// which is reached from this machine. Nothing here blocks the forward
// connection's owner thread: a literal address is dialled there without
// waiting, a name is first resolved on a thread of its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "forward/addresses.h"
#include "ssh/channel_types.h"
#include "util/unique_fd.h"

namespace corvane {

class SshConnection;

// What a refused `tcpip-forward` fails with, behind "ssh error: " (the
// refusal carries no reason).
inline constexpr const char* kForwardRefusedText = "the server refused the forward request";

struct RemoteTarget {
    std::string host;  // a literal address, or a name resolved here
    std::uint16_t port = 0;
};

// Connects to each address in turn with a non-blocking socket. `step`
// starts the first attempt; while it answers Connecting, wait until `fd`
// is writable (or has failed) and call `step` again.
class TargetDial {
  public:
    enum class State { Connecting, Connected, Failed };

    explicit TargetDial(std::vector<SocketAddress> addresses) : addresses_(std::move(addresses)) {}

    State step();
    int fd() const { return fd_.get(); }
    // The connected socket, once `step` answered Connected.
    UniqueFd take() { return std::move(fd_); }

  private:
    State next();

    std::vector<SocketAddress> addresses_;
    std::size_t next_ = 0;
    UniqueFd fd_;
    bool connecting_ = false;
};

// The acceptor of a remote rule's forward: every channel the server opens
// for it is adopted with a stream pump (half-close both ways), and the
// target is dialled; when it cannot be reached the channel is closed
// without data, so the remote client sees its connection end at once. It
// holds no client handle, only the connection's weak one.
ChannelAcceptor remote_acceptor(std::weak_ptr<SshConnection> connection, RemoteTarget target);

}  // namespace corvane
