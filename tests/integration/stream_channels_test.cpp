// Stream channels: a large receive window across a long link, backpressure
// that bounds memory by the window, the half-close of stream pumps, and a
// message written in pieces that leaves in one packet when they wait together.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <future>

#include "delay_proxy.h"
#include "ssh/stream_pump.h"
#include "ssh_test_support.h"

namespace corvane::testing {
namespace {

constexpr std::uint64_t kMiB = 1u << 20;

// Prints SHA-256 of N random bytes on standard error, then the bytes.
std::string random_bytes_command(std::uint64_t n) {
    return "f=$(mktemp) && head -c " + std::to_string(n) +
           " /dev/urandom > \"$f\" && sha256sum < \"$f\" | cut -d' ' -f1 >&2 && cat \"$f\"; "
           "rm -f \"$f\"";
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

Result<ChannelRef> exec_stream(const std::shared_ptr<SshClient>& client,
                               std::shared_ptr<ChannelSink> sink, std::uint32_t window,
                               const std::string& command) {
    auto channel = open_session_channel(client, std::move(sink), {.receive_window = window});
    if (!channel) return channel;
    auto r = wait_answer([&](AnswerDone d) { channel->request(ExecRequest{command}, d); });
    if (!r) return fail(r.error());
    if (*r != Answer::Accepted) return fail(CoreError::ssh("exec refused"));
    return channel;
}

TEST(StreamChannels, ALargeWindowCarries64MiBIntactAcrossA20MsRoundTrip) {
    TestServer server;
    DelayProxy link(server.sshd.port(), {.delay = 10ms});
    auto target = password_target(server.sshd, server.sshd.password());
    target.port = link.port();
    auto c = server.connect(std::move(target)).value();
    auto sink = std::make_shared<StreamSink>();
    ASSERT_TRUE(exec_stream(c.client, sink, 8 * kMiB, random_bytes_command(64 * kMiB)));
    ASSERT_TRUE(sink->wait_end(120s));
    EXPECT_EQ(sink->bytes(), 64 * kMiB);
    EXPECT_EQ(sink->digest(), trimmed(sink->error_text()));
    EXPECT_LE(sink->largest_piece(), kStreamPiece);
    EXPECT_EQ(sink->controls().back(), StreamSink::Control::End);
}

TEST(StreamChannels, AStalledConsumerHoldsTheServerBackWithinTheWindow) {
    constexpr std::uint32_t kWindow = 8 * kMiB;
    TestServer server;
    auto c = server.connect().value();
    auto sink = std::make_shared<StreamSink>();
    const std::size_t baseline_kib = heap_in_use_kib();
    auto channel = exec_stream(c.client, sink, kWindow, random_bytes_command(64 * kMiB));
    ASSERT_TRUE(channel);
    // Flowing first, so that the window has grown to its size.
    ASSERT_TRUE(sink->wait_bytes(16 * kMiB));
    sink->set_room(false);
    std::this_thread::sleep_for(300ms);
    const auto held_at = sink->bytes();
    std::size_t peak_kib = 0;
    for (int i = 0; i < 20; ++i) {
        peak_kib = std::max(peak_kib, heap_in_use_kib());
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(sink->bytes(), held_at) << "data went on arriving while the sink had no room";
    EXPECT_LT(held_at, 64 * kMiB);

    sink->set_room(true);
    channel->resume();
    // Only stops a hang: a sanitized build beside a full suite has needed
    // more than a minute for the remaining 48 MiB.
    ASSERT_TRUE(sink->wait_end(180s));
    EXPECT_EQ(sink->bytes(), 64 * kMiB);
    EXPECT_EQ(sink->digest(), trimmed(sink->error_text()));
#if defined(CORVANE_SANITIZED)
    GTEST_SKIP() << "a sanitizer's allocator does not report through mallinfo2";
#endif
    // Held back, the connection holds the window (in libssh's buffer) and
    // little else.
    EXPECT_LT(peak_kib - std::min(peak_kib, baseline_kib), (kWindow + 2 * kMiB) / 1024)
        << "peak " << peak_kib << " KiB, at the start " << baseline_kib << " KiB";
}

// Half-close through a pump on a direct-tcpip channel: each side ends its
// sending while still reading what the other sends.
struct HalfCloseCase {
    const char* name;
    std::uint32_t window;
    // The service on the server's side speaks first and ends, then reads;
    // otherwise our socket does.
    bool service_first;
};

void PrintTo(const HalfCloseCase& c, std::ostream* os) {
    *os << c.name;
}

class HalfClose : public ::testing::TestWithParam<HalfCloseCase> {};

TEST_P(HalfClose, EachSideStillReceivesAfterItEndedItsSending) {
    const auto& param = GetParam();
    const std::string answer(3 * kMiB, 'a');
    std::promise<std::string> service_got;
    OneShotServer service([&](int fd) {
        if (param.service_first) {
            write_all(fd, answer);
            ::shutdown(fd, SHUT_WR);
            service_got.set_value(read_all(fd));
        } else {
            service_got.set_value(read_all(fd));
            write_all(fd, answer);
        }
    });
    TestServer server;
    auto c = server.connect().value();
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    UniqueFd ours(sv[0]);
    auto opened = wait_done([&](Done d) {
        pump_direct_tcpip(c.client, DirectTcpip{"127.0.0.1", service.port(), "127.0.0.1", 50000},
                          UniqueFd(sv[1]), {.receive_window = param.window}, d);
    });
    ASSERT_TRUE(opened) << opened.error().to_string();

    std::string we_got;
    if (param.service_first) {
        we_got = read_all(ours.get());  // up to the service's end of file
        ASSERT_TRUE(write_all(ours.get(), "ping"));
        ::shutdown(ours.get(), SHUT_WR);
    } else {
        ASSERT_TRUE(write_all(ours.get(), "ping"));
        ::shutdown(ours.get(), SHUT_WR);
        we_got = read_all(ours.get());
    }
    auto got = service_got.get_future();
    ASSERT_EQ(got.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(got.get(), "ping");
    EXPECT_EQ(we_got.size(), answer.size());
    EXPECT_TRUE(we_got == answer);
    // Both directions ended: the channel is closed, and our socket with it.
    EXPECT_EQ(read_all(ours.get(), 5s), "");
    EXPECT_TRUE(server.sshd.wait_for_log("channel 0: free"));
}

INSTANTIATE_TEST_SUITE_P(
    Pumps, HalfClose,
    ::testing::Values(HalfCloseCase{"socket_first_message_window", 0, false},
                      HalfCloseCase{"socket_first_stream_window", 2 * kMiB, false},
                      HalfCloseCase{"service_first_message_window", 0, true},
                      HalfCloseCase{"service_first_stream_window", 2 * kMiB, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A message written in pieces (its length, then its body) that wait in the
// socket together when the pump reads leaves as one packet, which the target
// reads whole: split, sshd (no TCP_NODELAY toward the target) would hold the
// body back until the target acknowledged the length.
TEST(StreamChannels, PiecesWaitingTogetherReachTheTargetInOneRead) {
    std::promise<std::string> first_read;
    OneShotServer service([&](int fd) {
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        first_read.set_value(std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0))));
        read_all(fd);
    });
    TestServer server;
    auto c = server.connect().value();
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    UniqueFd ours(sv[0]);
    const std::string body(100, 'q');
    ASSERT_TRUE(write_all(ours.get(), std::string_view("\0\0\0\x64", 4)));
    ASSERT_TRUE(write_all(ours.get(), body));
    auto opened = wait_done([&](Done d) {
        pump_direct_tcpip(c.client, DirectTcpip{"127.0.0.1", service.port(), "127.0.0.1", 50000},
                          UniqueFd(sv[1]), {}, d);
    });
    ASSERT_TRUE(opened) << opened.error().to_string();
    auto got = first_read.get_future();
    ASSERT_EQ(got.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(got.get(), std::string("\0\0\0\x64", 4) + body);
    ours.reset();  // the service's read ends with ours
}

TEST(StreamChannels, ARefusedDirectTcpipClosesTheSocketUnwritten) {
    TestServer server({.config = {"AllowTcpForwarding no"}});
    auto c = server.connect().value();
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    UniqueFd ours(sv[0]);
    auto opened = wait_done([&](Done d) {
        pump_direct_tcpip(c.client, DirectTcpip{"127.0.0.1", 9, "127.0.0.1", 50000},
                          UniqueFd(sv[1]), {}, d);
    });
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().to_string().starts_with("ssh error: "))
        << opened.error().to_string();
    EXPECT_EQ(read_all(ours.get(), 5s), "");
    EXPECT_FALSE(c.client->ended());
}

}  // namespace
}  // namespace corvane::testing
