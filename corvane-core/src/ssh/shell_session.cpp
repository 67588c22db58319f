#include "ssh/shell_session.h"

#include <algorithm>

namespace corvane {

// --- SessionOutputQueue ---

bool SessionOutputQueue::has_room() {
    std::lock_guard lock(mu_);
    if (bytes_ < limits_.pause_bytes) return true;
    paused_ = true;
    return false;
}

void SessionOutputQueue::notify(std::unique_lock<std::mutex>& lock, bool always) {
    if (!consumer_waiting_ && !always) return;
    consumer_waiting_ = false;
    auto ready = ready_;
    lock.unlock();
    if (ready) ready();
}

void SessionOutputQueue::push(SessionOutput item, bool wake) {
    std::unique_lock lock(mu_);
    if (const auto* d = std::get_if<SessionOutput::Data>(&item.value)) bytes_ += d->bytes.size();
    items_.push_back(std::move(item));
    if (wake) notify(lock, false);
}

void SessionOutputQueue::wake() {
    std::unique_lock lock(mu_);
    if (!items_.empty()) notify(lock, false);
}

void SessionOutputQueue::close() {
    std::unique_lock lock(mu_);
    closed_ = true;
    notify(lock, false);
}

void SessionOutputQueue::set_resume(std::function<void()> resume) {
    std::lock_guard lock(mu_);
    resume_ = std::move(resume);
}

SessionOutputQueue::Take SessionOutputQueue::take(SessionOutput& out) {
    std::unique_lock lock(mu_);
    if (items_.empty()) {
        if (closed_) return Take::Ended;
        consumer_waiting_ = true;
        return Take::Empty;
    }
    out = std::move(items_.front());
    items_.pop_front();
    if (const auto* d = std::get_if<SessionOutput::Data>(&out.value)) bytes_ -= d->bytes.size();
    std::function<void()> resume;
    if (paused_ && bytes_ <= limits_.resume_bytes) {
        paused_ = false;
        resume = resume_;
    }
    lock.unlock();
    if (resume) resume();
    return Take::Item;
}

void SessionOutputQueue::set_consumer(std::function<void()> ready) {
    std::function<void()> old;
    std::lock_guard lock(mu_);
    old.swap(ready_);  // destroyed after the lock is released
    ready_ = std::move(ready);
}

std::shared_ptr<void> SessionOutputQueue::release_token() {
    return std::shared_ptr<void>(nullptr, [weak = weak_from_this()](void*) {
        if (auto q = weak.lock()) q->release();
    });
}

void SessionOutputQueue::release() {
    std::unique_lock lock(mu_);
    released_ = true;
    notify(lock, true);
}

bool SessionOutputQueue::released() const {
    std::lock_guard lock(mu_);
    return released_;
}

std::size_t SessionOutputQueue::queued_bytes() const {
    std::lock_guard lock(mu_);
    return bytes_;
}

// --- ShellReader ---

void ShellReader::on_open(SshConnection& connection, std::uint64_t /*channel*/) {
    connection_ = &connection;
}

// Items wait for the connection's flush.
void ShellReader::push(SessionOutput item, std::size_t bytes) {
    queue_->push(std::move(item), false);
    pushed_ = true;
    gathered_ += bytes;
}

void ShellReader::on_data(std::span<const std::uint8_t> bytes, bool /*extended*/) {
    // Standard error joins standard output in arrival order.
    while (!bytes.empty()) {
        const auto item = bytes.first(std::min(bytes.size(), kLargestItem));
        push({SessionOutput::Data{{item.begin(), item.end()}}}, item.size());
        bytes = bytes.subspan(item.size());
    }
}

void ShellReader::on_eof() {
    push({SessionOutput::Eof{}});
}

void ShellReader::on_exit_status(std::uint32_t status) {
    push({SessionOutput::Exit{status}});
}

void ShellReader::on_close() {
    push({SessionOutput::Closed{}});
}

void ShellReader::on_flush() {
    if (!pushed_ || waiting_) return;
    const auto now = SshConnection::Clock::now();
    if (connection_ != nullptr && now - woken_ < kGatherOutput && gathered_ < kGatherBytes) {
        // The consumer was woken just now: more output is on its way.
        waiting_ = true;
        connection_->schedule_at(woken_ + kGatherOutput, [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->waiting_ = false;
                if (self->pushed_) self->wake();
            }
        });
        return;
    }
    wake();
}

