#include "ssh/jump_pump.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace corvane {

namespace {

// Above this the pump stops taking more in that direction, so the other
// side's flow control holds the sender back.
constexpr std::size_t kHighWater = 256 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

JumpPump::JumpPump(UniqueFd socket) : socket_(std::move(socket)) {
    // Our end only: libssh owns the other one, which stays blocking.
    const int flags = ::fcntl(socket_.get(), F_GETFL);
    if (flags >= 0) ::fcntl(socket_.get(), F_SETFL, flags | O_NONBLOCK);
}

void JumpPump::attach(SshConnection& connection, std::uint64_t channel) {
    connection_ = &connection;
    channel_ = channel;
}

bool JumpPump::has_room() {
    return !socket_ || pending_.size() - pending_off_ < kHighWater;
}

void JumpPump::on_data(std::span<const std::uint8_t> bytes, bool) {
    if (!socket_) return;
    pending_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    flush_to_socket();
}

void JumpPump::on_eof() {
    channel_eof_ = true;
    flush_to_socket();
}

void JumpPump::on_end() {
    channel_ended_ = true;
    connection_ = nullptr;  // the channel is gone
    flush_to_socket();
}

short JumpPump::events() {
    short ev = 0;
    if (!socket_eof_ && connection_ != nullptr &&
        connection_->queued_bytes(channel_) < kHighWater) {
        ev |= POLLIN;
    }
    if (pending_off_ < pending_.size()) ev |= POLLOUT;
    return ev;
}

void JumpPump::on_ready(short revents) {
    if (revents & (POLLOUT | POLLERR | POLLHUP)) flush_to_socket();
    if (socket_ && (revents & (POLLIN | POLLHUP | POLLERR))) read_from_socket();
}

void JumpPump::flush_to_socket() {
    while (socket_ && pending_off_ < pending_.size()) {
        const ssize_t n = ::send(socket_.get(), pending_.data() + pending_off_,
                                 pending_.size() - pending_off_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            give_up();  // the target's side is gone
            return;
        }
        pending_off_ += static_cast<std::size_t>(n);
    }
    pending_.clear();
    pending_off_ = 0;
    if (!socket_) return;
    if (channel_ended_) {
        socket_.reset();
    } else if (channel_eof_) {
        ::shutdown(socket_.get(), SHUT_WR);
    }
}

void JumpPump::read_from_socket() {
    if (socket_eof_ || connection_ == nullptr) return;
    std::vector<std::uint8_t> buf(kReadChunk);
    const ssize_t n = ::recv(socket_.get(), buf.data(), buf.size(), MSG_DONTWAIT);
    if (n > 0) {
        buf.resize(static_cast<std::size_t>(n));
        connection_->write(channel_, std::move(buf), {});
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // End of stream or error: the target's session is finished with the
    // route, so the channel goes.
    socket_eof_ = true;
    connection_->close_channel(channel_, {});
}

void JumpPump::give_up() {
    pending_.clear();
    pending_off_ = 0;
    socket_.reset();
    if (connection_ != nullptr) connection_->close_channel(channel_, {});
}

}  // namespace corvane
