#include "ssh/ssh_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include <libssh/server.h>  // ssh_send_keepalive, usable by clients too

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

// libssh writes to its descriptor with plain blocking sends once poll said
// it is writable; the timeout keeps a stalled peer from holding the owner
// thread (libssh takes the partial count and waits for the next POLLOUT).
constexpr timeval kSendTimeout{0, 100 * 1000};

// How long a released connection waits for its channels to close before
// it disconnects regardless.
constexpr auto kStopLinger = std::chrono::seconds(1);

std::mutex live_mu;
std::condition_variable live_cv;
std::size_t live_threads = 0;

int to_poll_ms(Clock::duration d) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 24 * 3600 * 1000));
}

}  // namespace

struct SshConnection::Op {
    enum class Kind { Write, Request, Close };
    Kind kind = Kind::Write;
    std::vector<std::uint8_t> bytes;
    std::size_t offset = 0;
    ChannelRequest request;
    Done done;
};

struct SshConnection::Channel {
    struct Held {
        enum class Kind { Data, Eof, Exit, Close };
        Kind kind;
        bool extended = false;
        std::uint32_t value = 0;  // byte count, or the exit status
    };

    SshConnection* conn = nullptr;
    std::uint64_t id = 0;
    ssh_channel ch = nullptr;
    ssh_channel_callbacks_struct callbacks{};
    std::shared_ptr<ChannelSink> sink;
    ChannelOpener opener;
    std::function<void(Result<std::uint64_t>)> opened;
    // While the sink has no room, messages wait in arrival order: data stays
    // in libssh's buffers (these entries remember the message boundaries),
    // the other messages wait here behind it.
    std::deque<Held> held;
    std::uint32_t held_len[2] = {0, 0};  // bytes of held data per stream
    std::deque<Op> ops;
    std::size_t queued = 0;
    bool peer_closed = false;
};

// --- libssh channel callbacks (owner thread, inside libssh calls) ---

int SshConnection::on_data_cb(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr,
                              void* user) {
    auto* c = static_cast<Channel*>(user);
    const int stream = is_stderr ? 1 : 0;
    if (c->held.empty() && c->sink->has_room()) {
        c->sink->on_data({static_cast<const std::uint8_t*>(data), len}, is_stderr != 0);
        return static_cast<int>(len);
    }
    // `len` counts everything libssh buffered for this stream.
    c->held.push_back({Channel::Held::Kind::Data, is_stderr != 0, len - c->held_len[stream]});
    c->held_len[stream] = len;
    return 0;
}

void SshConnection::on_eof_cb(ssh_session, ssh_channel, void* user) {
    auto* c = static_cast<Channel*>(user);
    if (c->held.empty()) {
        c->sink->on_eof();
    } else {
        c->held.push_back({Channel::Held::Kind::Eof});
    }
}

void SshConnection::on_exit_status_cb(ssh_session, ssh_channel, int status, void* user) {
    auto* c = static_cast<Channel*>(user);
    const auto value = static_cast<std::uint32_t>(status);
    if (c->held.empty()) {
        c->sink->on_exit_status(value);
    } else {
        c->held.push_back({Channel::Held::Kind::Exit, false, value});
    }
}

void SshConnection::on_close_cb(ssh_session, ssh_channel, void* user) {
    auto* c = static_cast<Channel*>(user);
    c->peer_closed = true;
    if (c->held.empty()) {
        c->sink->on_close();
    } else {
        c->held.push_back({Channel::Held::Kind::Close});
    }
}

// --- any thread ---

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
    {
        std::lock_guard lock(mu_);
        if (!accepting_) return false;
        jobs_.push_back(std::move(job));
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    return true;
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
    return end_reason_.empty() ? "connection closed" : end_reason_;
}

std::optional<bool> SshConnection::tcp_nodelay() const {
    return nodelay_;
}

CoreError SshConnection::end_error() const {
    return CoreError::ssh(end_reason());
}

// --- owner thread: set-up ---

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
    event_.reset(ssh_event_new());
    if (!event_ || ssh_event_add_session(event_.get(), s) != SSH_OK) {
        end("cannot poll the connection");
        return;
    }
    (void)::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &kSendTimeout, sizeof kSendTimeout);
    packets_seen_ = packets_.in_packets;
    last_rx_ = Clock::now();
    while (!loop_done_) {
        run_jobs();
        if (loop_done_) break;
        if (stop_requested_ && !stopping_) begin_stop();
        service();
        run_completions();
        if (stopping_ &&
            ((channels_.empty() && opening_.empty()) || Clock::now() >= stop_deadline_)) {
            say_goodbye();
            end("disconnected");
            break;
        }
        if (!ssh_is_connected(s) || (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0) {
            const char* why = ssh_get_error(s);
            end(why != nullptr && *why != '\0' ? why : "connection closed");
            break;
        }
        int timeout_ms = -1;
        if (!check_liveness(timeout_ms)) break;
        if (stopping_) {
            const int until = to_poll_ms(stop_deadline_ - Clock::now());
            timeout_ms = timeout_ms < 0 ? until : std::min(timeout_ms, until);
        }
        wait_events(timeout_ms);
    }
}

