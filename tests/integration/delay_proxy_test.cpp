// The delay proxy of the test support code: the delay each way, the rate
// cap, half-close passed on, and the cut.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include "delay_proxy.h"
#include "ssh_test_support.h"

namespace corvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

// An echo that answers once its peer has shut its sending side.
void echo_after_end(int fd) {
    const std::string got = read_all(fd);
    write_all(fd, "echo:" + got);
}

TEST(DelayProxy, DelaysEachWayAndPassesTheHalfCloseOn) {
    OneShotServer echo(echo_after_end);
    DelayProxy proxy(echo.port(), {.delay = 40ms});
    UniqueFd fd = dial_loopback(proxy.port());
    ASSERT_TRUE(fd);
    const auto start = Clock::now();
    ASSERT_TRUE(write_all(fd.get(), "ping"));
    ::shutdown(fd.get(), SHUT_WR);
    EXPECT_EQ(read_all(fd.get()), "echo:ping");
    EXPECT_GE(Clock::now() - start, 80ms);  // there and back
}

TEST(DelayProxy, KeepsToItsRate) {
    constexpr std::size_t kBytes = 1u << 20;
    OneShotServer sink([](int fd) { write_all(fd, std::to_string(read_all(fd).size())); });
    DelayProxy proxy(sink.port(), {.delay = 0ms, .bytes_per_second = 4u << 20});
    UniqueFd fd = dial_loopback(proxy.port());
    const auto start = Clock::now();
    ASSERT_TRUE(write_all(fd.get(), std::string(kBytes, 'x')));
    ::shutdown(fd.get(), SHUT_WR);
    EXPECT_EQ(read_all(fd.get()), std::to_string(kBytes));
    EXPECT_GE(Clock::now() - start, 200ms);  // 1 MiB at 4 MiB/s
}

TEST(DelayProxy, ACutResetsTheConnectionsItCarries) {
    std::promise<std::string> server_saw;
    OneShotServer server([&](int fd) {
        std::string got(6, '\0');
        if (::recv(fd, got.data(), got.size(), MSG_WAITALL) != 6) got.clear();
        server_saw.set_value(got);
        (void)read_all(fd);
    });
    DelayProxy proxy(server.port(), {.delay = 1ms});
    UniqueFd fd = dial_loopback(proxy.port());
    ASSERT_TRUE(write_all(fd.get(), "before"));
    auto saw = server_saw.get_future();
    ASSERT_EQ(saw.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(saw.get(), "before");
    EXPECT_EQ(proxy.connections(), 1u);
    proxy.cut();
    EXPECT_EQ(proxy.connections(), 0u);
    char c;
    EXPECT_EQ(::recv(fd.get(), &c, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
    EXPECT_TRUE(server.wait_done());
    // New connections are carried as before.
    EXPECT_TRUE(dial_loopback(proxy.port()));
}

}  // namespace
}  // namespace corvane::testing
