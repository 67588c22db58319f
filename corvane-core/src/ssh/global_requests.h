#pragma once

// The session-level requests of one connection: `tcpip-forward`,
// `cancel-tcpip-forward` and the keepalive probe. libssh 0.10 keeps one
// pending global request per session, and a request made while another
// waits collects that one's answer instead of sending its own. So they take
// turns here, one on the wire at a time, and every answer goes to the
// request that asked for it. A request has until its deadline for its
// answer; one that runs out fails, and still holds the slot until the
// server answers it (a forward granted that late is cancelled). Owner
// thread only.

#include <chrono>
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
    using Clock = std::chrono::steady_clock;

    explicit GlobalRequests(ssh_session session) : s_(session) {}

    // Sends a keepalive if nothing is on the wire or waiting; false when
    // the slot is taken (the caller counts the probe all the same).
    bool send_keepalive();
    // Queued behind whatever is on the wire; `done` runs from `service`,
    // or from `expire` once `deadline` has passed without the answer.
    void listen(std::string address, std::uint16_t port, Clock::time_point deadline,
                ListenDone done);
    void cancel(std::string address, std::uint16_t port, Clock::time_point deadline,
                AnswerDone done);
    // Collects an answer that has arrived and sends what waits next; true
    // when anything changed. May handle packets.
    bool service();
    // Every request whose deadline has passed fails with `error`.
    void expire(Clock::time_point now, const CoreError& error);
    // The nearest deadline of a request still waiting for its answer.
    std::optional<Clock::time_point> next_deadline() const;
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
        std::optional<Clock::time_point> deadline;  // none: already answered, or a keepalive
    };

    // Sends the request, or collects its answer once it is on the wire.
    int call(const Request& r, int* bound);
    void finish(Request r, int rc, int bound);
    static void answer(Request& r, Result<ForwardAnswer> listened, Result<Answer> cancelled);
    void start_waiting();

    ssh_session s_;
    std::optional<Request> on_wire_;
    std::deque<Request> waiting_;
};

}  // namespace corvane