// --- owner thread: the loop's pieces ---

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

void SshConnection::run_jobs() {
    std::vector<Job> jobs;
    {
        std::lock_guard lock(mu_);
        jobs.swap(jobs_);
    }
    for (auto& job : jobs) job(*this);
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
        for (auto& [id, c] : channels_) {
            progress |= service_ops(*c);
            progress |= drain_held(*c);
        }
        reap_ended();
        if (!progress && packets_.in_packets == packets_before) break;
    }
}

bool SshConnection::service_opens() {
    bool progress = false;
    for (std::size_t i = 0; i < opening_.size();) {
        Channel& c = *opening_[i];
        const int rc = c.opener(c.ch);
        if (rc == SSH_AGAIN) {
            ++i;
            continue;
        }
        progress = true;
        std::unique_ptr<Channel> owned = std::move(opening_[i]);
        opening_.erase(opening_.begin() + static_cast<std::ptrdiff_t>(i));
        auto done = std::move(owned->opened);
        owned->opener = nullptr;
        if (rc == SSH_OK) {
            const std::uint64_t id = owned->id;
            channels_.emplace(id, std::move(owned));
            defer([done = std::move(done), id] { done(id); });
        } else {
            CoreError e = CoreError::ssh(ssh_get_error(session_.get()));
            ssh_remove_channel_callbacks(owned->ch, &owned->callbacks);
            ssh_channel_free(owned->ch);
            defer([done = std::move(done), e = std::move(e)] { done(fail(e)); });
        }
    }
    return progress;
}

bool SshConnection::service_ops(Channel& c) {
    bool progress = false;
    while (!c.ops.empty()) {
        Op& op = c.ops.front();
        Result<void> result;
        if (c.peer_closed) {
            // The peer has closed the channel: what is still queued is
            // handed to a connection that drops it.
        } else if (op.kind == Op::Kind::Write) {
            while (op.offset < op.bytes.size()) {
                const std::uint32_t window = ssh_channel_window_size(c.ch);
                if (window == 0) break;
                const std::size_t chunk =
                    std::min<std::size_t>({op.bytes.size() - op.offset, window, 1u << 20});
                const int n = ssh_channel_write(c.ch, op.bytes.data() + op.offset,
                                                static_cast<std::uint32_t>(chunk));
                if (n < 0) {
                    result = fail(CoreError::ssh(ssh_get_error(session_.get())));
                    break;
                }
                if (n == 0) break;
                op.offset += static_cast<std::size_t>(n);
                c.queued -= static_cast<std::size_t>(n);
                progress = true;
            }
            if (result && op.offset < op.bytes.size()) return progress;  // wait for window
        } else {
            const int rc = op.request(c.ch);
            if (rc == SSH_AGAIN) return progress;
            if (rc != SSH_OK) result = fail(CoreError::ssh(ssh_get_error(session_.get())));
        }
        c.queued -= op.bytes.size() - op.offset;
        if (op.done)
            defer([done = std::move(op.done), result = std::move(result)] { done(result); });
        c.ops.pop_front();
        progress = true;
    }
    return progress;
}

bool SshConnection::drain_held(Channel& c) {
    // Every read from libssh re-opens the channel's window once it falls
    // below half, however much is still buffered; draining a message at a
    // time would let the server refill the buffer without end. So once the
    // sink has room, everything held goes at once: what it may take beyond
    // its bound is at most the window.
    if (c.held.empty() || !c.sink->has_room()) return false;
    bool progress = false;
    while (!c.held.empty()) {
        const Channel::Held h = c.held.front();
        if (h.kind == Channel::Held::Kind::Data) {
            const int stream = h.extended ? 1 : 0;
            scratch_.resize(h.value);
            std::uint32_t got = 0;
            while (got < h.value) {
                const int n = ssh_channel_read_nonblocking(c.ch, scratch_.data() + got,
                                                           h.value - got, stream);
                if (n <= 0) break;
                got += static_cast<std::uint32_t>(n);
                // A read may handle packets and call on_data_cb, which sizes
                // the new message against what is still buffered.
                c.held_len[stream] -= static_cast<std::uint32_t>(n);
            }
            // A short read means libssh dropped the data (the channel was
            // closed on our side meanwhile); what was read still goes out.
            c.held_len[stream] -= h.value - got;
            c.held.pop_front();
            if (got > 0 || h.value == 0) c.sink->on_data({scratch_.data(), got}, h.extended);
        } else {
            c.held.pop_front();
            switch (h.kind) {
                case Channel::Held::Kind::Eof:
                    c.sink->on_eof();
                    break;
                case Channel::Held::Kind::Exit:
                    c.sink->on_exit_status(h.value);
                    break;
                case Channel::Held::Kind::Close:
                    c.sink->on_close();
                    break;
                case Channel::Held::Kind::Data:
                    break;
            }
        }
        progress = true;
    }
    return progress;
}

