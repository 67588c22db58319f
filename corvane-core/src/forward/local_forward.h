#pragma once

// A local rule's listener and the connections it carries: each accepted
// connection gets a direct-tcpip channel to the rule's target on the rule's
// own SSH connection, and a stream pump between the two. The listener is a
// descriptor watch on that connection's owner thread, so accepting never
// holds a runtime worker and never waits for a channel to open.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "util/core_error.h"
#include "util/unique_fd.h"

namespace corvane {

class SshConnection;
class LocalListener;

// The receive window of a forwarded connection's channel: what the server
// may send ahead before the client has read it, and so the bound of what
// a stalled client holds here in that direction. The window grows once
// half of it is read, so between 4 and 8 MiB are in flight.
inline constexpr std::uint32_t kForwardWindow = 8u << 20;

// The pause before accepting again when the process or the system is out of
// descriptors or memory.
inline constexpr std::chrono::milliseconds kAcceptRetry{100};

struct BoundListener {
    UniqueFd fd;
    std::uint16_t port = 0;  // read back from the socket
};

// Binds a listening socket on `host` (a literal address as it is, anything
// else resolved and its addresses tried in turn) and `port` (0: the
// system's choice), with SO_REUSEADDR. An empty host, or one that gives no
// address, fails with "could not resolve to any address"; when no address
// binds, the last failure's system text. Blocks while a name is resolved.
Result<BoundListener> bind_listener(const std::string& host, std::uint16_t port);

// The originator of a forwarded connection as the channel open names it:
// dotted decimal for IPv4, RFC 5952 text for IPv6 (no brackets, no zone).
std::string originator_address(const sockaddr_storage& peer);
std::uint16_t originator_port(const sockaddr_storage& peer);

struct LocalTarget {
    std::string host;  // sent as written: the server resolves a name
    std::uint16_t port = 0;
};

// Owner thread of `connection`: starts accepting on `listener`. Transient
// accept failures are skipped (an aborted connection, an interruption) or
// retried after kAcceptRetry (out of descriptors, buffers or memory);
// any other failure closes the listener and calls `on_failed`, on the owner
// thread. The connection holds the listener; the handle returned only
// reaches it.
std::shared_ptr<LocalListener> start_local_listener(SshConnection& connection,
                                                    BoundListener listener, LocalTarget target,
                                                    std::function<void()> on_failed);

// Owner thread: closes the listener, then every connection it carried
// (socket and channel). Nothing is accepted afterwards.
void close_local_listener(LocalListener& listener);

}  // namespace corvane
