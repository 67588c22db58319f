#include "forward_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "delay_proxy.h"

namespace corvane::testing {

// --- TcpService ---

TcpService::TcpService(std::function<void(int)> handler)
    : handler_(std::move(handler)),
      listener_(listen_loopback(port_)),
      stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    acceptor_ = std::thread([this] { accept_loop(); });
}

TcpService::~TcpService() {
    const std::uint64_t one = 1;
    (void)!::write(stop_.get(), &one, sizeof one);
    acceptor_.join();
    {
        std::lock_guard lock(mu_);
        for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_) t.join();
}

void TcpService::accept_loop() {
    for (;;) {
        pollfd p[2] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
        if (p[1].revents != 0) return;
        if (p[0].revents == 0) continue;
        const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mu_);
        open_.push_back(fd);
        threads_.emplace_back([this, fd] {
            handler_(fd);
            {
                std::lock_guard held(mu_);
                std::erase(open_, fd);
            }
            ::close(fd);
            ++finished_;
        });
    }
}

bool TcpService::wait_finished(std::size_t n, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (finished_.load() < n) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// --- patterns ---

std::uint8_t pattern_byte(std::uint64_t seed, std::uint64_t i) {
    std::uint64_t x = (seed + 1) * 0x9E3779B97F4A7C15ull + (i >> 3);
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return static_cast<std::uint8_t>(x >> ((i & 7) * 8));
}

std::string pattern(std::uint64_t seed, std::uint64_t offset, std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(pattern_byte(seed, offset + i));
    return out;
}

void PatternCheck::add(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size() && intact_; ++i) {
        if (static_cast<std::uint8_t>(bytes[i]) != pattern_byte(seed_, count_ + i)) intact_ = false;
    }
    count_ += bytes.size();
}

bool send_pattern(int fd, std::uint64_t seed, std::uint64_t n) {
    constexpr std::size_t kChunk = 256 * 1024;
    for (std::uint64_t sent = 0; sent < n;) {
        const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, n - sent));
        const std::string bytes = pattern(seed, sent, len);
        std::string_view rest = bytes;
        while (!rest.empty()) {
            const ssize_t w = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            rest.remove_prefix(static_cast<std::size_t>(w));
        }
        sent += len;
    }
    return true;
}

void receive_pattern(int fd, PatternCheck& check, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string buf(256 * 1024, '\0');
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) return;
        check.add(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
}

std::string read_exactly(int fd, std::size_t n, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string out;
    char buf[4096];
    while (out.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (got <= 0) break;
        out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
}

void echo_handler(int fd) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        std::string_view rest(buf, static_cast<std::size_t>(n));
        while (!rest.empty()) {
            const ssize_t w = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (w <= 0) return;
            rest.remove_prefix(static_cast<std::size_t>(w));
        }
    }
    ::shutdown(fd, SHUT_WR);
}

void digest_handler(int fd) {
    PatternCheck check(3);
    receive_pattern(fd, check);
    const std::string answer =
        std::to_string(check.count()) + (check.intact() ? " intact" : " corrupt");
    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
}

PatternCheck round_trip(int fd, std::uint64_t seed, std::uint64_t n) {
    std::thread writer([fd, seed, n] {
        send_pattern(fd, seed, n);
        ::shutdown(fd, SHUT_WR);
    });
    PatternCheck check(seed);
    receive_pattern(fd, check);
    writer.join();
    return check;
}

void expect_heap_bound(std::size_t before_kib, std::size_t during_kib) {
#if defined(CORVANE_SANITIZED)
    GTEST_SKIP() << "a sanitizer's allocator does not report through mallinfo2";
#endif
    EXPECT_LT(during_kib, before_kib + kHeapBoundKib)
        << "heap grew by " << (during_kib - std::min(during_kib, before_kib)) << " KiB";
}

// --- clients ---

UniqueFd dial(std::uint16_t port, bool v6) {
    if (!v6) return dial_loopback(port);
    UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(port);
    addr.sin6_addr = in6addr_loopback;
    if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
    return fd;
}

std::uint16_t local_port(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(addr).sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in&>(addr).sin_port);
}

bool refused(std::uint16_t port) {
    return !dial_loopback(port);
}

std::uint16_t free_port() {
    std::uint16_t port = 0;
    (void)listen_loopback(port);
    return port;
}

ForwardRule local_rule(std::string id, std::string host_id, std::uint16_t target_port,
                       std::string bind_host, std::uint16_t bind_port, std::string target_host) {
    ForwardRule r;
    r.id = std::move(id);
    r.name = r.id;
    r.host_id = std::move(host_id);
    r.kind = ForwardKind::Local;
    r.bind_host = std::move(bind_host);
    r.bind_port = bind_port;
    r.target_host = std::move(target_host);
    r.target_port = target_port;
    r.enabled = true;
    return r;
}

ForwardRule remote_rule(std::string id, std::string host_id, std::uint16_t target_port,
                        std::string bind_host, std::uint16_t bind_port, std::string target_host) {
    ForwardRule r = local_rule(std::move(id), std::move(host_id), target_port, std::move(bind_host),
                               bind_port, std::move(target_host));
    r.kind = ForwardKind::Remote;
    return r;
}

std::string status_of(const std::string& id, std::uint16_t port) {
    return R"({"ruleId":")" + id + R"(","boundPort":)" + std::to_string(port) + "}";
}

std::string kind_name(ForwardKind kind) {
    return kind == ForwardKind::Local ? "local" : "remote";
}

// --- RuleWorld ---

RuleWorld::RuleWorld(SshdOptions options, ClientSettings settings)
    : sshd(std::move(options)), world(settings) {
    page.listen("forward-status");
    world.save_host(host_on(sshd, "h", AuthRef::password(), sshd.password()));
}

CommandAnswer RuleWorld::start(const ForwardRule& rule) {
    world.save_rule(rule);
    return world.call("forward_start", {{"id", rule.id}});
}

std::uint16_t RuleWorld::started(const ForwardRule& rule) {
    const auto answer = start(rule);
    EXPECT_TRUE(answer.ok) << answer.json;
    return answer.ok ? nlohmann::json::parse(answer.json).at("boundPort").get<std::uint16_t>() : 0;
}

std::string RuleWorld::status() {
    return world.call("forward_status", nlohmann::json::object()).json;
}

}  // namespace corvane::testing