void SshConnection::reap_ended() {
    for (auto it = channels_.begin(); it != channels_.end();) {
        Channel& c = *it->second;
        if (!c.peer_closed || !c.held.empty()) {
            ++it;
            continue;
        }
        c.sink->on_end();
        for (auto& op : c.ops) {
            if (op.done) defer([done = std::move(op.done)] { done({}); });
        }
        ssh_remove_channel_callbacks(c.ch, &c.callbacks);
        ssh_channel_free(c.ch);  // answers the peer's close
        it = channels_.erase(it);
    }
}

bool SshConnection::check_liveness(int& timeout_ms) {
    const auto now = Clock::now();
    if (packets_.in_packets != packets_seen_) {
        packets_seen_ = packets_.in_packets;
        last_rx_ = now;
        probes_ = 0;
    }
    const auto silence = now - last_rx_;
    timeout_ms = -1;
    const auto limit = settings_.inactivity_timeout;
    if (limit.count() > 0) {
        if (silence >= limit) {
            end("inactivity timeout");
            return false;
        }
        timeout_ms = to_poll_ms(limit - silence);
    }
    const auto interval = settings_.keepalive_interval;
    if (interval.count() > 0) {
        auto due = interval * (probes_ + 1);
        if (silence >= due) {
            if (probes_ >= settings_.keepalive_max) {
                end("keepalive timeout: the server did not answer");
                return false;
            }
            // libssh keeps one global-request slot: the first call clears
            // the answer to the previous keepalive, the second sends anew
            // (a call while a request is pending sends nothing).
            ssh_send_keepalive(session_.get());
            ssh_send_keepalive(session_.get());
            ++probes_;
            due += interval;
        }
        const int until_due = to_poll_ms(due - silence);
        timeout_ms = timeout_ms < 0 ? until_due : std::min(timeout_ms, until_due);
    }
    return true;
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
        if (fds[1].revents != 0) ssh_event_dopoll(event_.get(), 0);
        for (std::size_t i = 0; i < polled.size(); ++i) {
            if (fds[i + 2].revents != 0) polled[i]->on_ready(fds[i + 2].revents);
        }
    }
    std::erase_if(watches_, [](const auto& w) { return w->finished(); });
}

void SshConnection::say_goodbye() {
    if (disconnected_) return;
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
    {
        std::lock_guard lock(mu_);
        accepting_ = false;
        if (end_reason_.empty()) end_reason_ = "connection closed";
    }
    ended_ = true;
    run_jobs();  // posted before the door closed: they fail now
    const CoreError e = end_error();
    for (auto& c : opening_) {
        defer([done = std::move(c->opened), e] { done(fail(e)); });
    }
    for (auto& [id, c] : channels_) {
        c->sink->on_end();
        for (auto& op : c->ops) {
            if (op.done) defer([done = std::move(op.done), e] { done(fail(e)); });
        }
    }
    // The session's teardown frees its channels; ours only held pointers.
    opening_.clear();
    channels_.clear();
    watches_.clear();
    if (event_ && session_) ssh_event_remove_session(event_.get(), session_.get());
    event_.reset();
    session_.reset();  // disconnect and free before the descriptor closes
    fd_.reset();
    jump_.reset();
    run_completions();
}

// --- owner thread: what jobs use ---

void SshConnection::open_channel(ChannelOpener opener, std::shared_ptr<ChannelSink> sink,
                                 std::function<void(Result<std::uint64_t>)> done) {
    if (ended_ || disconnected_ || loop_done_ || stopping_) {
        defer([done = std::move(done), e = end_error()] { done(fail(e)); });
        return;
    }
    ssh_channel ch = ssh_channel_new(session_.get());
    if (ch == nullptr) {
        defer([done = std::move(done), e = CoreError::ssh(ssh_get_error(session_.get()))] {
            done(fail(e));
        });
        return;
    }
    auto c = std::make_unique<Channel>();
    c->conn = this;
    c->id = ++next_channel_;
    c->ch = ch;
    c->sink = std::move(sink);
    c->opener = std::move(opener);
    c->opened = std::move(done);
    ssh_callbacks_init(&c->callbacks);
    c->callbacks.userdata = c.get();
    c->callbacks.channel_data_function = on_data_cb;
    c->callbacks.channel_eof_function = on_eof_cb;
    c->callbacks.channel_close_function = on_close_cb;
    c->callbacks.channel_exit_status_function = on_exit_status_cb;
    ssh_set_channel_callbacks(ch, &c->callbacks);
    opening_.push_back(std::move(c));
}

