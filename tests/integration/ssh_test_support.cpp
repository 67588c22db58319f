/*
 * Test helpers for the SSH integration suites. They turn callback-based asynchronous calls into
 * blocking calls with a time limit and record what the code under test hands back. Each async
 * wrapper hands a shared promise to the callback and waits on its future through wait_future, so a
 * hang becomes an io error instead of a stuck test. PromptDesk, RecordingSink and StreamSink each
 * guard their state with one mutex and notify a condition variable on each change, and their wait
 * methods block on it with a limit. OneShotServer and the socket read and write helpers drive raw
 * TCP peers, and a global gtest environment checks at suite end that the connections have ended.
 */
#include "ssh_test_support.h"

#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <openssl/evp.h>

#include "delay_proxy.h"
#include "trust/known_hosts.h"

#include <gtest/gtest.h>

namespace corvane::testing {

namespace {

// On timeout this returns an io error naming `what` and never reads the future. The callback's
// shared promise can still be set later without harm.
template <class T>
Result<T> wait_future(std::future<Result<T>>& f, std::chrono::milliseconds limit,
                      const char* what) {
    if (f.wait_for(limit) != std::future_status::ready) {
        return fail(CoreError::io(std::string("test gave up waiting for ") + what));
    }
    return f.get();
}

// No test may leave a connection running: every owner thread must be gone
// when the suite ends (and none may still run while the process exits).
class ConnectionsEnd : public ::testing::Environment {
  public:
    void TearDown() override {
        EXPECT_TRUE(wait_for_connections_to_end(20s)) << "SSH connections still running at exit";
    }
};

// This namespace-scope initializer registers the environment before main runs. gtest takes
// ownership of it and runs its TearDown after the last test.
[[maybe_unused]] const auto* const connections_end =
    ::testing::AddGlobalTestEnvironment(new ConnectionsEnd);

}  // namespace

// --- PromptDesk ---

HostKeyPromptCallback PromptDesk::callback() {
    // The query is recorded and answered under the lock, using the policy in force at that moment.
    // Under Hold, the sender is parked in held_ until answer_all. The notify wakes wait_for
    // callers counting prompts.
    return [this](const HostKeyQuery& q) {
        auto [tx, rx] = make_oneshot<bool>();
        std::lock_guard lock(mu_);
        queries_.push_back(q);
        switch (policy_) {
            case Policy::Accept:
                tx.send(true);
                break;
            case Policy::Reject:
                tx.send(false);
                break;
            case Policy::Hold:
                held_.push_back(std::move(tx));
                break;
        }
        cv_.notify_all();
        return std::move(rx);
    };
}

void PromptDesk::set_policy(Policy policy) {
    std::lock_guard lock(mu_);
    policy_ = policy;
}

std::vector<HostKeyQuery> PromptDesk::queries() const {
    std::lock_guard lock(mu_);
    return queries_;
}

std::size_t PromptDesk::count() const {
    std::lock_guard lock(mu_);
    return queries_.size();
}

bool PromptDesk::wait_for(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return queries_.size() >= n; });
}

// The held senders are taken out under the lock and answered after it is released, leaving held_
// empty. Each held prompt is answered once, and prompts held later wait for the next call.
void PromptDesk::answer_all(bool accept) {
    std::vector<OneshotSender<bool>> held;
    {
        std::lock_guard lock(mu_);
        held.swap(held_);
    }
    for (auto& tx : held) tx.send(accept);
}

// --- verifier ---

HostKeyVerifier recording_verifier(std::shared_ptr<std::vector<PublicKey>> seen) {
    // The mutex is shared by every copy of the verifier, so concurrent connections can append to
    // `seen`. The key is recorded before the real check, so it is kept even when verification
    // fails.
    auto mu = std::make_shared<std::mutex>();
    return
        [seen, mu](const std::filesystem::path& known_hosts, std::string_view host,
                   std::uint16_t port, const PublicKey& key, const HostKeyPromptCallback& prompt) {
            {
                std::lock_guard lock(*mu);
                seen->push_back(key);
            }
            return verify_host_key(known_hosts, host, port, key, prompt);
        };
}

