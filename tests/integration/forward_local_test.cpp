// Local rules carrying connections through a real sshd to the test's own
// services: the main road, half-close both ways, refused channels, many
// clients at once, bounded memory with a stalled side, an idle rule.

#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "command_world.h"
#include "forward_test_support.h"

namespace corvane::testing {
namespace {

using nlohmann::json;

struct LocalRules : ::testing::Test {
    explicit LocalRules(SshdOptions options = {}, ClientSettings settings = {})
        : sshd(std::move(options)), world(settings) {
        page.listen("forward-status");
        world.save_host(host_on(sshd, "h", AuthRef::password(), sshd.password()));
    }

    // Starts a saved rule; its bound port.
    std::uint16_t start(const ForwardRule& rule) {
        world.save_rule(rule);
        const auto answer = world.call("forward_start", {{"id", rule.id}});
        EXPECT_TRUE(answer.ok) << answer.json;
        return answer.ok ? json::parse(answer.json).at("boundPort").get<std::uint16_t>() : 0;
    }

    Sshd sshd;
    CommandWorld world;
    PageListener page{world.state->events};
};

// The answer of `command`, and how many "forward-status" events the hub had
// queued for a page by the time the answer came.
std::pair<Answer, std::size_t> call_counting_events(CommandWorld& world, const std::string& command,
                                                    json args) {
    auto& hub = *world.state->events;
    const std::string label = hub.open_window({});
    hub.listen(label, "forward-status");
    std::promise<std::pair<Answer, std::size_t>> answered;
    const bool known = world.dispatcher.dispatch_command(
        shell::Invocation{command,
                          shell::Payload(std::move(args)),
                          shell::Responder([&](bool ok, std::string text) {
                              answered.set_value({Answer{ok, std::move(text)},
                                                  hub.next_batch(label).messages.size()});
                          }),
                          {}});
    EXPECT_TRUE(known);
    auto f = answered.get_future();
    EXPECT_EQ(f.wait_for(60s), std::future_status::ready);
    auto out = f.get();
    hub.close_window(label);
    return out;
}

// Sends `n` pattern bytes on `fd` (then ends its sending side) while the
// caller reads; what came back.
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

TEST_F(LocalRules, MainRoad) {
    TcpService echo(echo_handler);
    world.save_rule(local_rule("r", "h", echo.port(), "127.0.0.1", 0, "localhost"));
    const auto [answer, events] = call_counting_events(world, "forward_start", {{"id", "r"}});
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(events, 1u) << "the event goes out before the reply";
    const auto port = json::parse(answer.json).at("boundPort").get<std::uint16_t>();
    EXPECT_NE(port, 0);
    EXPECT_EQ(answer.json, R"({"ruleId":"r","boundPort":)" + std::to_string(port) + "}");
    ASSERT_TRUE(page.wait_for([&] { return page.forward_statuses().size() == 1; }));
    EXPECT_EQ(page.forward_statuses()[0], json::parse("[" + answer.json + "]"));

    const UniqueFd client = dial(port);
    ASSERT_TRUE(client);
    const auto back = round_trip(client.get(), 1, 1u << 20);
    EXPECT_EQ(back.count(), 1u << 20);
    EXPECT_TRUE(back.intact());
    // The originator is the client; the target goes as typed.
    EXPECT_TRUE(sshd.wait_for_log("originator 127.0.0.1 port " +
                                  std::to_string(local_port(client.get())) +
                                  ", target localhost port " + std::to_string(echo.port())))
        << sshd.log();

    const auto stopped = world.call("forward_stop", {{"id", "r"}});
    EXPECT_EQ(stopped.text(), "ok null");
    ASSERT_TRUE(page.wait_for([&] { return page.forward_statuses().size() == 2; }));
    EXPECT_EQ(page.forward_statuses()[1], json::array());
    EXPECT_TRUE(refused(port));
}

TEST_F(LocalRules, AnIpv6ClientIsNamedInRfc5952Form) {
    TcpService echo(echo_handler);
    const auto port = start(local_rule("r6", "h", echo.port(), "::1"));
    ASSERT_TRUE(refused(port)) << "bound on ::1 only";
    const UniqueFd client = dial(port, true);
    ASSERT_TRUE(client);
    const auto back = round_trip(client.get(), 2, 1000);
    EXPECT_TRUE(back.intact() && back.count() == 1000);
    EXPECT_TRUE(
        sshd.wait_for_log("originator ::1 port " + std::to_string(local_port(client.get())) + ","))
        << sshd.log();
}

// A digest of everything read, sent once the client has ended its side.
void digest_handler(int fd) {
    PatternCheck check(3);
    receive_pattern(fd, check);
    const std::string answer =
        std::to_string(check.count()) + (check.intact() ? " intact" : " corrupt");
    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
}

TEST_F(LocalRules, HalfCloseGoesBothWays) {
    // The client ends its sending side first and still gets the answer.
    TcpService digest(digest_handler);
    const auto digest_port = start(local_rule("digest", "h", digest.port()));
    {
        const UniqueFd client = dial(digest_port);
        ASSERT_TRUE(send_pattern(client.get(), 3, 300000));
        ::shutdown(client.get(), SHUT_WR);
        EXPECT_EQ(read_all(client.get()), "300000 intact");
    }

    // The target ends its sending side first and still gets what follows.
    std::mutex mu;
    std::string heard;
    TcpService early([&](int fd) {
        ::send(fd, "hello", 5, MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        const std::string got = read_all(fd);
        std::lock_guard lock(mu);
        heard = got;
    });
    const auto early_port = start(local_rule("early", "h", early.port()));
    const UniqueFd client = dial(early_port);
    EXPECT_EQ(read_all(client.get()), "hello");
    ASSERT_TRUE(write_all(client.get(), "after the end"));
    ::shutdown(client.get(), SHUT_WR);
    ASSERT_TRUE(early.wait_finished(1, 10s));
    std::lock_guard lock(mu);
    EXPECT_EQ(heard, "after the end");
}

TEST_F(LocalRules, FiftyClientsAtOnceEachGetTheirOwnBytesBack) {
    TcpService echo(echo_handler);
    const auto port = start(local_rule("many", "h", echo.port()));
    constexpr int kClients = 50;
    std::vector<std::future<PatternCheck>> results;
    for (int i = 0; i < kClients; ++i) {
        results.push_back(std::async(std::launch::async, [port, i] {
            const UniqueFd client = dial(port);
            if (!client) return PatternCheck(0);
            return round_trip(client.get(), 100 + static_cast<std::uint64_t>(i), 1u << 20);
        }));
    }
    for (int i = 0; i < kClients; ++i) {
        const auto check = results[static_cast<std::size_t>(i)].get();
        EXPECT_EQ(check.count(), 1u << 20) << "client " << i;
        EXPECT_TRUE(check.intact()) << "client " << i;
    }
    EXPECT_EQ(sshd.log_count("server_request_direct_tcpip: originator"),
              static_cast<std::size_t>(kClients));
}

constexpr std::uint64_t kFlood = 256ull << 20;
constexpr std::size_t kHeapBoundKib = 32 * 1024;

// What a stalled side made the heap grow by, while it was stalled.
void expect_heap_bound(std::size_t before_kib, std::size_t during_kib) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer's allocator does not report through mallinfo2";
#endif
    EXPECT_LT(during_kib, before_kib + kHeapBoundKib)
        << "heap grew by " << (during_kib - std::min(during_kib, before_kib)) << " KiB";
}

TEST_F(LocalRules, AClientThatStopsReadingHoldsBackTheTargetInBoundedMemory) {
    TcpService source([](int fd) { send_pattern(fd, 7, kFlood); });
    const auto port = start(local_rule("source", "h", source.port()));
    const auto before = heap_in_use_kib();
    const UniqueFd client = dial(port);
    ASSERT_TRUE(client);
    std::this_thread::sleep_for(2s);  // everything that would pile up has piled up
    const auto during = heap_in_use_kib();
    PatternCheck check(7);
    receive_pattern(client.get(), check);
    EXPECT_EQ(check.count(), kFlood);
    EXPECT_TRUE(check.intact());
    expect_heap_bound(before, during);
}

TEST_F(LocalRules, ATargetThatStopsReadingHoldsBackTheClientInBoundedMemory) {
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::mutex mu;
    PatternCheck received(8);
    TcpService sink([&](int fd) {
        open.wait();
        PatternCheck check(8);
        receive_pattern(fd, check);
        std::lock_guard lock(mu);
        received = check;
    });
    const auto port = start(local_rule("sink", "h", sink.port()));
    const auto before = heap_in_use_kib();
    const UniqueFd client = dial(port);
    ASSERT_TRUE(client);
    std::thread writer([&] {
        send_pattern(client.get(), 8, kFlood);
        ::shutdown(client.get(), SHUT_WR);
    });
    std::this_thread::sleep_for(2s);
    const auto during = heap_in_use_kib();
    gate.set_value();
    writer.join();
    ASSERT_TRUE(sink.wait_finished(1, 120s));
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(received.count(), kFlood);
        EXPECT_TRUE(received.intact());
    }
    expect_heap_bound(before, during);
}

// The highest descriptor the process has open.
int highest_fd() {
    int highest = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d)) highest = std::max(highest, std::atoi(e->d_name));
        ::closedir(d);
    }
    return highest;
}