void SshConnection::enqueue(std::uint64_t channel, Op op) {
    if (ended_ || disconnected_ || loop_done_) {
        if (op.done) defer([done = std::move(op.done), e = end_error()] { done(fail(e)); });
        return;
    }
    const auto it = channels_.find(channel);
    if (it == channels_.end()) {
        // Closed by the peer and gone: the connection drops what comes.
        if (op.done) defer([done = std::move(op.done)] { done({}); });
        return;
    }
    it->second->queued += op.bytes.size();
    it->second->ops.push_back(std::move(op));
}

void SshConnection::write(std::uint64_t channel, std::vector<std::uint8_t> bytes, Done done) {
    Op op;
    op.kind = Op::Kind::Write;
    op.bytes = std::move(bytes);
    op.done = std::move(done);
    enqueue(channel, std::move(op));
}

void SshConnection::request(std::uint64_t channel, ChannelRequest request, Done done) {
    Op op;
    op.kind = Op::Kind::Request;
    op.request = std::move(request);
    op.done = std::move(done);
    enqueue(channel, std::move(op));
}

void SshConnection::close_channel(std::uint64_t channel, Done done) {
    Op op;
    op.kind = Op::Kind::Close;
    // Retried until libssh has sent both the end of file and the close.
    op.request = [](ssh_channel ch) { return ssh_channel_close(ch); };
    op.done = std::move(done);
    enqueue(channel, std::move(op));
}

std::size_t SshConnection::queued_bytes(std::uint64_t channel) const {
    const auto it = channels_.find(channel);
    return it == channels_.end() ? 0 : it->second->queued;
}

void SshConnection::add_watch(std::shared_ptr<FdWatch> watch) {
    if (ended_ || loop_done_) return;
    watches_.push_back(std::move(watch));
}

void SshConnection::disconnect(Done done) {
    if (ended_ || disconnected_ || loop_done_) {
        defer([done = std::move(done), e = end_error()] { done(fail(e)); });
        return;
    }
    say_goodbye();
    end("disconnected");
    defer([done = std::move(done)] { done({}); });
}

// --- SshClient ---

SshClient::SshClient(std::shared_ptr<SshConnection> connection)
    : connection_(std::move(connection)) {}

SshClient::~SshClient() {
    connection_->request_stop();
}

bool SshClient::post(SshConnection::Job job) const {
    return connection_->post(std::move(job));
}

void SshClient::open_channel(ChannelOpener opener, std::shared_ptr<ChannelSink> sink,
                             std::function<void(Result<ChannelRef>)> done) {
    auto self = shared_from_this();
    const bool posted = connection_->post([self, opener = std::move(opener), sink = std::move(sink),
                                           done](SshConnection& c) mutable {
        c.open_channel(std::move(opener), std::move(sink), [self, done](Result<std::uint64_t> id) {
            if (!id) return done(fail(id.error()));
            done(ChannelRef(self, *id));
        });
    });
    if (!posted) done(fail(CoreError::ssh(connection_->end_reason())));
}

void SshClient::disconnect(Done done) {
    const bool posted = connection_->post([done](SshConnection& c) { c.disconnect(done); });
    if (!posted && done) done(fail(CoreError::ssh(connection_->end_reason())));
}

// --- ChannelRef ---

void ChannelRef::post_or_fail(std::function<void(SshConnection&)> job, const Done& done) const {
    if (!client_->post(std::move(job)) && done) {
        done(fail(CoreError::ssh(client_->end_reason())));
    }
}

void ChannelRef::write(std::vector<std::uint8_t> bytes, Done done) const {
    post_or_fail([id = id_, bytes = std::move(bytes), done](
                     SshConnection& c) mutable { c.write(id, std::move(bytes), std::move(done)); },
                 done);
}

void ChannelRef::request(ChannelRequest request, Done done) const {
    post_or_fail(
        [id = id_, request = std::move(request), done](SshConnection& c) mutable {
            c.request(id, std::move(request), std::move(done));
        },
        done);
}

void ChannelRef::send_eof(Done done) const {
    request([](ssh_channel ch) { return ssh_channel_send_eof(ch); }, std::move(done));
}

void ChannelRef::close(Done done) const {
    post_or_fail(
        [id = id_, done](SshConnection& c) mutable { c.close_channel(id, std::move(done)); }, done);
}

void ChannelRef::resume() const {
    (void)client_->post([](SshConnection&) {});
}

std::function<void()> ChannelRef::waker() const {
    return [weak = std::weak_ptr<SshConnection>(client_->connection())] {
        if (auto c = weak.lock()) (void)c->post([](SshConnection&) {});
    };
}

}  // namespace corvane