// --- TempDir ---

TempDir::TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array. A
    // failure throws, so no TempDir exists without a created folder.
    char tmpl[] = "/tmp/corvane-test-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// --- targets and connects ---

ConnectTarget password_target(const Sshd& sshd, std::string password, std::string host) {
    ConnectTarget t;
    t.host = std::move(host);
    t.port = sshd.port();
    t.username = sshd.user();
    t.credentials = Credentials::password(std::move(password));
    return t;
}

ConnectTarget key_target(const Sshd& sshd, const std::filesystem::path& key,
                         std::optional<std::string> passphrase) {
    ConnectTarget t;
    t.host = "127.0.0.1";
    t.port = sshd.port();
    t.username = sshd.user();
    t.credentials = Credentials::key(key, std::move(passphrase));
    return t;
}

Result<ConnectedClient> connect_now(const SessionManager& manager, ConnectTarget target,
                                    std::chrono::milliseconds limit) {
    // The promise is shared with the callback so it stays alive if wait_future gives up and this
    // frame returns first.
    auto promise = std::make_shared<std::promise<Result<ConnectedClient>>>();
    auto future = promise->get_future();
    manager.connect_client(std::move(target), [promise](Result<ConnectedClient> r) {
        promise->set_value(std::move(r));
    });
    return wait_future(future, limit, "the connection");
}

Result<ConnectedClient> connect_now(ConnectTarget target, ConnectContext context,
                                    std::chrono::milliseconds limit) {
    auto promise = std::make_shared<std::promise<Result<ConnectedClient>>>();
    auto future = promise->get_future();
    connect_client(std::move(target), std::move(context),
                   [promise](Result<ConnectedClient> r) { promise->set_value(std::move(r)); });
    return wait_future(future, limit, "the connection");
}

// --- TestServer ---

TestServer::TestServer(SshdOptions options, ClientSettings settings, PromptDesk::Policy policy)
    : sshd(std::move(options)), desk(policy), manager(data.path(), desk.callback(), settings) {}

Result<ConnectedClient> TestServer::connect(ConnectTarget target) const {
    return connect_now(manager, std::move(target));
}

Result<ConnectedClient> TestServer::connect() const {
    // Uses the sshd's own user and password, at the default host 127.0.0.1.
    return connect(password_target(sshd, sshd.password()));
}

// --- RecordingSink ---

void RecordingSink::set_room(bool room) {
    std::lock_guard lock(mu_);
    room_ = room;
}

bool RecordingSink::has_room() {
    std::lock_guard lock(mu_);
    return room_;
}

void RecordingSink::add(Event e) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(e));
    cv_.notify_all();
}

void RecordingSink::on_data(std::span<const std::uint8_t> bytes, bool extended) {
    // The span's bytes are copied into the event, so recorded data outlives the buffer it came
    // from.
    add({Event::Kind::Data, std::string(bytes.begin(), bytes.end()), extended});
}
void RecordingSink::on_eof() {
    add({Event::Kind::Eof});
}
void RecordingSink::on_exit_status(std::uint32_t status) {
    // An exit event carries its code in `status` and has no bytes.
    add({Event::Kind::Exit, {}, false, status});
}
void RecordingSink::on_close() {
    add({Event::Kind::Close});
}
void RecordingSink::on_end() {
    add({Event::Kind::End});
}

std::vector<RecordingSink::Event> RecordingSink::events() const {
    std::lock_guard lock(mu_);
    return events_;
}

// Joins the pieces of one stream in arrival order. For example, stdout "ab", stderr "x", stdout
// "c" gives "abc" for data(false).
std::string RecordingSink::data(bool extended) const {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& e : events_) {
        if (e.kind == Event::Kind::Data && e.extended == extended) out += e.bytes;
    }
    return out;
}

