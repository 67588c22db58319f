// What both kinds of rule do with the connections they carry, against real
// sshd and the test's own services: many clients at once, half-close both
// ways, a side that stops reading held back in bounded memory while
// everything still arrives, and small writes that go out at once.
// The client is the rule's client: a local rule's connects here, a remote
// rule's to the port sshd listens on.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "forward_test_support.h"
#include "socket_probe.h"

namespace corvane::testing {
namespace {

struct Carried : ::testing::TestWithParam<ForwardKind>, RuleWorld {
    // A rule of the case's kind to `target_port`; the port its clients dial.
    std::uint16_t carry(const std::string& id, std::uint16_t target_port) {
        auto rule = local_rule(id, "h", target_port);
        rule.kind = GetParam();
        return started(rule);
    }
};

TEST_P(Carried, ManyClientsAtOnceEachGetTheirOwnBytesBack) {
    TcpService echo(echo_handler);
    const auto port = carry("many", echo.port());
    const int clients = GetParam() == ForwardKind::Local ? 50 : 20;
    constexpr std::uint64_t kBytes = (1u << 20) / kVolumeShare;
    std::vector<std::future<PatternCheck>> results;
    for (int i = 0; i < clients; ++i) {
        results.push_back(std::async(std::launch::async, [port, i] {
            const UniqueFd client = dial(port);
            if (!client) return PatternCheck(0);
            return round_trip(client.get(), 100 + static_cast<std::uint64_t>(i), kBytes);
        }));
    }
    for (int i = 0; i < clients; ++i) {
        const auto check = results[static_cast<std::size_t>(i)].get();
        EXPECT_EQ(check.count(), kBytes) << "client " << i;
        EXPECT_TRUE(check.intact()) << "client " << i;
    }
    if (GetParam() == ForwardKind::Local) {
        EXPECT_EQ(sshd.log_count("server_request_direct_tcpip: originator"),
                  static_cast<std::size_t>(clients));
    }
}

TEST_P(Carried, HalfCloseGoesBothWays) {
    // The client ends its sending side first and still gets the answer.
    TcpService digest(digest_handler);
    const auto digest_port = carry("digest", digest.port());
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
    const auto early_port = carry("early", early.port());
    const UniqueFd client = dial(early_port);
    EXPECT_EQ(read_all(client.get()), "hello");
    ASSERT_TRUE(write_all(client.get(), "after the end"));
    ::shutdown(client.get(), SHUT_WR);
    ASSERT_TRUE(early.wait_finished(1, 10s));
    std::lock_guard lock(mu);
    EXPECT_EQ(heard, "after the end");
}

TEST_P(Carried, AClientThatStopsReadingHoldsBackTheTargetInBoundedMemory) {
    TcpService source([](int fd) { send_pattern(fd, 7, kFlood); });
    const auto port = carry("source", source.port());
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

TEST_P(Carried, ATargetThatStopsReadingHoldsBackTheClientInBoundedMemory) {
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
    const auto port = carry("sink", sink.port());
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

// The socket the rule holds on our side (the client's a local rule accepts,
// the target's a remote rule connects to) has TCP_NODELAY: a small write
// that follows another must not wait for the peer's delayed acknowledgement.
TEST_P(Carried, OurSocketSendsSmallWritesAtOnce) {
    std::promise<PortPair> accepted;
    TcpService echo([&](int fd) {
        accepted.set_value(ports_of(fd));
        echo_handler(fd);
    });
    const auto port = carry("nodelay", echo.port());
    const UniqueFd client = dial(port);
    ASSERT_TRUE(client);
    ASSERT_TRUE(write_all(client.get(), "x"));
    ASSERT_EQ(read_exactly(client.get(), 1), "x") << "carried both ways";
    auto target_side = accepted.get_future();
    ASSERT_EQ(target_side.wait_for(10s), std::future_status::ready);
    // Local: ours is the accepted end of the client's connection. Remote:
    // ours dialled the target, whose accepted end names our port as its peer.
    const PortPair ours = GetParam() == ForwardKind::Local
                              ? PortPair{port, local_port(client.get())}
                              : PortPair{target_side.get().peer, echo.port()};
    EXPECT_EQ(no_delay_of(::getpid(), ours.local, ours.peer), std::optional<bool>(true));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Carried, ::testing::Values(ForwardKind::Local, ForwardKind::Remote),
                         [](const auto& param_info) { return kind_name(param_info.param); });

}  // namespace
}  // namespace corvane::testing
