#pragma once

// The session-level requests of one connection: `tcpip-forward`,
// `cancel-tcpip-forward` and the keepalive probe. libssh 0.10 keeps one
// pending global request per session, and a request made while another
// waits collects that one's answer instead of sending its own. So they take
// turns here, one on the wire at a time, and every answer goes to the
// request that asked for it. Owner thread only.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include <libssh/libssh.h>

#include "ssh/channel_types.h"
#include "util/core_error.h"

namespace corvane {

class GlobalRequests {
  public:
    using ListenDone = std::function<void(Result<ForwardAnswer>)>;

    explicit GlobalRequests(ssh_session session) : s_(session) {}

    // Sends a keepalive if nothing is on the wire or waiting; false when
    // the slot is taken (the caller counts the probe all the same).
    bool send_keepalive();
    // Queued behind whatever is on the wire; `done` runs from `service`.
    void listen(std::string address, std::uint16_t port, ListenDone done);
    void cancel(std::string address, std::uint16_t port, AnswerDone done);
    // Collects an answer that has arrived and sends what waits next; true
    // when anything changed. May handle packets.
    bool service();
    // Every request not yet answered fails with `error`.
    void fail_all(const CoreError& error);
    bool idle() const { return !on_wire_ && waiting_.empty(); }

  private:
    enum class Kind { Keepalive, Listen, Cancel };
    struct Request {
        Kind kind = Kind::Keepalive;
        std::string address;
        std::uint16_t port = 0;
        ListenDone listen_done;
        AnswerDone cancel_done;
        int retries = 0;
    };

    // Sends the request, or collects its answer once it is on the wire.
    int call(const Request& r, int* bound);
    void finish(Request r, int rc, int bound);
    void start_waiting();

    ssh_session s_;
    std::optional<Request> on_wire_;
    std::deque<Request> waiting_;
};

}  // namespace corvane
