#pragma once

// The jump route's byte pump: moves bytes between a direct-tcpip channel of
// the jump connection and our end of the socket pair on which the target's
// session runs. Lives on the jump connection's owner thread.

#include <cstdint>
#include <span>
#include <string>

#include "ssh/ssh_connection.h"
#include "util/unique_fd.h"

namespace corvane {

class JumpPump : public ChannelSink, public FdWatch {
  public:
    explicit JumpPump(UniqueFd socket);

    // Called on the owner thread once the channel is open.
    void attach(SshConnection& connection, std::uint64_t channel);

    // ChannelSink: channel to socket.
    bool has_room() override;
    void on_data(std::span<const std::uint8_t> bytes, bool extended) override;
    void on_eof() override;
    void on_end() override;

    // FdWatch: socket to channel, and flushing what the socket did not take.
    int fd() const override { return socket_.get(); }
    short events() override;
    void on_ready(short revents) override;
    bool finished() const override { return !socket_; }

  private:
    void flush_to_socket();
    void read_from_socket();
    void give_up();

    UniqueFd socket_;
    SshConnection* connection_ = nullptr;
    std::uint64_t channel_ = 0;
    std::string pending_;  // channel bytes the socket has not taken yet
    std::size_t pending_off_ = 0;
    bool channel_eof_ = false;
    bool channel_ended_ = false;
    bool socket_eof_ = false;
};

}  // namespace corvane
