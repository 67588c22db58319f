#include "ssh/global_requests.h"

#include <string_view>
#include <utility>

#include <libssh/callbacks.h>
#include <libssh/server.h>  // ssh_send_keepalive, usable by clients too

#include "ssh/libssh_error.h"
#include "ssh/libssh_log.h"

namespace corvane {

namespace {

// How often a `tcpip-forward` for port 0 is repeated when the server's
// answer could not be read (each repeat binds one more port until the
// connection ends, so this stays small).
constexpr int kPortRetries = 2;

// What libssh reports of a keepalive while `ssh_send_keepalive` runs: it
// gives no result, and when the answer arrives within the call libssh takes
// it and frees its slot, so nothing is left for `service` to collect.
struct KeepaliveWatch {
    bool sent = false;
    bool answered = false;
    LibsshLogWatch log{
        SSH_LOG_PACKET, [this](std::string_view line) {
            if (line.find("Sent a SSH_MSG_GLOBAL_REQUEST keepalive@openssh.com") != line.npos) {
                sent = true;
            }
            if (line.find("Global request keepalive@openssh.com") != line.npos) {
                answered = true;
            }
        }};
};

}  // namespace

bool GlobalRequests::send_keepalive() {
    if (!idle()) return false;
    mark_last_error(s_);
    KeepaliveWatch watch;
    ssh_send_keepalive(s_);
    // Answered within the call (a grant, or OpenSSH's refusal, which also
    // replaces the marker) or never sent, it holds no slot: a collecting
    // call would then send a real `cancel-tcpip-forward`, which some
    // servers end the connection for. Otherwise `service` collects it.
    const bool refused = !last_error_marked(s_) && ssh_get_error_code(s_) == SSH_REQUEST_DENIED;
    if (watch.sent && !watch.answered && !refused) on_wire_ = Request{};
    return true;
}

void GlobalRequests::listen(std::string address, std::uint16_t port, Clock::time_point deadline,
                            ListenDone done) {
    waiting_.push_back({Kind::Listen, std::move(address), port, std::move(done), {}, 0, deadline});
}

void GlobalRequests::cancel(std::string address, std::uint16_t port, Clock::time_point deadline,
                            AnswerDone done) {
    waiting_.push_back({Kind::Cancel, std::move(address), port, {}, std::move(done), 0, deadline});
}

void GlobalRequests::answer(Request& r, Result<ForwardAnswer> listened, Result<Answer> cancelled) {
    r.deadline.reset();
    if (r.kind == Kind::Listen && r.listen_done) std::exchange(r.listen_done, {})(listened);
    if (r.kind == Kind::Cancel && r.cancel_done) std::exchange(r.cancel_done, {})(cancelled);
}

void GlobalRequests::expire(Clock::time_point now, const CoreError& error) {
    const auto due = [now](const Request& r) { return r.deadline && *r.deadline <= now; };
    // The one on the wire keeps the slot: libssh collects its answer
    // before it sends anything else.
    if (on_wire_ && due(*on_wire_)) answer(*on_wire_, fail(error), fail(error));
    std::deque<Request> late;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (due(*it)) {
            late.push_back(std::move(*it));
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& r : late) answer(r, fail(error), fail(error));
}

std::optional<GlobalRequests::Clock::time_point> GlobalRequests::next_deadline() const {
    std::optional<Clock::time_point> next;
    const auto consider = [&next](const Request& r) {
        if (r.deadline && (!next || *r.deadline < *next)) next = r.deadline;
    };
    if (on_wire_) consider(*on_wire_);
    for (const auto& r : waiting_) consider(r);
    return next;
}

int GlobalRequests::call(const Request& r, int* bound) {
    switch (r.kind) {
        case Kind::Keepalive:
            // Only ever called while the keepalive is on the wire: with a
            // request pending, libssh sends nothing and collects its answer.
            return ssh_channel_cancel_forward(s_, nullptr, 0);
        case Kind::Listen:
            // libssh reads the port of a `tcpip-forward` answer from the
            // last packet it handled, which is another packet when more
            // arrived in the same read; it then fails without a text of its
            // own, which the marker tells from a refusal.
            if (r.port == 0) mark_last_error(s_);
            return ssh_channel_listen_forward(s_, r.address.c_str(), r.port, bound);
        case Kind::Cancel:
            return ssh_channel_cancel_forward(s_, r.address.c_str(), r.port);
    }
    return SSH_ERROR;
}

bool GlobalRequests::service() {
    bool progress = false;
    if (on_wire_) {
        int bound = 0;
        const int rc = call(*on_wire_, &bound);
        if (rc == SSH_AGAIN) return false;
        Request r = std::move(*on_wire_);
        on_wire_.reset();
        finish(std::move(r), rc, bound);
        progress = true;
    }
    if (!on_wire_ && !waiting_.empty()) {
        start_waiting();
        progress = true;
    }
    return progress;
}

void GlobalRequests::start_waiting() {
    while (!on_wire_ && !waiting_.empty()) {
        Request r = std::move(waiting_.front());
        waiting_.pop_front();
        int bound = 0;
        const int rc = call(r, &bound);
        if (rc == SSH_AGAIN) {
            on_wire_ = std::move(r);
            return;
        }
        finish(std::move(r), rc, bound);
    }
}

void GlobalRequests::finish(Request r, int rc, int bound) {
    if (r.kind == Kind::Keepalive) return;  // its answer only frees the slot
    // A request that ran out of time has been answered already; a forward
    // granted that late is given back.
    const bool expired = !r.listen_done && !r.cancel_done;
    if (rc == SSH_OK) {
        const auto port = r.port != 0 ? r.port : static_cast<std::uint16_t>(bound & 0xffff);
        if (expired && r.kind == Kind::Listen) {
            waiting_.push_back({Kind::Cancel, std::move(r.address), port, {}, {}, 0, {}});
            return;
        }
        return answer(r, ForwardAnswer{Answer::Accepted, port}, Answer::Accepted);
    }
    // A connection that has ended answers with its end, whatever text
    // libssh kept (the marker among them).
    if (session_ended(s_)) {
        const CoreError e = connection_failure(s_);
        return answer(r, fail(e), fail(e));
    }
    if (ssh_get_error_code(s_) == SSH_REQUEST_DENIED && !last_error_marked(s_)) {
        return answer(r, ForwardAnswer{Answer::Refused, r.port}, Answer::Refused);
    }
    if (!expired && r.kind == Kind::Listen && r.port == 0 && last_error_marked(s_)) {
        // Granted, but the port could not be read: ask again.
        if (r.retries++ < kPortRetries) {
            waiting_.push_front(std::move(r));
            return;
        }
        return answer(r, fail(CoreError::ssh("the server did not say which port it bound")),
                      Answer::Refused);
    }
    const CoreError e = connection_failure(s_);
    answer(r, fail(e), fail(e));
}

void GlobalRequests::fail_all(const CoreError& error) {
    std::deque<Request> all = std::move(waiting_);
    waiting_.clear();
    if (on_wire_) all.push_front(std::move(*on_wire_));
    on_wire_.reset();
    for (auto& r : all) answer(r, fail(error), fail(error));
}

}  // namespace corvane
