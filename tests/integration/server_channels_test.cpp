// What the server starts: forwarded-tcpip channels for a `tcpip-forward`,
// the channels nobody asked for, and the session-level requests that share
// libssh's one request slot with the keepalive.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include "ssh/stream_pump.h"
#include "ssh_test_support.h"

namespace corvane::testing {
namespace {

// Offers a pump for every forwarded channel and keeps what was offered.
struct PumpAcceptor {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<ForwardedChannel> offers;
    std::vector<std::shared_ptr<StreamPump>> pumps;

    ChannelAcceptor acceptor() {
        return [this](const ForwardedChannel& offer) {
            auto pump = std::make_shared<StreamPump>();
            std::lock_guard lock(mu);
            offers.push_back(offer);
            pumps.push_back(pump);
            cv.notify_all();
            return pump;
        };
    }
    std::shared_ptr<StreamPump> wait_pump(std::size_t n) {
        std::unique_lock lock(mu);
        if (!cv.wait_for(lock, 30s, [&] { return pumps.size() >= n; })) return nullptr;
        return pumps[n - 1];
    }
};

std::future<Result<ForwardAnswer>> request_forward(SshClient& client, std::uint16_t port,
                                                   ChannelAcceptor acceptor) {
    auto promise = std::make_shared<std::promise<Result<ForwardAnswer>>>();
    auto future = promise->get_future();
    client.request_forward("127.0.0.1", port, {.receive_window = 2u << 20}, std::move(acceptor),
                           [promise](Result<ForwardAnswer> r) { promise->set_value(r); });
    return future;
}

Result<ForwardAnswer> forward_now(SshClient& client, std::uint16_t port, ChannelAcceptor acceptor) {
    auto f = request_forward(client, port, std::move(acceptor));
    if (f.wait_for(30s) != std::future_status::ready) {
        return fail(CoreError::io("test gave up waiting for the forward's answer"));
    }
    return f.get();
}

// Runs `command` on its own exec channel of `client`; its output.
std::shared_ptr<RecordingSink> run(const std::shared_ptr<SshClient>& client,
                                   const std::string& command) {
    auto sink = std::make_shared<RecordingSink>();
    auto channel = open_session_channel(client, sink);
    if (!channel) throw std::runtime_error(channel.error().to_string());
    if (wait_answer([&](AnswerDone d) { channel->request(ExecRequest{command}, d); }) !=
        Answer::Accepted)
        throw std::runtime_error("exec failed");
    return sink;
}

std::string connect_and_talk(std::uint16_t port) {
    return "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + " && printf hello >&3 && cat <&3";
}

std::string recv_exactly(int fd, std::size_t n) {
    std::string out;
    char buf[256];
    while (out.size() < n) {
        const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (got <= 0) break;
        out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
}

TEST(Forwards, PortZeroIsAnsweredWithThePortAndItsChannelsAreAdoptedUntilCancelled) {
    TestServer server;
    auto c = server.connect().value();
    PumpAcceptor accept;
    auto answer = forward_now(*c.client, 0, accept.acceptor());
    ASSERT_TRUE(answer) << answer.error().to_string();
    ASSERT_EQ(answer->answer, Answer::Accepted);
    const std::uint16_t port = answer->bound_port;
    ASSERT_NE(port, 0);

    // A client on the server's side connects; its channel is adopted and
    // its bytes make the round trip through our end of a pump.
    auto remote = run(c.client, connect_and_talk(port));
    auto pump = accept.wait_pump(1);
    ASSERT_NE(pump, nullptr);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    UniqueFd ours(sv[0]);
    pump->start(UniqueFd(sv[1]));
    EXPECT_EQ(recv_exactly(ours.get(), 5), "hello");
    ASSERT_TRUE(write_all(ours.get(), "HELLO"));
    ::shutdown(ours.get(), SHUT_WR);
    ASSERT_TRUE(remote->wait_end());
    EXPECT_EQ(remote->data(false), "HELLO");
    {
        std::lock_guard lock(accept.mu);
        ASSERT_EQ(accept.offers.size(), 1u);
        EXPECT_EQ(accept.offers[0].bound_address, "127.0.0.1");
        EXPECT_EQ(accept.offers[0].bound_port, port);
        EXPECT_EQ(accept.offers[0].originator_address, "127.0.0.1");
    }

    // Cancelled, the server listens no more.
    EXPECT_EQ(wait_answer([&](AnswerDone d) { c.client->cancel_forward("127.0.0.1", port, d); }),
              Answer::Accepted);
    auto refused = run(c.client, connect_and_talk(port) + "; echo rc=$?");
    ASSERT_TRUE(refused->wait_end());
    EXPECT_EQ(refused->data(false), "rc=1\n");
    EXPECT_EQ(accept.offers.size(), 1u);
}

TEST(Forwards, ARefusedForwardIsAnAnswerAndRegistersNothing) {
    TestServer server({.config = {"AllowTcpForwarding no"}});
    auto c = server.connect().value();
    PumpAcceptor accept;
    auto answer = forward_now(*c.client, 0, accept.acceptor());
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(answer->answer, Answer::Refused);
    EXPECT_EQ(wait_answer([&](AnswerDone d) { c.client->cancel_forward("127.0.0.1", 1, d); }),
              Answer::Refused);
    EXPECT_FALSE(c.client->ended());
}

// libssh's one request slot, shared: whichever of the keepalive and a
// forward request is on the wire first, each gets its own answer.
struct TurnCase {
    const char* name;
    bool keepalive_first;
};

void PrintTo(const TurnCase& c, std::ostream* os) {
    *os << c.name;
}

class RequestSlot : public ::testing::TestWithParam<TurnCase> {};

TEST_P(RequestSlot, KeepaliveAndForwardRequestEachGetTheirOwnAnswer) {
    // Keepalives fall due 10 s after the server's last word: the pause and
    // the request made at once come well before it, even on a busy machine
    // under a sanitizer, and the request made late comes well after it.
    TestServer server({}, {.keepalive_interval = 10s, .keepalive_max = 50});
    auto c = server.connect().value();
    const auto connected = std::chrono::steady_clock::now();
    server.sshd.pause();  // nothing is answered meanwhile
    std::future<Result<ForwardAnswer>> answer;
    if (GetParam().keepalive_first) {
        std::this_thread::sleep_until(connected + 20s);  // a keepalive waits for its answer
        answer = request_forward(*c.client, 0, PumpAcceptor().acceptor());
    } else {
        answer = request_forward(*c.client, 0, PumpAcceptor().acceptor());
        std::this_thread::sleep_until(connected + 20s);  // a keepalive fell due meanwhile
    }
    EXPECT_EQ(answer.wait_for(300ms), std::future_status::timeout);
    server.sshd.resume();
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    auto r = answer.get();
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->answer, Answer::Accepted);  // the keepalive's refusal was not taken for it
    EXPECT_NE(r->bound_port, 0);

    ASSERT_TRUE(server.sshd.wait_for_log("rtype keepalive@openssh.com"));
    const std::string log = server.sshd.log();
    const auto keepalive = log.find("rtype keepalive@openssh.com");
    const auto forward = log.find("rtype tcpip-forward");
    ASSERT_NE(forward, std::string::npos);
    EXPECT_EQ(keepalive < forward, GetParam().keepalive_first);
    EXPECT_FALSE(c.client->ended()) << c.client->end_reason();
}

INSTANTIATE_TEST_SUITE_P(Turns, RequestSlot,
                         ::testing::Values(TurnCase{"keepalive_first", true},
                                           TurnCase{"request_first", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Runs a request libssh has but the connection does not offer, on the
// owner thread, until it is answered.
void raw_request(const std::shared_ptr<SshClient>& client, std::uint64_t channel,
                 std::function<int(ssh_channel)> request) {
    for (int i = 0; i < 500; ++i) {
        std::promise<int> rc;
        client->post([&](SshConnection& c) { rc.set_value(request(c.channel_handle(channel))); });
        if (rc.get_future().get() != SSH_AGAIN) return;
        std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("the request was never answered");
}

// Channels the server opens that nobody takes are refused, "administratively
// prohibited", and the terminal on the same connection carries on.
struct RefusalCase {
    const char* name;
    std::vector<std::string> config;
    // Sets the server up to open its channel; gives what to type into the
    // terminal so that it does.
    std::function<std::string(const std::shared_ptr<SshClient>&, std::uint64_t channel)> prepare;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, AChannelNobodyTakesIsRefusedAndTheTerminalGoesOn) {
    TestServer server({.config = GetParam().config});
    auto c = server.connect().value();
    auto terminal = std::make_shared<RecordingSink>();
    auto channel = open_session_channel(c.client, terminal);
    ASSERT_TRUE(channel);
    ASSERT_EQ(wait_answer([&](AnswerDone d) {
                  channel->request(PtyRequest{"xterm", 200, 24}, d);
              }),
              Answer::Accepted);
    const std::string trigger = GetParam().prepare(c.client, channel->id());
    ASSERT_EQ(wait_answer([&](AnswerDone d) { channel->request(ShellRequest{}, d); }),
              Answer::Accepted);

    const auto typed = [&](const std::string& line) {
        std::vector<std::uint8_t> bytes(line.begin(), line.end());
        bytes.push_back('\n');
        channel->write(std::move(bytes));
    };
    typed(trigger + "; echo finished-$((40+2))");
    ASSERT_TRUE(terminal->wait_data("finished-42")) << terminal->data(false);
    ASSERT_TRUE(server.sshd.wait_for_log("administratively prohibited")) << server.sshd.log();
    typed("echo still-$((40+2))");
    EXPECT_TRUE(terminal->wait_data("still-42")) << terminal->data(false);
    EXPECT_FALSE(c.client->ended());
}

INSTANTIATE_TEST_SUITE_P(
    Unwanted, Refusals,
    ::testing::Values(
        RefusalCase{"forward_without_acceptor",
                    {},
                    [](const std::shared_ptr<SshClient>& client, std::uint64_t) {
                        auto r = forward_now(*client, 0, nullptr);
                        if (!r || r->answer != Answer::Accepted)
                            throw std::runtime_error("no forward");
                        return "(exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(r->bound_port) +
                               " && cat <&3)";
                    }},
        RefusalCase{"x11",
                    {"X11Forwarding yes"},
                    [](const std::shared_ptr<SshClient>& client, std::uint64_t channel) {
                        raw_request(client, channel, [](ssh_channel ch) {
                            return ssh_channel_request_x11(ch, 0, nullptr, nullptr, 0);
                        });
                        return std::string(
                            "d=${DISPLAY#*:}; (exec 3<>/dev/tcp/127.0.0.1/$((6000+${d%.*})) "
                            "&& cat <&3)");
                    }},
        RefusalCase{"agent",
                    {},
                    [](const std::shared_ptr<SshClient>& client, std::uint64_t channel) {
                        raw_request(client, channel, [](ssh_channel ch) {
                            return ssh_channel_request_auth_agent(ch);
                        });
                        return std::string("ssh-add -l");
                    }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace corvane::testing
