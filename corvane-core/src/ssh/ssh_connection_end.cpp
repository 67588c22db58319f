// How a connection ends: a release or a stop, the disconnect and the
// teardown of every channel and watch. Owner thread only; the end callbacks
// run once, after every sink's end and every failed completion.

#include "ssh/ssh_connection.h"

#include "ssh/libssh_error.h"
#include "ssh/ssh_connection_parts.h"

namespace corvane {

using namespace connection_detail;

void SshConnection::begin_stop() {
    stopping_ = true;
    stop_deadline_ = Clock::now() + kStopLinger;
    // What is already on its way still goes out: a pump's last bytes first,
    // then every channel is closed, and the disconnect waits (briefly) for
    // the peer's closes, so that a jump host forwards the last bytes of the
    // route before it sees our disconnect.
    wait_events(0);
    service();
    run_completions();
    for (auto& [id, c] : channels_) {
        if (!c->peer_closed) close_channel(id, {});
    }
}

void SshConnection::say_goodbye() {
    if (disconnected_) return;
    release_if_closed(session_.get(), fd_);
    if (event_) ssh_event_remove_session(event_.get(), session_.get());
    event_.reset();
    disconnect_session(session_.get());  // also frees every channel of the session
    disconnected_ = true;
}

void SshConnection::end(std::string reason) {
    {
        std::lock_guard lock(mu_);
        if (end_reason_.empty()) end_reason_ = std::move(reason);
    }
    loop_done_ = true;
}

void SshConnection::teardown() {
    std::map<std::uint64_t, EndCallback> end_callbacks;
    {
        std::lock_guard lock(mu_);
        accepting_ = false;
        if (end_reason_.empty()) end_reason_ = kConnectionClosedText;
        end_callbacks.swap(end_callbacks_);
    }
    ended_ = true;
    run_jobs();  // posted before the door closed: they fail now
    const CoreError e = end_error();
    auto timer_jobs = timers_.take_all();
    timer_jobs.clear();
    for (auto& c : opening_) {
        defer([done = std::move(c->opened), e] { done(fail(e)); });
    }
    for (auto& c : adopted_) {
        const std::uint64_t id = c->id;
        channels_.emplace(id, std::move(c));
    }
    for (auto& [id, c] : channels_) {
        c->sink->on_end();
        if (c->awaiting) c->ops.push_front(std::move(*c->awaiting));
        for (auto& op : c->ops) {
            if (op.done) defer([done = std::move(op.done), e] { done(fail(e)); });
            if (op.answered) defer([done = std::move(op.answered), e] { done(fail(e)); });
        }
    }
    if (requests_) requests_->fail_all(e);
    // The session's teardown frees its channels; ours only held pointers.
    opening_.clear();
    abandoned_.clear();
    adopted_.clear();
    channels_.clear();
    acceptors_.clear();
    watches_.clear();
    if (event_ && session_) ssh_event_remove_session(event_.get(), session_.get());
    event_.reset();
    requests_.reset();
    if (session_ && !disconnected_) release_if_closed(session_.get(), fd_);
    session_.reset();  // disconnect and free before the descriptor closes
    fd_.reset();
    jump_.reset();
    run_completions();
    const std::string reason = end_reason();
    for (auto& [id, callback] : end_callbacks) callback(reason);
}

void SshConnection::disconnect(Done done, const std::string& description) {
    if (ended_ || disconnected_ || loop_done_) {
        if (done) defer([done = std::move(done), e = end_error()] { done(fail(e)); });
        return;
    }
    if (!description.empty()) {
        (void)ssh_session_set_disconnect_message(session_.get(), description.c_str());
    }
    say_goodbye();
    end("disconnected");
    if (done) defer([done = std::move(done)] { done({}); });
}

}  // namespace corvane