bool RecordingSink::wait_end(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    // The wait succeeds only while End is the last recorded event.
    return cv_.wait_for(
        lock, limit, [&] { return !events_.empty() && events_.back().kind == Event::Kind::End; });
}

// --- StreamSink ---

struct StreamSink::Hash {
    // Each sink owns one SHA-256 context, initialised on construction and freed with the sink.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Hash() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
    ~Hash() { EVP_MD_CTX_free(ctx); }
};

// The destructor is defined here, where Hash is complete, as the header's unique_ptr to a
// forward-declared type requires.
StreamSink::StreamSink(bool room) : hash_(std::make_unique<Hash>()), room_(room) {}
StreamSink::~StreamSink() = default;

void StreamSink::set_room(bool room) {
    std::lock_guard lock(mu_);
    room_ = room;
}

bool StreamSink::has_room() {
    std::lock_guard lock(mu_);
    return room_;
}

void StreamSink::on_data(std::span<const std::uint8_t> bytes, bool extended) {
    std::lock_guard lock(mu_);
    // largest_ tracks pieces of both streams, not just standard output.
    largest_ = std::max(largest_, bytes.size());
    if (extended) {
        stderr_.append(bytes.begin(), bytes.end());
    } else {
        // Standard output is only hashed and counted, never stored, so large transfers keep memory
        // flat.
        EVP_DigestUpdate(hash_->ctx, bytes.data(), bytes.size());
        bytes_ += bytes.size();
    }
    cv_.notify_all();
}

void StreamSink::add(Control c) {
    std::lock_guard lock(mu_);
    controls_.push_back(c);
    cv_.notify_all();
}

void StreamSink::on_eof() {
    add(Control::Eof);
}
void StreamSink::on_exit_status(std::uint32_t) {
    add(Control::Exit);
}
void StreamSink::on_close() {
    add(Control::Close);
}
void StreamSink::on_end() {
    add(Control::End);
}

std::uint64_t StreamSink::bytes() const {
    std::lock_guard lock(mu_);
    return bytes_;
}

std::string StreamSink::error_text() const {
    std::lock_guard lock(mu_);
    return stderr_;
}

std::vector<StreamSink::Control> StreamSink::controls() const {
    std::lock_guard lock(mu_);
    return controls_;
}

std::string StreamSink::digest() const {
    std::lock_guard lock(mu_);
    // The context is copied and the copy finalised, so hashing continues with later data. Each
    // call covers everything received so far. SHA-256's 32 bytes become 64 hex digits, each byte
    // written as two digits plus a terminator into `b`.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    EVP_MD_CTX_copy_ex(copy, hash_->ctx);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(copy, md, &len);
    EVP_MD_CTX_free(copy);
    std::string hex;
    for (unsigned i = 0; i < len; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", md[i]);
        hex += b;
    }
    return hex;
}

std::size_t StreamSink::largest_piece() const {
    std::lock_guard lock(mu_);
    return largest_;
}

bool StreamSink::wait_bytes(std::uint64_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return bytes_ >= n; });
}

bool StreamSink::wait_end(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit,
                        [&] { return !controls_.empty() && controls_.back() == Control::End; });
}

// --- OneShotServer ---

OneShotServer::OneShotServer(std::function<void(int)> handler)
    : listener_(listen_loopback(port_)), finished_(done_.get_future()) {
    // The thread starts in the body, after every member including finished_ exists. It waits up to
    // 30 s for one client and runs the handler on the accepted socket, which UniqueFd closes after
    // the handler returns. done_ is set whether or not a client came, so wait_done also reports a
    // timed-out accept.
    thread_ = std::thread([this, handler = std::move(handler)] {
        pollfd p{listener_.get(), POLLIN, 0};
        if (::poll(&p, 1, 30000) == 1) {
            UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (fd) handler(fd.get());
        }
        done_.set_value();
    });
}

