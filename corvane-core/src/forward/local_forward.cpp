#include "forward/local_forward.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "forward/addresses.h"
#include "ssh/ssh_connection.h"
#include "ssh/stream_pump.h"
#include "ssh/tcp_connect.h"

namespace corvane {

namespace {

constexpr int kBacklog = 1024;
// Connections taken per wake-up before the loop turns to its other work.
constexpr int kAcceptsPerWake = 64;

CoreError unresolved() {
    return CoreError::io("could not resolve to any address");
}

Result<BoundListener> bind_one(const SocketAddress& a) {
    UniqueFd fd(::socket(a.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return fail(CoreError::io_errno(errno));
    // A stopped rule can start again at once on its port; never SO_REUSEPORT,
    // which would let two listeners share it.
    const int on = 1;
    (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd.get(), a.get(), a.length) != 0 || ::listen(fd.get(), kBacklog) != 0) {
        return fail(CoreError::io_errno(errno));
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
        return fail(CoreError::io_errno(errno));
    }
    return BoundListener{std::move(fd), originator_port(bound)};
}

// Failures of one incoming connection that Linux reports through accept:
// the listener itself is fine.
bool skip_and_go_on(int err) {
    switch (err) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

// Out of descriptors, buffers or memory: it may pass.
bool retry_later(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

}  // namespace

Result<BoundListener> bind_listener(const std::string& host, std::uint16_t port) {
    // An empty host never means every interface.
    if (host.empty()) return fail(unresolved());
    // A literal address as it is; anything else through the resolver.
    auto literal = literal_addresses(host, port);
    const auto list = literal ? std::move(*literal) : resolve_addresses(host, port);
    std::optional<CoreError> last;
    for (const SocketAddress& a : list) {
        auto bound = bind_one(a);
        if (bound) return bound;
        last = bound.error();
    }
    return fail(last ? *last : unresolved());
}

std::string originator_address(const sockaddr_storage& peer) {
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    } else if (peer.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    }
    return text;
}

std::uint16_t originator_port(const sockaddr_storage& peer) {
    if (peer.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
    }
    if (peer.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port);
    }
    return 0;
}

// Lives on the owner thread, held by the connection's watch list while its
// descriptor is open. It holds no client handle: the rule's entry keeps the
// connection open, not its listener.
class LocalListener : public FdWatch, public std::enable_shared_from_this<LocalListener> {
  public:
    LocalListener(SshConnection& connection, BoundListener bound, LocalTarget target,
                  std::function<void()> on_failed)
        : connection_(connection),
          fd_(std::move(bound.fd)),
          target_(std::move(target)),
          on_failed_(std::move(on_failed)) {}

    int fd() const override { return fd_.get(); }
    short events() override { return paused_ ? 0 : POLLIN; }
    bool finished() const override { return !fd_; }
    void on_ready(short) override { accept_some(); }

    void close() {
        fd_.reset();
        if (retry_ != 0) connection_.cancel_timer(retry_);
        retry_ = 0;
        on_failed_ = nullptr;
        // Each pump closes its socket and its channel.
        for (auto& weak : pumps_) {
            if (auto pump = weak.lock()) pump->abandon();
        }
        pumps_.clear();
    }

  private:
    void accept_some() {
        for (int i = 0; i < kAcceptsPerWake && fd_; ++i) {
            sockaddr_storage peer{};
            socklen_t len = sizeof peer;
            const int s = ::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&peer), &len,
                                    SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (s >= 0) {
                set_no_delay(s);
                carry(UniqueFd(s), peer);
                continue;
            }
            const int err = errno;
            if (err == EAGAIN || err == EWOULDBLOCK) return;
            if (skip_and_go_on(err)) continue;
            if (retry_later(err)) return pause();
            return give_up();
        }
    }

    void carry(UniqueFd socket, const sockaddr_storage& peer) {
        std::erase_if(pumps_, [](const auto& w) { return w.expired(); });
        auto pump = std::make_shared<StreamPump>(std::move(socket));
        pumps_.push_back(pump);
        // A refused or failed open drops the pump, which closes the socket
        // without a byte written to it.
        connection_.open_channel(DirectTcpip{target_.host, target_.port, originator_address(peer),
                                             originator_port(peer)},
                                 std::move(pump), ChannelOptions{kForwardWindow},
                                 [](Result<std::uint64_t>) {});
    }

    void pause() {
        paused_ = true;
        retry_ = connection_.schedule_at(SshConnection::Clock::now() + kAcceptRetry,
                                         [weak = weak_from_this()] {
                                             if (auto self = weak.lock()) {
                                                 self->retry_ = 0;
                                                 self->paused_ = false;
                                             }
                                         });
    }

    void give_up() {
        auto told = std::move(on_failed_);
        close();
        if (told) told();
    }

    SshConnection& connection_;
    UniqueFd fd_;
    LocalTarget target_;
    std::function<void()> on_failed_;
    bool paused_ = false;
    TimerId retry_ = 0;
    std::vector<std::weak_ptr<StreamPump>> pumps_;
};

std::shared_ptr<LocalListener> start_local_listener(SshConnection& connection,
                                                    BoundListener listener, LocalTarget target,
                                                    std::function<void()> on_failed) {
    auto l = std::make_shared<LocalListener>(connection, std::move(listener), std::move(target),
                                             std::move(on_failed));
    connection.add_watch(l);
    return l;
}

void close_local_listener(LocalListener& listener) {
    listener.close();
}

}  // namespace corvane
