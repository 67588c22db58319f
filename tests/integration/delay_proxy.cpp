#include "delay_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>

namespace corvane::testing {

namespace {

using Clock = std::chrono::steady_clock;

// What one direction holds before it stops reading; TCP then holds the
// sender back.
constexpr std::size_t kMaxQueued = 64u << 20;
constexpr std::size_t kReadChunk = 256u << 10;

void nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void signal(int eventfd) {
    const std::uint64_t one = 1;
    (void)!::write(eventfd, &one, sizeof one);
}

int to_poll_ms(Clock::duration d) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 1000));
}

}  // namespace

UniqueFd listen_loopback(std::uint16_t& port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd.get(), 64) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(addr.sin_port);
    return fd;
}

UniqueFd dial_loopback(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return {};
    }
    const int on = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// One relayed connection: two sockets and a thread per direction.
struct DelayProxy::Relay {
    UniqueFd a;  // the client's side
    UniqueFd b;  // the target's side
    UniqueFd cut_signal{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::atomic<bool> cut{false};
    std::atomic<int> running{2};
    std::thread forward;
    std::thread backward;

    ~Relay() {
        if (forward.joinable()) forward.join();
        if (backward.joinable()) backward.join();
        if (cut) {
            // A reset rather than an orderly close.
            const linger hard{1, 0};
            ::setsockopt(a.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            ::setsockopt(b.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
    }

    void pump(int from, int to, DelayProxyOptions options);
};

void DelayProxy::Relay::pump(int from, int to, DelayProxyOptions options) {
    // Named, so that a profile of a benchmark shows the proxy's share apart.
    ::pthread_setname_np(::pthread_self(), "delay-proxy");
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
        std::size_t off = 0;
    };
    std::deque<Chunk> queue;
    std::size_t queued = 0;
    // Read into once and left uncleared (recv overwrites it); a chunk keeps
    // a copy of only what came, so small reads hold little.
    const auto scratch = std::make_unique_for_overwrite<char[]>(kReadChunk);
    bool from_eof = false;
    double tokens = 0;
    auto refilled = Clock::now();
    const double rate = static_cast<double>(options.bytes_per_second);
    // At most this much goes out at once under a rate cap.
    const double burst = std::max(rate / 100, 64.0 * 1024);
    for (;;) {
        if (cut) break;
        const auto now = Clock::now();
        if (rate > 0) {
            tokens = std::min(
                burst, tokens + rate * std::chrono::duration<double>(now - refilled).count());
            refilled = now;
        }
        // Hand on what is due.
        bool blocked = false;
        while (!queue.empty() && queue.front().due <= now) {
            Chunk& c = queue.front();
            std::size_t want = c.bytes.size() - c.off;
            if (rate > 0) want = std::min<std::size_t>(want, static_cast<std::size_t>(tokens));
            if (want == 0) break;
            const ssize_t n = ::send(to, c.bytes.data() + c.off, want, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    blocked = true;
                    break;
                }
                if (errno == EINTR) continue;
                cut = true;  // the receiving side is gone: so is the connection
                break;
            }
            c.off += static_cast<std::size_t>(n);
            queued -= static_cast<std::size_t>(n);
            if (rate > 0) tokens -= static_cast<double>(n);
            if (c.off == c.bytes.size()) queue.pop_front();
        }
        if (cut) break;
        if (from_eof && queue.empty()) {
            ::shutdown(to, SHUT_WR);
            break;
        }
        // A descriptor not waited on is left out: its hang-up would wake
        // the poll for nothing.
        const bool reading = !from_eof && queued < kMaxQueued;
        pollfd fds[3] = {{cut_signal.get(), POLLIN, 0},
                         {reading ? from : -1, POLLIN, 0},
                         {blocked ? to : -1, POLLOUT, 0}};
        int timeout = -1;
        if (!queue.empty() && !blocked) {
            timeout = to_poll_ms(queue.front().due - Clock::now());
            if (rate > 0 && tokens < 1) timeout = std::max(timeout, 1);
        }
        if (::poll(fds, 3, timeout) < 0 && errno != EINTR) break;
        if (fds[0].revents != 0) break;
        if (fds[1].revents != 0) {
            const ssize_t n = ::recv(from, scratch.get(), kReadChunk, MSG_DONTWAIT);
            if (n > 0) {
                queue.push_back({Clock::now() + options.delay,
                                 std::string(scratch.get(), static_cast<std::size_t>(n))});
                queued += static_cast<std::size_t>(n);
            } else if (n == 0) {
                from_eof = true;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                cut = true;  // reset by its peer: pass the reset on
            }
        }
    }
    if (cut) signal(cut_signal.get());  // the other direction stops too
    --running;
}

DelayProxy::DelayProxy(std::uint16_t target_port, DelayProxyOptions options)
    : target_port_(target_port),
      options_(options),
      listener_(listen_loopback(port_)),
      stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    acceptor_ = std::thread([this] { accept_loop(); });
}

DelayProxy::~DelayProxy() {
    signal(stop_.get());
    acceptor_.join();
    cut();
    std::lock_guard lock(mu_);
    relays_.clear();  // joins their threads
}

void DelayProxy::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{stop_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[0].revents != 0) return;
        if (fds[1].revents == 0) continue;
        UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) continue;
        UniqueFd target = dial_loopback(target_port_);
        if (!target) continue;  // the client sees its connection close
        const int on = 1;
        ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        nonblocking(client.get());
        nonblocking(target.get());
        auto relay = std::make_shared<Relay>();
        relay->a = std::move(client);
        relay->b = std::move(target);
        Relay* r = relay.get();
        relay->forward = std::thread([r, o = options_] { r->pump(r->a.get(), r->b.get(), o); });
        relay->backward = std::thread([r, o = options_] { r->pump(r->b.get(), r->a.get(), o); });
        std::vector<std::shared_ptr<Relay>> finished;
        std::lock_guard lock(mu_);
        // Relays whose both directions have ended are let go (outside the
        // lock: that joins their threads).
        auto done = std::stable_partition(relays_.begin(), relays_.end(),
                                          [](const auto& x) { return x->running > 0; });
        finished.assign(std::make_move_iterator(done), std::make_move_iterator(relays_.end()));
        relays_.erase(done, relays_.end());
        relays_.push_back(std::move(relay));
    }
}

void DelayProxy::cut() {
    std::vector<std::shared_ptr<Relay>> all;
    {
        std::lock_guard lock(mu_);
        all.swap(relays_);
    }
    for (auto& r : all) {
        r->cut = true;
        signal(r->cut_signal.get());
    }
    all.clear();  // joins the threads, then resets both sockets
}

std::size_t DelayProxy::connections() const {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(std::count_if(relays_.begin(), relays_.end(),
                                                  [](const auto& r) { return r->running > 0; }));
}

}  // namespace corvane::testing
