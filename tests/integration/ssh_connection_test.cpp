// The owner loop of a connection against real sshd: channel reads with
// backpressure, ordered writes, keepalives and the inactivity limit, and
// many attempts at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "ssh_test_support.h"

namespace corvane::testing {
namespace {

using Kind = RecordingSink::Event::Kind;

struct Connected : TestServer {
    ConnectedClient client;

    explicit Connected(ClientSettings settings = {}) : TestServer({}, settings) {
        auto r = connect();
        if (!r) throw std::runtime_error(r.error().to_string());
        client = std::move(*r);
    }

    // Opens a session channel running `command`.
    ChannelRef exec(std::shared_ptr<ChannelSink> sink, const std::string& command,
                    ChannelOptions options = {}) {
        auto channel = open_session_channel(client.client, std::move(sink), options);
        if (!channel) throw std::runtime_error(channel.error().to_string());
        auto r = wait_answer([&](AnswerDone d) { channel->request(ExecRequest{command}, d); });
        if (!r) throw std::runtime_error(r.error().to_string());
        if (*r != Answer::Accepted) throw std::runtime_error("exec refused");
        return *channel;
    }
};

std::vector<Kind> kinds_without_data(const std::vector<RecordingSink::Event>& events) {
    std::vector<Kind> out;
    for (const auto& e : events) {
        if (e.kind != Kind::Data) out.push_back(e.kind);
    }
    return out;
}

// Message channels (terminals) and stream channels hold back alike.
class HeldBack : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(HeldBack, OutputStopsTheServerAndArrivesWholeAndInOrder) {
    Connected c;
    auto sink = std::make_shared<RecordingSink>(/*room=*/false);
    // Far more than the receive window and the buffers on the way.
    constexpr std::size_t kSize = 8 * 1024 * 1024;
    auto channel =
        c.exec(sink, "head -c " + std::to_string(kSize) + " /dev/zero; printf tail >&2; exit 3",
               {.receive_window = GetParam()});

    // While nothing is read, flow control keeps the command from finishing.
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(c.sshd.log_count("session_exit_message"), 0u);
    EXPECT_TRUE(sink->events().empty());