// Shuts the listener down before joining, so a thread still in poll can return without waiting out
// its 30 s. The join still waits for a handler that is running.
OneShotServer::~OneShotServer() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
}

bool OneShotServer::wait_done(std::chrono::milliseconds limit) {
    return finished_.wait_for(limit) == std::future_status::ready;
}

namespace {

// The deadline is fixed once, and each poll gets only the time left. With a 100 ms limit and 60 ms
// gone, poll waits 40 ms. A poll timeout or interruption loops back to the deadline check. recv
// returning 0 (peer closed) or an error sets `ended`.
std::string read_until(int fd, std::chrono::milliseconds limit, bool& ended) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string out;
    char buf[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return out;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            ended = true;
            return out;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

// `ended` is dropped, so the caller cannot tell end of file from a timeout.
std::string read_all(int fd, std::chrono::milliseconds limit) {
    bool ended = false;
    return read_until(fd, limit, ended);
}

std::optional<std::string> read_to_end(int fd, std::chrono::milliseconds limit) {
    bool ended = false;
    std::string out = read_until(fd, limit, ended);
    // A timeout discards any partial data that did arrive.
    if (!ended) return std::nullopt;
    return out;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process. EINTR is retried, partial sends advance the view, and
        // any other failure or zero returns false.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::size_t heap_in_use_kib() {
    const struct mallinfo2 m = mallinfo2();
    // Adds bytes in use inside the arenas (uordblks) to bytes in mmapped blocks (hblkhd); the
    // division rounds down.
    return (m.uordblks + m.hblkhd) / 1024;
}

std::chrono::microseconds process_cpu_time() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // Converts a timeval to microseconds, so the sum of user and system time keeps microsecond
    // precision.
    const auto us = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return us(u.ru_utime) + us(u.ru_stime);
}

bool RecordingSink::wait_data(std::string_view needle, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    // Standard output is rebuilt on each wakeup, so a needle split across pieces is found. For
    // example, "hel" then "lo" matches "hello". Standard error is ignored.
    return cv_.wait_for(lock, limit, [&] {
        std::string out;
        for (const auto& e : events_) {
            if (e.kind == Event::Kind::Data && !e.extended) out += e.bytes;
        }
        return out.find(needle) != std::string::npos;
    });
}

Result<ChannelRef> open_session_channel(const std::shared_ptr<SshClient>& client,
                                        std::shared_ptr<ChannelSink> sink, ChannelOptions options) {
    auto promise = std::make_shared<std::promise<Result<ChannelRef>>>();
    auto future = promise->get_future();
    client->open_channel(SessionChannel{}, std::move(sink), options,
                         [promise](Result<ChannelRef> r) { promise->set_value(std::move(r)); });
    // The channel-open wait has a fixed 30 s limit that callers cannot change.
    return wait_future(future, 30s, "the channel");
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Checks every 20 ms and always checks at least once, even with a zero limit. The result can
    // be late by up to one sleep plus one check.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Same promise-and-future pattern as connect_now, for an operation that reports only success or an
// error.
Result<void> wait_done(const std::function<void(Done)>& op, std::chrono::milliseconds limit) {
    auto promise = std::make_shared<std::promise<Result<void>>>();
    auto future = promise->get_future();
    op([promise](Result<void> r) { promise->set_value(std::move(r)); });
    return wait_future(future, limit, "the channel operation");
}

// Same pattern, for an operation whose completion carries an Answer.
Result<Answer> wait_answer(const std::function<void(AnswerDone)>& op,
                           std::chrono::milliseconds limit) {
    auto promise = std::make_shared<std::promise<Result<Answer>>>();
    auto future = promise->get_future();
    op([promise](Result<Answer> r) { promise->set_value(std::move(r)); });
    return wait_future(future, limit, "the answer");
}

std::string error_text(const Result<ConnectedClient>& r) {
    // A successful Result tests true, so only a failed one reaches error().
    return r ? std::string("connected") : r.error().to_string();
}

}  // namespace corvane::testing
