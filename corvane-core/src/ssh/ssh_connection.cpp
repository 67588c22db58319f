// The connection's thread and its loop. Any thread may start a connection,
// post jobs, set and cancel timers and register end callbacks (those
// functions take the connection's mutex and wake the loop); everything else
// here runs on the owner thread: set-up, the loop, its timers, the liveness
// checks and the wait in poll. Channel I/O is in ssh_channel_io.cpp,
// server-opened channels in ssh_server_channels.cpp, the end in
// ssh_connection_end.cpp.

#include "ssh/ssh_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>

#include <libssh/server.h>  // ssh_set_message_callback, usable by clients too

#include "ssh/libssh_error.h"
#include "ssh/ssh_connection_parts.h"

namespace corvane {

namespace {

std::mutex live_mu;
std::condition_variable live_cv;
std::size_t live_threads = 0;

}  // namespace

using namespace connection_detail;

SshConnection::SshConnection(ClientSettings settings)
    : settings_(settings), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SshConnection::~SshConnection() = default;

void SshConnection::start(std::function<void(SshConnection&)> body) {
    {
        std::lock_guard lock(live_mu);
        ++live_threads;
    }
    std::thread([self = shared_from_this(), body = std::move(body)]() mutable {
        self->owner_.store(std::this_thread::get_id());
        body(*self);
        body = nullptr;  // the attempt's target and callbacks go now
        if (self->session_) self->loop();
        self->teardown();
        self.reset();
        std::lock_guard lock(live_mu);
        --live_threads;
        live_cv.notify_all();
    }).detach();
}

bool wait_for_connections_to_end(std::chrono::milliseconds limit) {
    std::unique_lock lock(live_mu);
    return live_cv.wait_for(lock, limit, [] { return live_threads == 0; });
}

bool SshConnection::post(Job job) {
    bool wake = false;
    {
        std::lock_guard lock(mu_);
        if (!accepting_) return false;
        // Jobs already waiting have woken the loop; the owner thread looks
        // for jobs before it sleeps. A transfer posts a request per chunk.
        wake = jobs_.empty() && !on_owner_thread();
        jobs_.push_back(std::move(job));
    }
    if (!wake) return true;
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    return true;
}

bool SshConnection::jobs_waiting() const {
    std::lock_guard lock(mu_);
    return !jobs_.empty();
}

void SshConnection::request_stop() {
    stop_requested_ = true;
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
}

bool SshConnection::on_owner_thread() const {
    return owner_.load() == std::this_thread::get_id();
}

std::string SshConnection::end_reason() const {
    std::lock_guard lock(mu_);
    return end_reason_.empty() ? kConnectionClosedText : end_reason_;
}

std::optional<bool> SshConnection::tcp_nodelay() const {
    return nodelay_;
}

CoreError SshConnection::end_error() const {
    return CoreError::ssh(end_reason());
}

TimerId SshConnection::schedule_at(Clock::time_point deadline, std::function<void()> job) {
    TimerId id = 0;
    {
        // Under the lock that closes the door, so no timer is added after
        // the teardown has dropped them.
        std::lock_guard lock(mu_);
        if (!accepting_) return 0;
        id = timers_.add(deadline, std::move(job));
    }
    // The owner thread looks at its timers before it next waits.
    if (on_owner_thread()) return id;
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    return id;
}

bool SshConnection::cancel_timer(TimerId id) {
    return timers_.cancel(id);
}

std::uint64_t SshConnection::add_end_callback(EndCallback callback) {
    std::unique_lock lock(mu_);
    if (accepting_) {
        const std::uint64_t id = ++next_end_callback_;
        end_callbacks_.emplace(id, std::move(callback));
        return id;
    }
    const std::string reason = end_reason_.empty() ? kConnectionClosedText : end_reason_;
    lock.unlock();
    callback(reason);
    return 0;
}

void SshConnection::remove_end_callback(std::uint64_t id) {
    EndCallback gone;  // destroyed after the lock is released
    std::lock_guard lock(mu_);
    const auto it = end_callbacks_.find(id);
    if (it == end_callbacks_.end()) return;
    gone = std::move(it->second);
    end_callbacks_.erase(it);
}

void SshConnection::adopt(SshSessionPtr session, UniqueFd fd, bool tcp,
                          std::shared_ptr<SshClient> jump) {
    session_ = std::move(session);
    fd_ = std::move(fd);
    jump_ = std::move(jump);
    if (tcp) {
        int on = 0;
        socklen_t len = sizeof on;
        if (::getsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0) nodelay_ = on != 0;
    }
}

void SshConnection::loop() {
    ssh_session s = session_.get();
    ssh_set_blocking(s, 0);
    ssh_set_counters(s, &socket_bytes_, &packets_);
    ssh_set_message_callback(s, on_message_cb, this);
    requests_.emplace(s);
    event_.reset(ssh_event_new());
    if (!event_ || ssh_event_add_session(event_.get(), s) != SSH_OK) {
        end("cannot poll the connection");
        return;
    }
    (void)::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &kSendTimeout, sizeof kSendTimeout);
    packets_seen_ = packets_.in_packets;
    last_rx_ = Clock::now();
    arm_liveness();
    while (!loop_done_) {
        run_jobs();
        if (loop_done_) break;
        if (stop_requested_ && !stopping_) begin_stop();
        expire_waits();
        service();
        const bool timers_ran = run_timers();
        run_completions();
        if (loop_done_) break;
        if (stopping_ &&
            ((channels_.empty() && opening_.empty()) || Clock::now() >= stop_deadline_)) {
            say_goodbye();
            end("disconnected");
            break;
        }
        if (session_ended(s)) {
            end(kConnectionClosedText);
            break;
        }
        note_traffic();
        // A timer's job, or a job posted from this thread, may have queued
        // work: look at the descriptors, but do not sleep before it is done.
        wait_events(timers_ran || jobs_waiting() ? 0 : poll_timeout());
    }
}