    sink->set_room(true);
    channel.resume();
    // A few seconds on a loaded sanitizer build.
    ASSERT_TRUE(sink->wait_end(120s));
    EXPECT_EQ(sink->data(false), std::string(kSize, '\0'));
    EXPECT_EQ(sink->data(true), "tail");
    const auto events = sink->events();
    const auto last_data = std::find_if(events.rbegin(), events.rend(),
                                        [](const auto& e) { return e.kind == Kind::Data; });
    // sshd sends exit-status when the command ends, possibly ahead of output
    // still waiting for the window; end of file only follows all of it.
    const auto first_end = std::find_if(events.begin(), events.end(), [](const auto& e) {
        return e.kind != Kind::Data && e.kind != Kind::Exit;
    });
    EXPECT_LT(last_data.base() - events.begin(), first_end - events.begin() + 1);
    auto control = kinds_without_data(events);
    ASSERT_EQ(control.size(), 4u);
    // exit-status and eof come in the server's order; close and end last.
    std::sort(control.begin(), control.begin() + 2);
    EXPECT_EQ(control, (std::vector<Kind>{Kind::Eof, Kind::Exit, Kind::Close, Kind::End}));
    for (const auto& e : events) {
        if (e.kind == Kind::Exit) {
            EXPECT_EQ(e.status, 3u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, HeldBack, ::testing::Values(0u, 4u << 20),
                         [](const auto& param_info) {
                             return param_info.param == 0 ? std::string("message")
                                                          : std::string("stream");
                         });

// What the server's set-up makes of the session requests and opens.
struct SetupCase {
    const char* name;
    SshdOptions options;
    // The "sftp" subsystem's answer, and whether a second channel opens.
    Answer sftp;
    bool second_channel;
};

void PrintTo(const SetupCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerSetup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(ServerSetup, DecidesTheSubsystemAndTheNumberOfChannels) {
    TestServer server(GetParam().options);
    auto c = server.connect().value();
    auto first = open_session_channel(c.client, std::make_shared<RecordingSink>());
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(wait_answer([&](AnswerDone d) { first->request(SubsystemRequest{"sftp"}, d); }),
              GetParam().sftp);
    auto second = open_session_channel(c.client, std::make_shared<RecordingSink>());
    EXPECT_EQ(second.has_value(), GetParam().second_channel);
    if (!second) {
        EXPECT_EQ(second.error().to_string(),
                  "ssh error: the server refused another session on this connection");
    }
    EXPECT_FALSE(c.client->ended());
}

// A server that allows no session at all (sshd's MaxSessions 0) refuses
// the first, and says so as that.
TEST(ServerSetupNoSession, TheFirstSessionRefusedIsToldAsSuch) {
    TestServer server({.max_sessions = 0});
    auto c = server.connect().value();
    auto first = open_session_channel(c.client, std::make_shared<RecordingSink>());
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().to_string(), "ssh error: the server refused to open a session");
    EXPECT_FALSE(c.client->ended());
}

INSTANTIATE_TEST_SUITE_P(
    Rig, ServerSetup,
    ::testing::Values(SetupCase{"defaults", {}, Answer::Accepted, true},
                      SetupCase{"sftp_server_program",
                                {.sftp = "/usr/lib/openssh/sftp-server"},
                                Answer::Accepted,
                                true},
                      SetupCase{"no_sftp", {.sftp = "none"}, Answer::Refused, true},
                      SetupCase{"one_session", {.max_sessions = 1}, Answer::Accepted, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Channels, WritesReachTheServerInTheOrderMade) {
    Connected c;
    auto sink = std::make_shared<RecordingSink>();
    auto channel = c.exec(sink, "cat");
    std::string sent;
    std::vector<std::future<Result<void>>> acks;
    // A paste larger than the peer's window, a single byte, another block.
    for (std::size_t size : {3u * 1024 * 1024, 1u, 100000u}) {
        std::vector<std::uint8_t> block(size);
        for (std::size_t i = 0; i < size; ++i)
            block[i] = static_cast<std::uint8_t>((i * 7 + size) % 251);
        sent.append(block.begin(), block.end());
        auto p = std::make_shared<std::promise<Result<void>>>();
        acks.push_back(p->get_future());
        channel.write(std::move(block), [p](Result<void> r) { p->set_value(r); });
    }
    channel.send_eof();
    for (auto& a : acks) {
        ASSERT_EQ(a.wait_for(30s), std::future_status::ready);
        EXPECT_TRUE(a.get());
    }
    ASSERT_TRUE(sink->wait_end());
    EXPECT_TRUE(sink->data(false) == sent) << "echo differs from what was written";
}

// Writes the peer's close leaves unsent, and those after it, say they were
// dropped; the end of file and the close are done all the same.
TEST(Channels, WritesAfterThePeersCloseFailAsDropped) {
    Connected c;
    auto sink = std::make_shared<RecordingSink>();
    // Reads nothing, so a write larger than the window waits for it.
    auto channel = c.exec(sink, "sleep 1");
    auto waiting = std::make_shared<std::promise<Result<void>>>();
    channel.write(std::vector<std::uint8_t>(8u << 20, 'x'),
                  [waiting](Result<void> r) { waiting->set_value(r); });
    ASSERT_TRUE(sink->wait_end());
    auto left = waiting->get_future();
    ASSERT_EQ(left.wait_for(30s), std::future_status::ready);
    const auto r = left.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "session is closed");
    const auto later = wait_done([&](Done d) { channel.write({1, 2, 3}, d); });
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().to_string(), "session is closed");
    EXPECT_TRUE(wait_done([&](Done d) { channel.send_eof(d); }));
    EXPECT_TRUE(wait_done([&](Done d) { channel.close(d); }));
}

struct LivenessCase {
    const char* name;
    ClientSettings settings;
    const char* reason;
};

void PrintTo(const LivenessCase& c, std::ostream* os) {
    *os << c.name;
}

class Liveness : public ::testing::TestWithParam<LivenessCase> {};

TEST_P(Liveness, StoppedServerIsDroppedByItsLimit) {
    Connected c(GetParam().settings);
    auto sink = std::make_shared<RecordingSink>();
    auto channel = open_session_channel(c.client.client, sink);
    ASSERT_TRUE(channel);
    c.sshd.pause();
    const bool ended = sink->wait_end(20s);
    c.sshd.resume();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(c.client.client->ended());
    EXPECT_EQ(c.client.client->end_reason(), GetParam().reason);
    // Everything on a dead connection fails with its reason.
    auto w = wait_done([&](Done d) { channel->write({1, 2, 3}, d); });
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().to_string(), std::string("ssh error: ") + GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, Liveness,
    ::testing::Values(
        LivenessCase{"keepalive",
                     {.inactivity_timeout = 1h, .keepalive_interval = 300ms, .keepalive_max = 3},
                     "keepalive timeout: the server did not answer"},
        LivenessCase{"inactivity",
                     {.inactivity_timeout = 1s, .keepalive_interval = 0ms},
                     "inactivity timeout"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Liveness, AnsweredKeepalivesKeepAnIdleConnectionOpen) {
    // Ten unanswered probes (a second) would end it; the silence lasts three
    // times that, so only answers that reset the count keep it open.
    Connected c({.keepalive_interval = 100ms, .keepalive_max = 10});
    std::this_thread::sleep_for(3s);
    EXPECT_FALSE(c.client.client->ended()) << c.client.client->end_reason();
    EXPECT_GE(c.sshd.log_count("keepalive@openssh.com"), 5u);
}

// The owner thread held up past every limit, as on a busy machine: what the
// server sent meanwhile is read before its silence is judged, and each probe
// sent afterwards is given its interval to be answered.
struct HeldUpCase {
    const char* name;
    ClientSettings settings;
    const char* command;  // runs while the thread is held
    const char* output;
};

void PrintTo(const HeldUpCase& c, std::ostream* os) {
    *os << c.name;
}

class HeldUpOwner : public ::testing::TestWithParam<HeldUpCase> {};

TEST_P(HeldUpOwner, KeepsAConnectionWhoseServerAnswers) {
    const auto& row = GetParam();
    Connected c(row.settings);
    auto sink = std::make_shared<RecordingSink>();
    c.exec(sink, row.command);
    {
        OwnerHold hold(*c.client.client);
        std::this_thread::sleep_for(3s);  // past the limits below
    }
    ASSERT_TRUE(sink->wait_data(row.output)) << c.client.client->end_reason();
    std::this_thread::sleep_for(1s);  // ten probes, each answered
    EXPECT_FALSE(c.client.client->ended()) << c.client.client->end_reason();
    EXPECT_EQ(sink->data(false), row.output);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, HeldUpOwner,
    ::testing::Values(
        HeldUpCase{"keepalive",
                   {.inactivity_timeout = 1h, .keepalive_interval = 100ms, .keepalive_max = 10},
                   "exec sleep 3600",
                   ""},
        HeldUpCase{"inactivity",
                   {.inactivity_timeout = 2s, .keepalive_interval = 200ms, .keepalive_max = 10},
                   "sleep 0.5; echo late; exec sleep 3600",
                   "late\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Concurrency, UnansweredPromptsDoNotHoldUpOtherAttempts) {
    Sshd known;
    Sshd unknown;
    TempDir data;
    {
        PromptDesk accept;
        SessionManager first(data.path(), accept.callback());
        ASSERT_TRUE(connect_now(first, password_target(known, known.password())));
    }
    PromptDesk desk(PromptDesk::Policy::Hold);
    SessionManager manager(data.path(), desk.callback());

    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> known_done, unknown_done;
    auto collect = [&](std::vector<std::string>& into) {
        return [&mu, &cv, &into](Result<ConnectedClient> r) {
            std::lock_guard lock(mu);
            into.push_back(r ? "connected" : r.error().to_string());
            cv.notify_all();
        };
    };
    for (int i = 0; i < 10; ++i) {
        manager.connect_client(password_target(unknown, unknown.password()), collect(unknown_done));
    }
    ASSERT_TRUE(desk.wait_for(10));
    for (int i = 0; i < 10; ++i) {
        manager.connect_client(password_target(known, known.password()), collect(known_done));
    }
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return known_done.size() == 10; }));
        EXPECT_EQ(std::count(known_done.begin(), known_done.end(), "connected"), 10);
        EXPECT_TRUE(unknown_done.empty());
    }
    EXPECT_EQ(desk.count(), 10u);

    desk.answer_all(false);
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return unknown_done.size() == 10; }));
    EXPECT_EQ(std::count(unknown_done.begin(), unknown_done.end(), "ssh error: Unknown server key"),
              10);
}

}  // namespace
}  // namespace corvane::testing
