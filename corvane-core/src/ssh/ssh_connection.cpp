#include "ssh/ssh_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>

#include <libssh/server.h>  // the ssh_message accessors, usable by clients too

#include "ssh/libssh_error.h"
#include "ssh/stream_window.h"
#include "ssh/tcp_connect.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

// libssh writes to its descriptor with plain blocking sends once poll said
// it is writable; the timeout keeps a stalled peer from holding the owner
// thread in a send (libssh takes the partial count and waits for the next
// POLLOUT).
constexpr timeval kSendTimeout{0, 100 * 1000};

// How long a released connection waits for its channels to close before
// it disconnects regardless.
constexpr auto kStopLinger = std::chrono::seconds(1);

// libssh's own channel window; a stream channel's is at least this.
constexpr std::uint32_t kLibsshWindow = 1280000;

// A stream's window grows back each time this much has been read: each
// growth also wakes a server that sends a packet per turn of its loop.
constexpr std::uint32_t kGrowthStep = 256u << 10;

// libssh reads its socket 4 KiB at a time; one wake-up reads on while bytes
// keep coming, up to this many reads, before the loop turns to its other
// work. A shorter read found the socket empty: asking again would cost a
// poll for nothing.
constexpr int kReadsPerWake = 64;
constexpr std::uint64_t kLibsshRead = 4096;

std::mutex live_mu;
std::condition_variable live_cv;
std::size_t live_threads = 0;

int to_poll_ms(Clock::duration d) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 24 * 3600 * 1000));
}

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A refusal is the server's answer; other failures are the connection's.
Result<Answer> answer_of(ssh_session s, int rc) {
    if (rc == SSH_OK) return Answer::Accepted;
    if (!session_ended(s) && ssh_get_error_code(s) == SSH_REQUEST_DENIED) return Answer::Refused;
    return fail(connection_failure(s));
}

int send_request(ssh_channel ch, const ChannelRequest& request) {
    // libssh takes ints for the terminal's size and sends them as the
    // protocol's 32-bit unsigned values, so every count arrives unchanged.
    return std::visit(
        Overloaded{
            [ch](const PtyRequest& r) {
                // libssh 0.10 sends no terminal modes: the mode string is
                // the end marker.
                return ssh_channel_request_pty_size(ch, r.term.c_str(), static_cast<int>(r.columns),
                                                    static_cast<int>(r.rows));
            },
            [ch](const ShellRequest&) { return ssh_channel_request_shell(ch); },
            [ch](const ExecRequest& r) { return ssh_channel_request_exec(ch, r.command.c_str()); },
            [ch](const SubsystemRequest& r) {
                return ssh_channel_request_subsystem(ch, r.name.c_str());
            },
            [ch](const WindowChange& r) {
                return ssh_channel_change_pty_size(ch, static_cast<int>(r.columns),
                                                   static_cast<int>(r.rows));
            },
        },
        request);
}

int send_open(ssh_channel ch, const ChannelKind& kind) {
    return std::visit(Overloaded{
                          [ch](const SessionChannel&) { return ssh_channel_open_session(ch); },
                          [ch](const DirectTcpip& d) {
                              return ssh_channel_open_forward(ch, d.host.c_str(), d.port,
                                                              d.originator_address.c_str(),
                                                              d.originator_port);
                          },
                      },
                      kind);
}

std::string text_or_empty(const char* s) {
    return s != nullptr ? s : "";
}

CoreError no_answer() {
    return CoreError::ssh(kServerTimeoutText);
}

}  // namespace

struct SshConnection::Op {
    enum class Kind { Write, Request, Eof, Close };
    Kind kind = Kind::Write;
    std::vector<std::uint8_t> bytes;
    std::size_t offset = 0;
    std::optional<ChannelRequest> request;
    Done done;
    AnswerDone answered;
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
    // 0: a message channel; else a stream channel's window.
    std::uint32_t window = 0;
    // A stream's bytes read since its window last grew (the window as
    // granted then less these is what the peer may still send).
    std::uint32_t read_since_growth = 0;
    std::optional<ChannelKind> kind;  // while opening
    std::function<void(Result<std::uint64_t>)> opened;
    Clock::time_point open_by;       // an open not confirmed by then fails
    Clock::time_point asked;         // when the open, or the request awaited, went out
    std::uint32_t asked_window = 0;  // what the options asked for
    // While the sink has no room (a stream channel: always until the loop
    // drains), messages wait in arrival order: data stays in libssh's
    // buffers (these entries remember the message boundaries), the other
    // messages wait here behind it.
    std::deque<Held> held;
    std::uint32_t held_len[2] = {0, 0};  // bytes of held data per stream
    std::deque<Op> ops;
    std::size_t queued = 0;
    // A request on the wire whose answer is not in yet.
    std::optional<Op> awaiting;
    bool peer_closed = false;
    // Our close went out: nothing more is sent on the channel (RFC 4254
    // 5.3; some servers end the whole connection for a message to a
    // channel they have closed), and nothing more is read from it.
    bool close_sent = false;
};