void SshConnection::run_jobs() {
    std::vector<Job> jobs;
    {
        std::lock_guard lock(mu_);
        jobs.swap(jobs_);
    }
    for (auto& job : jobs) job(*this);
}

bool SshConnection::run_timers() {
    auto due = timers_.take_due(Clock::now());
    for (auto& job : due) {
        if (loop_done_) break;
        job();
    }
    return !due.empty();
}

int SshConnection::poll_timeout() const {
    std::optional<Clock::time_point> next = timers_.next_due();
    const auto sooner = [&next](Clock::time_point t) {
        if (!next || t < *next) next = t;
    };
    if (stopping_) sooner(stop_deadline_);
    for (const auto& c : opening_) sooner(c->open_by);
    if (requests_) {
        if (const auto due = requests_->next_deadline()) sooner(*due);
    }
    if (!next) return -1;
    return to_poll_ms(*next - Clock::now());
}

void SshConnection::defer(std::function<void()> completion) {
    completions_.push_back(std::move(completion));
}

void SshConnection::run_completions() {
    while (!completions_.empty()) {
        auto batch = std::move(completions_);
        completions_.clear();
        for (auto& c : batch) c();
    }
}

void SshConnection::service() {
    // Any libssh call may handle packets and so change a channel checked
    // earlier in the same pass: go round again until a pass neither makes
    // progress nor sees a packet.
    for (int pass = 0; pass < 16; ++pass) {
        const auto packets_before = packets_.in_packets;
        bool progress = service_opens();
        service_abandoned();
        if (requests_) progress |= requests_->service();
        for (auto& [id, c] : channels_) {
            progress |= service_ops(*c);
            progress |= drain_held(*c);
        }
        for (auto& c : adopted_) {
            const std::uint64_t id = c->id;
            channels_.emplace(id, std::move(c));
            progress = true;
        }
        adopted_.clear();
        reap_ended();
        if (!progress && packets_.in_packets == packets_before) break;
    }
    // What the sinks took since the last pass (here, and while waiting).
    for (auto& [id, c] : channels_) c->sink->on_flush();
}

