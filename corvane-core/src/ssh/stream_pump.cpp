#include "ssh/stream_pump.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

namespace corvane {

namespace {

// Above this the pump stops taking more in that direction, so the other
// side's flow control holds the sender back.
constexpr std::size_t kHighWater = 256 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;

void make_nonblocking(int fd) {
    // Our end only: in the jump route libssh owns the other end, which must
    // stay blocking.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

StreamPump::StreamPump(UniqueFd socket, EndRule rule) : rule_(rule) {
    if (socket) take_socket(std::move(socket));
}

void StreamPump::on_open(SshConnection& connection, std::uint64_t channel) {
    UniqueFd early;
    bool abandoned = false;
    {
        std::lock_guard lock(mu_);
        opened_ = true;
        owner_ = connection.weak_from_this();
        early = std::move(early_socket_);
        abandoned = abandoned_;
    }
    connection_ = &connection;
    channel_ = channel;
    if (abandoned) return give_up();
    if (early) take_socket(std::move(early));
    if (socket_) connection.add_watch(shared_from_this());
}

void StreamPump::start(UniqueFd socket) {
    std::shared_ptr<SshConnection> owner;
    {
        std::lock_guard lock(mu_);
        if (!opened_) {
            early_socket_ = std::move(socket);  // `on_open` takes it
            return;
        }
        owner = owner_.lock();
    }
    if (!owner) return;  // the connection is gone: the socket closes unused
    auto holder = std::make_shared<UniqueFd>(std::move(socket));
    (void)owner->post([self = shared_from_this(), holder](SshConnection& c) {
        if (self->channel_ended_ || self->gave_up_) return;
        self->take_socket(std::move(*holder));
        c.add_watch(self);
        self->flush_to_socket();  // the channel may have ended its sending already
    });
}

void StreamPump::abandon() {
    std::shared_ptr<SshConnection> owner;
    {
        std::lock_guard lock(mu_);
        if (!opened_) {
            abandoned_ = true;
            return;
        }
        owner = owner_.lock();
    }
    if (owner) (void)owner->post([self = shared_from_this()](SshConnection&) { self->give_up(); });
}

void StreamPump::take_socket(UniqueFd socket) {
    socket_ = std::move(socket);
    make_nonblocking(socket_.get());
}

bool StreamPump::has_room() {
    // Before its socket the channel's data waits in libssh; after giving up
    // it is dropped.
    if (!socket_) return gave_up_;
    return pending_.size() - pending_off_ < kHighWater;
}

void StreamPump::on_data(std::span<const std::uint8_t> bytes, bool) {
    if (!socket_) return;
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    std::size_t n = bytes.size();
    // Nothing waits before these bytes: they go to the socket from where
    // they are, and only what it does not take now is copied.
    if (pending_off_ == pending_.size()) {
        const std::size_t sent = send_some(data, n);
        if (!socket_) return;
        data += sent;
        n -= sent;
    }
    if (n > 0) pending_.append(data, n);
}

void StreamPump::on_eof() {
    channel_eof_ = true;
    flush_to_socket();
}

void StreamPump::on_end() {
    channel_ended_ = true;
    connection_ = nullptr;  // the channel is gone
    flush_to_socket();
}

short StreamPump::events() {
    short ev = 0;
    if (!socket_eof_ && !closing_ && connection_ != nullptr &&
        connection_->queued_bytes(channel_) < kHighWater) {
        ev |= POLLIN;
    }
    if (pending_off_ < pending_.size()) ev |= POLLOUT;
    return ev;
}

void StreamPump::on_ready(short revents) {
    if (revents & (POLLOUT | POLLERR | POLLHUP)) flush_to_socket();
    if (socket_ && (revents & (POLLIN | POLLHUP | POLLERR))) read_from_socket();
}

std::size_t StreamPump::send_some(const char* data, std::size_t n) {
    std::size_t sent = 0;
    while (socket_ && sent < n) {
        const ssize_t w = ::send(socket_.get(), data + sent, n - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) give_up();  // the socket's peer is gone
            break;
        }
        sent += static_cast<std::size_t>(w);
    }
    return sent;
}

void StreamPump::flush_to_socket() {
    if (pending_off_ < pending_.size()) {
        const std::size_t sent =
            send_some(pending_.data() + pending_off_, pending_.size() - pending_off_);
        if (!socket_) return;  // gave up: nothing is pending any more
        pending_off_ += sent;
        if (pending_off_ < pending_.size()) return;
    }
    pending_.clear();
    pending_off_ = 0;
    if (!socket_) return;
    if (channel_ended_) {
        socket_.reset();
        return;
    }
    if (channel_eof_ && !write_shut_) {
        ::shutdown(socket_.get(), SHUT_WR);
        write_shut_ = true;
        finish_if_done();
    }
}

void StreamPump::read_from_socket() {
    if (socket_eof_ || closing_ || connection_ == nullptr) return;
    std::vector<std::uint8_t> buf(kReadChunk);
    const ssize_t n = ::recv(socket_.get(), buf.data(), buf.size(), MSG_DONTWAIT);
    if (n > 0) {
        buf.resize(static_cast<std::size_t>(n));
        connection_->write(channel_, std::move(buf), {});
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n < 0) return give_up();
    socket_eof_ = true;
    if (rule_ == EndRule::CloseChannel) {
        // The jump route: the target's session is done with the route.
        closing_ = true;
        connection_->close_channel(channel_, {});
        return;
    }
    connection_->send_eof(channel_, {});
    finish_if_done();
}

void StreamPump::finish_if_done() {
    if (!socket_eof_ || !write_shut_ || closing_ || connection_ == nullptr) return;
    // Both directions have ended.
    closing_ = true;
    connection_->close_channel(channel_, {});
    socket_.reset();
}

void StreamPump::give_up() {
    gave_up_ = true;
    pending_.clear();
    pending_off_ = 0;
    socket_.reset();
    if (connection_ != nullptr && !closing_) {
        closing_ = true;
        connection_->close_channel(channel_, {});
    }
}

void pump_direct_tcpip(const std::shared_ptr<SshClient>& client, DirectTcpip target,
                       UniqueFd socket, ChannelOptions options, Done opened) {
    auto pump = std::make_shared<StreamPump>(std::move(socket));
    client->open_channel(std::move(target), std::move(pump), options,
                         [opened = std::move(opened)](Result<ChannelRef> channel) {
                             if (!opened) return;
                             if (!channel) return opened(fail(channel.error()));
                             opened({});
                         });
}

}  // namespace corvane