// Accepting while the process has no descriptor left pauses and tries
// again; the listener goes on, and the rule is not lost.
TEST_F(LocalRules, AcceptingWaitsOutAFullDescriptorTable) {
    TcpService echo(echo_handler);
    const auto port = start(local_rule("r", "h", echo.port()));
    // The client's socket exists before the table is full; connecting
    // takes no descriptor of ours.
    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(highest_fd() + 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);
    const int full = errno;
    const int connected = ::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // A few rounds of accept failing; nothing here may take a descriptor
    // meanwhile (reading sshd's log would).
    std::this_thread::sleep_for(350ms);
    for (const int fd : fillers) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_EQ(full, EMFILE);
    ASSERT_EQ(connected, 0);

    const auto back = round_trip(client.get(), 4, 1000);
    EXPECT_TRUE(back.intact() && back.count() == 1000);
    EXPECT_EQ(page.forward_statuses().size(), 1u) << "the rule was not lost";
    const UniqueFd another = dial(port);
    EXPECT_TRUE(another);
}

struct RefusingServer : LocalRules {
    RefusingServer() : LocalRules({.config = {"AllowTcpForwarding no"}}) {}
};

TEST_F(RefusingServer, EachClientIsClosedWithoutDataAndTheRuleStaysListed) {
    TcpService echo(echo_handler);
    const auto port = start(local_rule("r", "h", echo.port()));
    for (int i = 0; i < 2; ++i) {
        const UniqueFd client = dial(port);
        ASSERT_TRUE(client) << "accepted";
        (void)write_all(client.get(), "anyone?");
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(read_all(client.get(), 10s), "");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
    EXPECT_EQ(echo.finished(), 0u);
    EXPECT_EQ(world.call("forward_status", json::object()).json,
              R"([{"ruleId":"r","boundPort":)" + std::to_string(port) + "}]");
}

struct ShortLiveness : LocalRules {
    static ClientSettings settings() {
        ClientSettings s;
        s.keepalive_interval = 300ms;
        s.inactivity_timeout = 1s;
        return s;
    }
    ShortLiveness() : LocalRules({}, settings()) {}
};

TEST_F(ShortLiveness, AnIdleRuleOutlivesTheInactivityLimit) {
    TcpService echo(echo_handler);
    const auto port = start(local_rule("idle", "h", echo.port()));
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(world.call("forward_status", json::object()).json,
              R"([{"ruleId":"idle","boundPort":)" + std::to_string(port) + "}]");
    EXPECT_EQ(page.forward_statuses().size(), 1u) << "no event of a lost rule";
    const UniqueFd client = dial(port);
    const auto back = round_trip(client.get(), 9, 1000);
    EXPECT_TRUE(back.intact() && back.count() == 1000);
}

}  // namespace
}  // namespace corvane::testing