struct SshConnection::Acceptor {
    std::string address;
    std::uint16_t port = 0;  // the bound port once answered
    bool answered = false;
    ChannelOptions options;
    ChannelAcceptor accept;
};

// --- libssh callbacks (owner thread, inside libssh calls) ---

int SshConnection::on_data_cb(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr,
                              void* user) {
    auto* c = static_cast<Channel*>(user);
    // Consuming it would let libssh grow the window after our close; it
    // goes with the channel.
    if (c->close_sent) return 0;
    const int stream = is_stderr ? 1 : 0;
    if (c->window == 0 && c->held.empty() && c->sink->has_room()) {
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

// Every message libssh leaves to the application: channels the server opens
// and channel requests it does not know. 1 lets libssh give its default
// answer (a channel open is refused "administratively prohibited", a
// request that wants an answer gets a failure).
int SshConnection::on_message_cb(ssh_session, ssh_message message, void* user) {
    auto* self = static_cast<SshConnection*>(user);
    const int type = ssh_message_type(message);
    if (type == SSH_REQUEST_CHANNEL_OPEN &&
        ssh_message_subtype(message) == SSH_CHANNEL_FORWARDED_TCPIP) {
        return self->adopt_forwarded(message);
    }
    // A request for a channel we have closed is dropped unanswered: an
    // answer would be a message on a closed channel.
    if (type == SSH_REQUEST_CHANNEL &&
        self->closed_by_us(ssh_message_channel_request_channel(message)))
        return 0;
    return 1;
}

bool SshConnection::closed_by_us(ssh_channel ch) const {
    for (const auto& [id, c] : channels_) {
        if (c->ch == ch) return c->close_sent;
    }
    return false;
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

std::unique_ptr<SshConnection::Channel> SshConnection::make_channel(
    ssh_channel ch, std::shared_ptr<ChannelSink> sink, ChannelOptions options) {
    auto c = std::make_unique<Channel>();
    c->conn = this;
    c->id = ++next_channel_;
    c->ch = ch;
    c->sink = std::move(sink);
    if (options.receive_window > 0) {
        // One byte less than asked: libssh keeps a stream's buffered bytes
        // in one block of the next power of two above their count, which
        // for a window of exactly 2^n would be twice the window.
        c->window = std::clamp(options.receive_window, kLibsshWindow + 1, kMaxReceiveWindow) - 1;
        c->asked_window = c->window;
        c->read_since_growth = c->window;  // libssh's first window is small: grow at once
    }
    ssh_callbacks_init(&c->callbacks);
    c->callbacks.userdata = c.get();
    c->callbacks.channel_data_function = on_data_cb;
    c->callbacks.channel_eof_function = on_eof_cb;
    c->callbacks.channel_close_function = on_close_cb;
    c->callbacks.channel_exit_status_function = on_exit_status_cb;
    ssh_set_channel_callbacks(ch, &c->callbacks);
    return c;
}

void SshConnection::note_answer(Channel& c, Clock::time_point asked) {
    const auto answered_in = Clock::now() - asked;
    if (!round_trip_ || answered_in < *round_trip_) round_trip_ = answered_in;
    fit_window(c);
}

void SshConnection::fit_window(Channel& c) const {
    if (c.window != 0 && round_trip_) c.window = stream_window(c.asked_window, *round_trip_);
}

bool SshConnection::service_opens() {
    bool progress = false;
    for (std::size_t i = 0; i < opening_.size();) {
        Channel& c = *opening_[i];
        const int rc = send_open(c.ch, *c.kind);
        if (rc == SSH_AGAIN) {
            ++i;
            continue;
        }
        progress = true;
        std::unique_ptr<Channel> owned = std::move(opening_[i]);
        opening_.erase(opening_.begin() + static_cast<std::ptrdiff_t>(i));
        auto done = std::move(owned->opened);
        owned->kind.reset();
        if (rc == SSH_OK) {
            note_answer(*owned, owned->asked);
            const std::uint64_t id = owned->id;
            owned->sink->on_open(*this, id);
            channels_.emplace(id, std::move(owned));
            defer([done = std::move(done), id] { done(id); });
        } else {
            CoreError e = connection_failure(session_.get());
            ssh_remove_channel_callbacks(owned->ch, &owned->callbacks);
            ssh_channel_free(owned->ch);
            defer([done = std::move(done), e = std::move(e)] { done(fail(e)); });
        }
    }
    return progress;
}

// The server answers a channel open or a session-level request within the
// connect limit, or the request fails.
SshConnection::Clock::time_point SshConnection::answer_deadline() const {
    if (settings_.connect_timeout.count() <= 0) return Clock::time_point::max();
    return Clock::now() + settings_.connect_timeout;
}

// An open the server left unanswered past its limit fails and lets go of
// its sink; the channel stays with libssh until the server answers, and one
// it confirms late is closed unused.
void SshConnection::expire_waits() {
    const auto now = Clock::now();
    for (std::size_t i = 0; i < opening_.size();) {
        if (opening_[i]->open_by > now) {
            ++i;
            continue;
        }
        std::unique_ptr<Channel> late = std::move(opening_[i]);
        opening_.erase(opening_.begin() + static_cast<std::ptrdiff_t>(i));
        ssh_remove_channel_callbacks(late->ch, &late->callbacks);
        defer([done = std::move(late->opened)] { done(fail(no_answer())); });
        late->sink.reset();
        abandoned_.push_back(std::move(late));
    }
    if (requests_) requests_->expire(now, no_answer());
}

void SshConnection::service_abandoned() {
    for (std::size_t i = 0; i < abandoned_.size();) {
        Channel& c = *abandoned_[i];
        if (send_open(c.ch, *c.kind) == SSH_AGAIN) {
            ++i;
            continue;
        }
        // Confirmed: closed unused (libssh frees it at the server's close);
        // refused: freed at once.
        ssh_channel_free(c.ch);
        abandoned_.erase(abandoned_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

bool SshConnection::run_request(Channel& c, Op& op) {
    const int rc = send_request(c.ch, *op.request);
    if (rc == SSH_AGAIN) return false;
    Result<Answer> answer = answer_of(session_.get(), rc);
    // A window change asks for no answer: it tells nothing of the round trip.
    if (answer && !std::holds_alternative<WindowChange>(*op.request)) note_answer(c, c.asked);
    if (op.answered) {
        defer([done = std::move(op.answered), answer = std::move(answer)] { done(answer); });
    }
    return true;
}

bool SshConnection::service_ops(Channel& c) {
    bool progress = false;
    if (c.awaiting && !c.peer_closed && run_request(c, *c.awaiting)) {
        c.awaiting.reset();
        progress = true;
    }
    while (!c.ops.empty()) {
        Op& op = c.ops.front();
        Result<void> result;
        if (c.peer_closed || (c.close_sent && op.kind != Op::Kind::Close)) {
            // Either side has closed the channel: what is still queued is
            // dropped, as a connection would drop it (libssh itself would
            // send a request or an end of file regardless).
        } else if (op.kind == Op::Kind::Write) {
            while (op.offset < op.bytes.size()) {
                const std::uint32_t window = ssh_channel_window_size(c.ch);
                if (window == 0) break;
                const std::size_t chunk =
                    std::min<std::size_t>({op.bytes.size() - op.offset, window, 1u << 20});
                const int n = ssh_channel_write(c.ch, op.bytes.data() + op.offset,
                                                static_cast<std::uint32_t>(chunk));
                if (n < 0) {
                    result = fail(connection_failure(session_.get()));
                    break;
                }
                if (n == 0) break;
                op.offset += static_cast<std::size_t>(n);
                c.queued -= static_cast<std::size_t>(n);
                progress = true;
            }
            if (result && op.offset < op.bytes.size()) return progress;  // wait for window
        } else if (op.kind == Op::Kind::Request) {
            // One request on the wire at a time: libssh keeps one answer
            // slot per channel. Writes behind it need not wait.
            if (c.awaiting) return progress;
            c.asked = Clock::now();
            if (!run_request(c, op)) {
                c.awaiting = std::move(op);
                c.ops.pop_front();
                progress = true;
                continue;
            }
            c.ops.pop_front();
            progress = true;
            continue;
        } else {
            if (op.kind == Op::Kind::Close && c.awaiting) return progress;
            const bool closing = op.kind == Op::Kind::Close;
            const int rc = closing ? ssh_channel_close(c.ch) : ssh_channel_send_eof(c.ch);
            // From the moment libssh has queued the close (its end of file
            // may hold it back a round).
            if (closing && !c.close_sent && ssh_channel_is_closed(c.ch)) forget_unread(c);
            // Repeated until libssh has sent it all (a close once queued
            // is not sent again).
            if (rc == SSH_AGAIN) return progress;
            if (rc != SSH_OK) result = fail(connection_failure(session_.get()));
        }
        c.queued -= op.bytes.size() - op.offset;
        if (op.done) {
            defer([done = std::move(op.done), result = std::move(result)] { done(result); });
        }
        if (op.answered) defer([done = std::move(op.answered)] { done(Answer::Accepted); });
        c.ops.pop_front();
        progress = true;
    }
    return progress;
}

void SshConnection::forget_unread(Channel& c) {
    // Data the peer sent before our close and we have not read goes with
    // the channel: reading it now could make libssh grow the window, a
    // message after our close. What else was held still reaches the sink.
    c.close_sent = true;
    std::erase_if(c.held,
                  [](const Channel::Held& h) { return h.kind == Channel::Held::Kind::Data; });
    c.held_len[0] = c.held_len[1] = 0;
}

bool SshConnection::drain_held(Channel& c) {
    if (c.window != 0) return drain_stream(c);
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

bool SshConnection::drain_stream(Channel& c) {
    // A stream channel reads only here, and like a message channel it takes
    // everything held at once. libssh grows a window only inside a read
    // that asks for more than it holds, so once half the window has been
    // read the read that empties a stream asks for its bytes plus the whole
    // window: the window then stands at its size again, with nothing
    // buffered. Not sooner, as OpenSSH's client: each growth is a packet
    // of its own, and one per drain cost more than the data's own reading
    // on a long round trip. No read here should handle
    // packets (each finds its bytes buffered); should one, the byte count
    // kept per stream stays exact for the messages it adds.
    if (c.held.empty() || !c.sink->has_room()) return false;
    scratch_.resize(kStreamPiece);
    while (!c.held.empty()) {
        const Channel::Held h = c.held.front();
        c.held.pop_front();
        if (h.kind != Channel::Held::Kind::Data) {
            if (h.kind == Channel::Held::Kind::Eof) c.sink->on_eof();
            if (h.kind == Channel::Held::Kind::Exit) c.sink->on_exit_status(h.value);
            if (h.kind == Channel::Held::Kind::Close) c.sink->on_close();
            continue;
        }
        std::uint32_t want = h.value;
        while (!c.held.empty() && c.held.front().kind == Channel::Held::Kind::Data &&
               c.held.front().extended == h.extended) {
            want += c.held.front().value;
            c.held.pop_front();
        }
        const int stream = h.extended ? 1 : 0;
        std::uint32_t& buffered = c.held_len[stream];  // what libssh holds, kept exact
        while (want > 0) {
            const auto piece =
                static_cast<std::uint32_t>(std::min<std::size_t>(want, kStreamPiece));
            std::uint32_t count = piece;
            // The last piece carries the window's growth; libssh copies
            // what it holds up to `count`, so check that it is this piece.
            // Once the peer has closed, the window stays as it is.
            const bool grow = !c.peer_closed && piece == buffered &&
                              c.read_since_growth + piece >= kGrowthStep &&
                              ssh_channel_poll(c.ch, stream) == static_cast<int>(piece);
            if (grow) count = piece + c.window;
            const int n = ssh_channel_read_timeout(c.ch, scratch_.data(), count, stream, 0);
            if (n <= 0) {
                buffered = 0;  // libssh dropped it (the channel was closed on our side)
                break;
            }
            const auto got = static_cast<std::uint32_t>(n);
            c.read_since_growth = grow ? 0 : c.read_since_growth + got;
            buffered -= std::min(buffered, got);
            want -= std::min(want, got);
            c.sink->on_data({scratch_.data(), got}, h.extended);
        }
    }
    return true;
}

void SshConnection::reap_ended() {
    for (auto it = channels_.begin(); it != channels_.end();) {
        Channel& c = *it->second;
        if (!c.peer_closed || !c.held.empty()) {
            ++it;
            continue;
        }
        c.sink->on_end();
        if (c.awaiting) c.ops.push_front(std::move(*c.awaiting));
        for (auto& op : c.ops) {
            if (op.done) defer([done = std::move(op.done)] { done({}); });
            if (op.answered) defer([done = std::move(op.answered)] { done(Answer::Accepted); });
        }
        ssh_remove_channel_callbacks(c.ch, &c.callbacks);
        ssh_channel_free(c.ch);  // answers the peer's close
        it = channels_.erase(it);
    }
}

// --- owner thread: server-opened channels ---

SshConnection::Acceptor* SshConnection::acceptor_for(const ForwardedChannel& offer) {
    // Only a forward the server has granted, named exactly: the address as
    // we asked for it and the port it bound. Anything else would let the
    // server reach a forward's target with channels nobody asked for.
    for (auto& a : acceptors_) {
        if (a->answered && a->port == offer.bound_port && a->address == offer.bound_address)
            return a.get();
    }
    return nullptr;
}

int SshConnection::adopt_forwarded(ssh_message message) {
    if (stopping_ || loop_done_) return 1;
    ForwardedChannel offer;
    offer.bound_address = text_or_empty(ssh_message_channel_request_open_destination(message));
    offer.bound_port =
        static_cast<std::uint16_t>(ssh_message_channel_request_open_destination_port(message));
    offer.originator_address = text_or_empty(ssh_message_channel_request_open_originator(message));
    offer.originator_port =
        static_cast<std::uint16_t>(ssh_message_channel_request_open_originator_port(message));
    Acceptor* a = acceptor_for(offer);
    if (a == nullptr) return 1;
    std::shared_ptr<ChannelSink> sink = a->accept(offer);
    if (!sink) return 1;
    // libssh frees the channel itself when the confirmation cannot be sent.
    ssh_channel ch = ssh_message_channel_request_open_reply_accept(message);
    if (ch == nullptr) return 0;
    auto c = make_channel(ch, std::move(sink), a->options);
    fit_window(*c);
    c->sink->on_open(*this, c->id);
    adopted_.push_back(std::move(c));
    return 0;
}

void SshConnection::request_forward(std::string address, std::uint16_t port, ChannelOptions options,
                                    ChannelAcceptor acceptor,
                                    std::function<void(Result<ForwardAnswer>)> done) {
    if (ended_ || disconnected_ || loop_done_ || stopping_ || !requests_) {
        if (done) defer([done = std::move(done), e = end_error()] { done(fail(e)); });
        return;
    }
    Acceptor* raw = nullptr;
    if (acceptor) {
        auto a = std::make_unique<Acceptor>();
        a->address = address;
        a->port = port;
        a->options = options;
        a->accept = std::move(acceptor);
        raw = a.get();
        acceptors_.push_back(std::move(a));
    }
    requests_->listen(std::move(address), port, answer_deadline(),
                      [this, raw, done = std::move(done)](Result<ForwardAnswer> r) mutable {
                          if (raw == nullptr) {
                              // No acceptor: nothing to register.
                          } else if (r && r->answer == Answer::Accepted) {
                              raw->answered = true;
                              raw->port = r->bound_port;
                          } else {
                              std::erase_if(acceptors_,
                                            [raw](const auto& x) { return x.get() == raw; });
                          }
                          if (done) defer([done = std::move(done), r = std::move(r)] { done(r); });
                      });
}

void SshConnection::cancel_forward(std::string address, std::uint16_t port, AnswerDone done) {
    if (ended_ || disconnected_ || loop_done_ || !requests_) {
        if (done) defer([done = std::move(done), e = end_error()] { done(fail(e)); });
        return;
    }
    requests_->cancel(address, port, answer_deadline(),
                      [this, address, port, done = std::move(done)](Result<Answer> r) mutable {
                          if (r && *r == Answer::Accepted) {
                              std::erase_if(acceptors_, [&](const auto& a) {
                                  return a->answered && a->port == port && a->address == address;
                              });
                          }
                          if (done) defer([done = std::move(done), r = std::move(r)] { done(r); });
                      });
}

// --- owner thread: liveness ---

void SshConnection::note_traffic() {
    if (packets_.in_packets != packets_seen_) {
        packets_seen_ = packets_.in_packets;
        last_rx_ = Clock::now();
        probes_ = 0;
    }
}

void SshConnection::arm_liveness() {
    std::optional<Clock::time_point> due;
    if (settings_.inactivity_timeout.count() > 0) due = last_rx_ + settings_.inactivity_timeout;
    if (settings_.keepalive_interval.count() > 0) {
        const auto probe = last_rx_ + settings_.keepalive_interval * (probes_ + 1);
        due = due ? std::min(*due, probe) : probe;
    }
    if (due) liveness_timer_ = timers_.add(*due, [this] { check_liveness(); });
}

// Liveness is judged by libssh's inbound packet counter: whatever arrives
// shows the server is there, the answer to a keepalive among it.
void SshConnection::check_liveness() {
    note_traffic();
    const auto silence = Clock::now() - last_rx_;
    const auto limit = settings_.inactivity_timeout;
    if (limit.count() > 0 && silence >= limit) return end("inactivity timeout");
    const auto interval = settings_.keepalive_interval;
    if (interval.count() > 0 && silence >= interval * (probes_ + 1)) {
        if (probes_ >= settings_.keepalive_max) {
            return end("keepalive timeout: the server did not answer");
        }
        // With libssh's one request slot taken, this probe is not sent;
        // it counts all the same, and the answer awaited is traffic too.
        requests_->send_keepalive();
        ++probes_;
    }
    arm_liveness();
}

// --- owner thread: waiting ---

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

// --- owner thread: what jobs use ---

void SshConnection::open_channel(ChannelKind kind, std::shared_ptr<ChannelSink> sink,
                                 ChannelOptions options,
                                 std::function<void(Result<std::uint64_t>)> done) {
    if (ended_ || disconnected_ || loop_done_ || stopping_) {
        defer([done = std::move(done), e = end_error()] { done(fail(e)); });
        return;
    }
    ssh_channel ch = ssh_channel_new(session_.get());
    if (ch == nullptr) {
        defer([done = std::move(done), e = connection_failure(session_.get())] { done(fail(e)); });
        return;
    }
    auto c = make_channel(ch, std::move(sink), options);
    c->kind = std::move(kind);
    c->opened = std::move(done);
    c->asked = Clock::now();
    c->open_by = answer_deadline();
    opening_.push_back(std::move(c));
}

void SshConnection::enqueue(std::uint64_t channel, Op op) {
    if (ended_ || disconnected_ || loop_done_) {
        if (op.done) defer([done = std::move(op.done), e = end_error()] { done(fail(e)); });
        if (op.answered) {
            defer([done = std::move(op.answered), e = end_error()] { done(fail(e)); });
        }
        return;
    }
    const auto it = channels_.find(channel);
    if (it == channels_.end()) {
        // Closed by the peer and gone: the connection drops what comes.
        if (op.done) defer([done = std::move(op.done)] { done({}); });
        if (op.answered) defer([done = std::move(op.answered)] { done(Answer::Accepted); });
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

void SshConnection::request(std::uint64_t channel, ChannelRequest request, AnswerDone done) {
    Op op;
    op.kind = Op::Kind::Request;
    op.request = std::move(request);
    op.answered = std::move(done);
    enqueue(channel, std::move(op));
}

void SshConnection::send_eof(std::uint64_t channel, Done done) {
    Op op;
    op.kind = Op::Kind::Eof;
    op.done = std::move(done);
    enqueue(channel, std::move(op));
}

void SshConnection::close_channel(std::uint64_t channel, Done done) {
    Op op;
    op.kind = Op::Kind::Close;
    op.done = std::move(done);
    enqueue(channel, std::move(op));
}

std::size_t SshConnection::queued_bytes(std::uint64_t channel) const {
    const auto it = channels_.find(channel);
    return it == channels_.end() ? 0 : it->second->queued;
}

void SshConnection::add_watch(std::shared_ptr<FdWatch> watch) {
    if (ended_ || loop_done_) return;
    if (std::find(watches_.begin(), watches_.end(), watch) != watches_.end()) return;
    watches_.push_back(std::move(watch));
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

ssh_channel SshConnection::channel_handle(std::uint64_t channel) const {
    const auto it = channels_.find(channel);
    return it == channels_.end() ? nullptr : it->second->ch;
}

}  // namespace corvane