void ShellReader::wake() {
    pushed_ = false;
    gathered_ = 0;
    woken_ = SshConnection::Clock::now();
    queue_->wake();
}

void ShellReader::on_end() {
    connection_ = nullptr;
    // The stream's end is reported too, so a channel that ends with the
    // peer's close gives two of them. Closing wakes the consumer.
    queue_->push({SessionOutput::Closed{}}, false);
    queue_->close();
}

// --- open_shell_session ---

namespace {

// The shell channel's receive window, as OpenSSH's client keeps. libssh's
// own (1.28 MB, grown only below half) held a flood to two thirds of
// OpenSSH's rate at a 20 ms round trip.
constexpr std::uint32_t kShellWindow = 2u << 20;

// A server's refusal of the PTY or the shell does not fail the start: what
// the server does next reaches the page as output.
Result<void> refusal_is_no_failure(const Result<Answer>& answer) {
    if (!answer) return fail(answer.error());
    return {};
}

// Wakes the connection's loop without keeping the connection open.
std::function<void()> loop_waker(const SshClient& client) {
    return [weak = std::weak_ptr<SshConnection>(client.connection())] {
        if (auto c = weak.lock()) (void)c->post([](SshConnection&) {});
    };
}

using IdDone = std::function<void(Result<std::uint64_t>)>;

// libssh keeps one outstanding request per channel, so the shell request
// goes out once the PTY's answer is in; both are queued at once.
void request_terminal(std::shared_ptr<SessionManager> manager, ChannelRef channel,
                      std::shared_ptr<SshClient> jump, std::shared_ptr<SessionOutputQueue> queue,
                      IdDone done) {
    auto pty = std::make_shared<Result<void>>();
    channel.request(PtyRequest{kTerminalType, kTerminalColumns, kTerminalRows},
                    [pty](Result<Answer> r) { *pty = refusal_is_no_failure(r); });
    channel.request(ShellRequest{}, [manager = std::move(manager), channel, jump = std::move(jump),
                                     queue = std::move(queue), pty,
                                     done = std::move(done)](Result<Answer> answer) mutable {
        Result<void> r = refusal_is_no_failure(answer);
        if (!*pty) r = std::move(*pty);
        if (!r) return done(fail(r.error()));
        SshSession session{channel.client(), channel, std::move(jump), queue->release_token()};
        done(manager->register_session(std::move(session)));
    });
}

}  // namespace

void open_shell_session(std::shared_ptr<SessionManager> manager, ConnectTarget target,
                        std::shared_ptr<SessionOutputQueue> queue, IdDone done) {
    auto& m = *manager;
    m.connect_client(std::move(target), [manager = std::move(manager), queue = std::move(queue),
                                         done = std::move(done)](
                                            Result<ConnectedClient> connected) mutable {
        if (!connected) return done(fail(connected.error()));
        queue->set_resume(loop_waker(*connected->client));
        auto reader = std::make_shared<ShellReader>(queue);
        connected->client->open_channel(
            SessionChannel{}, std::move(reader), ChannelOptions{.receive_window = kShellWindow},
            [manager = std::move(manager), jump = std::move(connected->jump),
             queue = std::move(queue), done = std::move(done)](Result<ChannelRef> channel) mutable {
                // A failure releases the handles here, which ends both
                // connections.
                if (!channel) return done(fail(channel.error()));
                request_terminal(std::move(manager), std::move(*channel), std::move(jump),
                                 std::move(queue), std::move(done));
            });
    });
}

}  // namespace corvane
