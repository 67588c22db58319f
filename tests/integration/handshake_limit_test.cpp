// The time limit of a connection attempt: servers that accept and then
// stall fail in time and leave no thread or descriptor behind; a slow but
// honest server, and a user who takes long to answer a host-key prompt,
// still connect.

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_world.h"
#include "serve_process.h"
#include "ssh/ssh_connection.h"
#include "ssh_test_support.h"
#include "sshd_rig.h"

namespace corvane::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kTimedOut = "ssh error: timed out waiting for the server";

// A listening socket on a free loopback port.
int listen_socket(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd, 64) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return -1;
    port = ntohs(addr.sin_port);
    return fd;
}

// Servers that accept and then stall, run by a child process so that
// their sockets are none of ours: silent; a banner and then silence; one
// byte of a banner every `drip` (the next byte always comes before any
// per-read timeout could fire).
class HostileServers {
  public:
    enum Kind { Silent, BannerThenSilent, Drip };

    explicit HostileServers(std::chrono::milliseconds drip) {
        int listeners[3];
        for (int k = 0; k < 3; ++k) listeners[k] = listen_socket(ports_[k]);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            serve(listeners, drip);
            ::_exit(0);
        }
        for (int fd : listeners) ::close(fd);
    }
    ~HostileServers() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::uint16_t port(Kind k) const { return ports_[k]; }

  private:
    [[noreturn]] static void serve(const int* listeners, std::chrono::milliseconds drip) {
        static const std::string banner = "SSH-2.0-OpenSSH_9.2p1 stalling\r\n";
        std::map<int, std::pair<Kind, std::size_t>> peers;  // fd -> kind, bytes dripped
        auto next_drip = Clock::now() + drip;
        for (;;) {
            std::vector<pollfd> fds;
            for (int k = 0; k < 3; ++k) fds.push_back({listeners[k], POLLIN, 0});
            for (const auto& [fd, peer] : peers) fds.push_back({fd, POLLIN, 0});
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(next_drip - Clock::now());
            ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait.count(), 0)));
            for (int k = 0; k < 3; ++k) {
                if (!(fds[k].revents & POLLIN)) continue;
                const int c = ::accept4(listeners[k], nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                peers[c] = {static_cast<Kind>(k), 0};
                if (k == BannerThenSilent) (void)!::write(c, banner.data(), banner.size());
            }
            for (std::size_t i = 3; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[4096];
                if (::read(fds[i].fd, buf, sizeof buf) <= 0) {
                    ::close(fds[i].fd);
                    peers.erase(fds[i].fd);
                }
            }
            if (Clock::now() >= next_drip) {
                next_drip = Clock::now() + drip;
                for (auto& [fd, peer] : peers) {
                    if (peer.first != Drip) continue;
                    const char c = banner[peer.second++ % (banner.size() - 2)];
                    (void)!::write(fd, &c, 1);
                }
            }
        }
    }

    std::uint16_t ports_[3] = {};
    pid_t pid_ = -1;
};

std::size_t count_in(const char* dir) {
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir);
         it != std::filesystem::directory_iterator(); ++it)
        ++n;
    return n;
}

struct Counts {
    std::size_t threads = count_in("/proc/self/task");
    std::size_t fds = count_in("/proc/self/fd");
    // Nothing left behind: other threads of the process (a worker pool
    // winding down) may end meanwhile, none may stay.
    bool within(const Counts& baseline) const {
        return threads <= baseline.threads && fds <= baseline.fds;
    }
};

