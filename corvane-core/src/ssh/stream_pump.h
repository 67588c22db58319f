#pragma once

// A byte pump between one channel and one stream socket (a forwarded TCP
// connection, or our end of the jump route's socket pair). It lives on the
// connection's owner thread: the channel's sink on one side, a watched
// descriptor on the other. Each direction holds at most a bounded amount
// before it stops taking more, so the other side's flow control (the SSH
// window, the socket's buffers) holds the sender back.
//
// Ends: with `EndRule::HalfClose`, the socket's end of file becomes the
// channel's end of file and the channel's end of file shuts the socket's
// write side, each direction going on alone; once both have ended the
// channel is closed and the socket with it. With `EndRule::CloseChannel`
// (the jump route) the socket's end closes the channel at once.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "ssh/ssh_connection.h"
#include "util/unique_fd.h"

namespace corvane {

class StreamPump : public ChannelSink,
                   public FdWatch,
                   public std::enable_shared_from_this<StreamPump> {
  public:
    enum class EndRule { HalfClose, CloseChannel };

    // `socket` may come later through `start` (a channel the server opened
    // before its socket is connected): until then the channel's data waits
    // in libssh. The socket is made non-blocking.
    explicit StreamPump(UniqueFd socket = {}, EndRule rule = EndRule::HalfClose);

    // Any thread: gives the pump its socket once the channel is open;
    // without a channel any more the socket is closed unused.
    void start(UniqueFd socket);
    // Any thread: gives up before a socket came (the target could not be
    // reached): the channel is closed without data.
    void abandon();

    // ChannelSink: channel to socket.
    void on_open(SshConnection& connection, std::uint64_t channel) override;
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
    void take_socket(UniqueFd socket);
    // Sends what the socket takes now; gives up on a failed socket.
    std::size_t send_some(const char* data, std::size_t n);
    void flush_to_socket();
    void read_from_socket();
    void finish_if_done();
    void give_up();

    const EndRule rule_;

    // Shared with the thread that starts or abandons the pump.
    std::mutex mu_;
    bool opened_ = false;
    bool abandoned_ = false;
    UniqueFd early_socket_;
    std::weak_ptr<SshConnection> owner_;

    // Owner thread only.
    UniqueFd socket_;
    SshConnection* connection_ = nullptr;
    std::uint64_t channel_ = 0;
    std::string pending_;  // channel bytes the socket has not taken yet
    std::size_t pending_off_ = 0;
    bool channel_eof_ = false;    // the peer sent end of file
    bool write_shut_ = false;     // ...and the socket's write side is shut
    bool channel_ended_ = false;  // the channel is gone
    bool socket_eof_ = false;     // the socket sent its end of file
    bool closing_ = false;
    bool gave_up_ = false;
};

// Opens a direct-tcpip channel to `target` and pumps `socket` through it
// (a local forward's connection). `opened` gets the outcome of the open; a
// refused or failed open closes the socket without a byte sent on it.
void pump_direct_tcpip(const std::shared_ptr<SshClient>& client, DirectTcpip target,
                       UniqueFd socket, ChannelOptions options, Done opened);

}  // namespace corvane