void SshConnection::note_traffic() {
    if (packets_.in_packets != packets_seen_) {
        packets_seen_ = packets_.in_packets;
        last_rx_ = Clock::now();
        probes_ = 0;
    }
}

// Each probe is given a whole interval to be answered, counted from when it
// went out: after this thread was held up, the probes it could not send in
// time do not count as unanswered all at once.
Clock::time_point SshConnection::next_probe() const {
    return (probes_ == 0 ? last_rx_ : last_probe_) + settings_.keepalive_interval;
}

void SshConnection::arm_liveness() {
    std::optional<Clock::time_point> due;
    if (settings_.inactivity_timeout.count() > 0) due = last_rx_ + settings_.inactivity_timeout;
    if (settings_.keepalive_interval.count() > 0) {
        const auto probe = next_probe();
        due = due ? std::min(*due, probe) : probe;
    }
    if (due) liveness_timer_ = timers_.add(*due, [this] { check_liveness(); });
}

bool SshConnection::unread_input() const {
    pollfd p{ssh_get_fd(session_.get()), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && p.revents != 0;
}

// Liveness is judged by libssh's inbound packet counter: whatever arrives
// shows the server is there, the answer to a keepalive among it.
void SshConnection::check_liveness() {
    note_traffic();
    const auto now = Clock::now();
    const auto limit = settings_.inactivity_timeout;
    const bool silent = limit.count() > 0 && now - last_rx_ >= limit;
    const bool probe_due = settings_.keepalive_interval.count() > 0 && now >= next_probe();
    // What the server sent while this thread was held up still waits on the
    // socket: the loop reads it once before the silence is judged.
    if ((silent || probe_due) && !liveness_reread_ && unread_input()) {
        liveness_reread_ = true;
        liveness_timer_ = timers_.add(now, [this] { check_liveness(); });
        return;
    }
    liveness_reread_ = false;
    if (silent) return end("inactivity timeout");
    if (probe_due) {
        if (probes_ >= settings_.keepalive_max) {
            return end("keepalive timeout: the server did not answer");
        }
        // With libssh's one request slot taken, this probe is not sent;
        // it counts all the same, and the answer awaited is traffic too.
        requests_->send_keepalive();
        ++probes_;
        last_probe_ = now;
    }
    arm_liveness();
}

void SshConnection::wait_events(int timeout_ms) {
    ssh_session s = session_.get();
    std::vector<pollfd> fds;
    std::vector<FdWatch*> polled;
    short session_events = POLLIN;
    if (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) session_events |= POLLOUT;
    fds.push_back({wake_.get(), POLLIN, 0});
    fds.push_back({ssh_get_fd(s), session_events, 0});
    for (const auto& w : watches_) {
        if (w->finished()) continue;
        const short ev = w->events();
        if (ev == 0) continue;
        fds.push_back({w->fd(), ev, 0});
        polled.push_back(w.get());
    }
    const int n = ::poll(fds.data(), fds.size(), timeout_ms);
    if (n > 0) {
        if (fds[0].revents != 0) {
            std::uint64_t count = 0;
            (void)!::read(wake_.get(), &count, sizeof count);
        }
        if (fds[1].revents != 0) read_session();
        for (std::size_t i = 0; i < polled.size(); ++i) {
            if (fds[i + 2].revents != 0) polled[i]->on_ready(fds[i + 2].revents);
        }
    }
    std::erase_if(watches_, [](const auto& w) { return w->finished(); });
}

void SshConnection::read_session() {
    for (int i = 0; i < kReadsPerWake; ++i) {
        const auto before = socket_bytes_.in_bytes;
        ssh_event_dopoll(event_.get(), 0);
        if (socket_bytes_.in_bytes - before < kLibsshRead) break;
    }
}

void SshConnection::add_watch(std::shared_ptr<FdWatch> watch) {
    if (ended_ || loop_done_) return;
    if (std::find(watches_.begin(), watches_.end(), watch) != watches_.end()) return;
    watches_.push_back(std::move(watch));
}

}  // namespace corvane