// Waits (bounded) until the process is back at `baseline`.
bool back_to(const Counts& baseline) {
    wait_for_connections_to_end(std::chrono::seconds(10));
    for (int i = 0; i < 100; ++i) {
        if (Counts{}.within(baseline)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

json adhoc(std::uint16_t port, const std::string& user = "u", const std::string& password = "p") {
    return {{"windowLabel", "main"},
            {"request",
             {{"host", "127.0.0.1"}, {"port", port}, {"username", user}, {"password", password}}}};
}

// Ten times a handshake's time on a busy machine under the sanitizer.
constexpr auto kLimit = std::chrono::milliseconds(5000);

ClientSettings short_limit() {
    ClientSettings s;
    s.connect_timeout = kLimit;
    return s;
}

TEST(HandshakeLimit, StallingServersFailInTimeAndLeaveNothingBehind) {
    HostileServers servers(std::chrono::milliseconds(300));
    CommandWorld world(short_limit());
    // The runtime starts on first use: before counting.
    std::uint16_t closed_port = 0;
    ::close(listen_socket(closed_port));
    EXPECT_FALSE(world.call("ssh_connect", adhoc(closed_port)).ok);
    // That attempt's connection thread may still be winding down.
    wait_for_connections_to_end(std::chrono::seconds(10));
    const Counts baseline;

    AnswerBox box;
    constexpr int kEach = 3;
    for (auto kind :
         {HostileServers::Silent, HostileServers::BannerThenSilent, HostileServers::Drip})
        for (int i = 0; i < kEach; ++i)
            world.dispatch("ssh_connect", adhoc(servers.port(kind)), box);
    ASSERT_TRUE(box.wait(3 * kEach, std::chrono::seconds(30)));
    for (const auto& a : box.answers()) EXPECT_EQ(a.text(), "err " + json(kTimedOut).dump());

    EXPECT_TRUE(back_to(baseline))
        << "threads " << Counts{}.threads << " (" << baseline.threads << " before), descriptors "
        << Counts{}.fds << " (" << baseline.fds << " before)";
}

// Each hop of a jump route has its own limit: a stalling jump host, and a
// stalling target behind a working jump host, both fail in time.
TEST(HandshakeLimit, EachHopOfAJumpRouteHasItsOwnLimit) {
    Sshd jump;
    HostileServers servers(std::chrono::milliseconds(300));
    CommandWorld world(short_limit());
    auto host = [&](std::string id, std::uint16_t port, std::optional<std::string> via) {
        HostEntry h;
        h.id = h.name = std::move(id);
        h.host = "127.0.0.1";
        h.port = port;
        h.username = jump.user();
        h.auth = AuthRef::password();
        h.password = jump.password();
        h.jump_host_id = std::move(via);
        world.save_host(h);
    };
    host("jump", jump.port(), std::nullopt);
    host("stalling-jump", servers.port(HostileServers::BannerThenSilent), std::nullopt);
    host("behind-jump", servers.port(HostileServers::Silent), "jump");
    host("behind-stalling-jump", jump.port(), "stalling-jump");
    for (const char* id : {"behind-jump", "behind-stalling-jump"}) {
        const auto a = world.call("ssh_connect_host", {{"windowLabel", "main"}, {"hostId", id}});
        EXPECT_EQ(a.error(), kTimedOut) << id;
    }
    EXPECT_EQ(jump.log_count("Accepted password"), 1u) << "the working jump host was reached";
}

// The wait for the user's host-key answer is no part of the limit.
TEST(HandshakeLimit, AnUnansweredPromptDoesNotCount) {
    Sshd sshd;
    CommandWorld world(short_limit());
    world.desk.set_policy(PromptDesk::Policy::Hold);
    AnswerBox box;
    world.dispatch("ssh_connect", adhoc(sshd.port(), sshd.user(), sshd.password()), box);
    ASSERT_TRUE(world.desk.wait_for(1));
    std::this_thread::sleep_for(kLimit * 2);
    world.desk.answer_all(true);
    ASSERT_TRUE(box.wait(1));
    EXPECT_TRUE(box.answers().front().ok) << box.answers().front().text();
}

#ifdef CORVANE_BINARY

// A relay that waits `delay` before it connects to `target` and moves bytes
// both ways: a server slow to send its banner.
class SlowRelay {
  public:
    SlowRelay(std::uint16_t target, std::chrono::seconds delay) {
        listener_ = listen_socket(port_);
        thread_ = std::thread([this, target, delay] { run(target, delay); });
    }
    ~SlowRelay() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

  private:
    void run(std::uint16_t target, std::chrono::seconds delay) {
        pollfd p{listener_, POLLIN, 0};
        while (!stop_ && ::poll(&p, 1, 100) == 0) {
        }
        if (stop_) return;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const auto until = Clock::now() + delay;
        while (!stop_ && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(target);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            char buf[65536];
            while (!stop_) {
                if (::poll(fds, 2, 100) <= 0) continue;
                bool done = false;
                for (int i = 0; i < 2; ++i) {
                    if (!fds[i].revents) continue;
                    const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                    if (n <= 0 || ::send(fds[1 - i].fd, buf, n, MSG_NOSIGNAL) != n) done = true;
                }
                if (done) break;
            }
        }
        ::close(server);
        ::close(client);
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// With the default limit, through the browser transport: a server that
// takes 20 s to send its banner, and a prompt left unanswered for 60 s,
// both end in a session.
TEST(HandshakeLimit, SlowButHonestServersAndSlowUsersStillConnect) {
    Sshd sshd;
    ServeProcess p;
    ASSERT_TRUE(p.ready()) << p.first_line();
    SlowRelay relay(sshd.port(), std::chrono::seconds(20));
    Page page(p);
    page.label();
    page.read_limit = std::chrono::seconds(90);
    page.send({{"listen", "host-key-prompt"}});

    // The relay's port: the first prompt, answered at once.
    std::vector<std::chrono::seconds> answer_after = {std::chrono::seconds(0),
                                                      std::chrono::seconds(60)};
    std::size_t prompts = 0;
    page.on_event = [&](const json& e) {
        if (e["event"] != "host-key-prompt") return;
        std::this_thread::sleep_for(answer_after.at(prompts++));
        page.start("resolve_host_key",
                   {{"requestId", e["payload"]["requestId"]}, {"accept", true}});
    };
    auto start = Clock::now();
    auto a = page.call("ssh_connect", adhoc(relay.port(), sshd.user(), sshd.password()));
    EXPECT_TRUE(a.contains("ok")) << a.dump();
    EXPECT_GE(Clock::now() - start, std::chrono::seconds(20));

    start = Clock::now();
    a = page.call("ssh_connect", adhoc(sshd.port(), sshd.user(), sshd.password()));
    EXPECT_TRUE(a.contains("ok")) << a.dump();
    EXPECT_GE(Clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(prompts, 2u);
}

#endif  // CORVANE_BINARY

}  // namespace
}  // namespace corvane::testing
