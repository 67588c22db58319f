#include "forward/remote_forward.h"

#include <poll.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "ssh/ssh_connection.h"
#include "ssh/stream_pump.h"
#include "ssh/tcp_connect.h"

namespace corvane {

namespace {

// Dials on the owner thread; hands the socket to the pump, or closes the
// pump's channel when no address could be reached.
class DialWatch : public FdWatch {
  public:
    DialWatch(std::vector<SocketAddress> addresses, std::shared_ptr<StreamPump> pump)
        : dial_(std::move(addresses)), pump_(std::move(pump)) {}

    int fd() const override { return dial_.fd(); }
    short events() override { return POLLOUT; }
    bool finished() const override { return settled_; }
    void on_ready(short) override { settle(dial_.step()); }

    // False once settled, true while the connect is under way.
    bool begin() {
        settle(dial_.step());
        return !settled_;
    }

  private:
    void settle(TargetDial::State state) {
        if (state == TargetDial::State::Connecting) return;
        settled_ = true;
        if (state == TargetDial::State::Connected) {
            pump_->start(dial_.take());
        } else {
            pump_->abandon();
        }
        pump_.reset();
    }

    TargetDial dial_;
    std::shared_ptr<StreamPump> pump_;
    bool settled_ = false;
};

// Owner thread.
void dial_for(SshConnection& connection, std::shared_ptr<StreamPump> pump,
              std::vector<SocketAddress> addresses) {
    auto watch = std::make_shared<DialWatch>(std::move(addresses), std::move(pump));
    if (watch->begin()) connection.add_watch(std::move(watch));
}

void post_dial(const std::weak_ptr<SshConnection>& connection,
               const std::shared_ptr<StreamPump>& pump, std::vector<SocketAddress> addresses) {
    const auto owner = connection.lock();
    const bool posted =
        owner && owner->post([pump, addresses = std::move(addresses)](SshConnection& c) mutable {
            dial_for(c, pump, std::move(addresses));
        });
    // Without a loop the channel ends with the connection; the pump only
    // has to let go.
    if (!posted) pump->abandon();
}

// A name may take the resolver a while: never on the owner thread.
void resolve_then_dial(std::weak_ptr<SshConnection> connection, std::shared_ptr<StreamPump> pump,
                       RemoteTarget target) {
    try {
        std::thread([connection = std::move(connection), pump, target = std::move(target)] {
            post_dial(connection, pump, resolve_addresses(target.host, target.port));
        }).detach();
    } catch (const std::system_error&) {
        pump->abandon();  // no thread to be had: as if unreachable
    }
}

}  // namespace

TargetDial::State TargetDial::step() {
    if (!connecting_) return next();
    connecting_ = false;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == 0) return State::Connected;
    fd_.reset();
    return next();
}

TargetDial::State TargetDial::next() {
    while (next_ < addresses_.size()) {
        const SocketAddress& a = addresses_[next_++];
        fd_.reset(::socket(a.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd_) continue;
        set_no_delay(fd_.get());
        if (::connect(fd_.get(), a.get(), a.length) == 0) {
            return State::Connected;
        }
        if (errno == EINPROGRESS || errno == EINTR) {
            connecting_ = true;
            return State::Connecting;
        }
        fd_.reset();
    }
    return State::Failed;
}

ChannelAcceptor remote_acceptor(std::weak_ptr<SshConnection> connection, RemoteTarget target) {
    return [connection = std::move(connection),
            target = std::move(target)](const ForwardedChannel&) -> std::shared_ptr<ChannelSink> {
        // The pump waits for its socket; the channel's data stays in libssh
        // meanwhile, within the channel's window.
        auto pump = std::make_shared<StreamPump>();
        if (auto literal = literal_addresses(target.host, target.port)) {
            // Posted: an acceptor must not call the connection.
            post_dial(connection, pump, std::move(*literal));
        } else {
            resolve_then_dial(connection, pump, target);
        }
        return pump;
    };
}

}  // namespace corvane
