// The forward engine's parts that need no server: binding a rule's listener,
// the originator text, dialling a remote rule's target, and the manager's
// table over stand-in connections.
// Rules running on real connections: tests/integration/forward_*.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "forward/forward_manager.h"
#include "forward/local_forward.h"
#include "forward/remote_forward.h"

namespace corvane {
namespace {

// --- bind_listener ---

int option(int fd, int name) {
    int value = 0;
    socklen_t len = sizeof value;
    ::getsockopt(fd, SOL_SOCKET, name, &value, &len);
    return value;
}

int family(int fd) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return a.ss_family;
}

TEST(BindListener, BindsAsTypedAndReadsThePortBack) {
    const struct {
        const char* host;
        int family;
    } cases[] = {{"127.0.0.1", AF_INET}, {"::1", AF_INET6}, {"localhost", 0}};
    for (const auto& c : cases) {
        auto bound = bind_listener(c.host, 0);
        ASSERT_TRUE(bound) << c.host << ": " << bound.error().to_string();
        EXPECT_NE(bound->port, 0) << c.host;
        if (c.family != 0) {
            EXPECT_EQ(family(bound->fd.get()), c.family) << c.host;
        }
        EXPECT_EQ(option(bound->fd.get(), SO_REUSEADDR), 1) << c.host;
        EXPECT_EQ(option(bound->fd.get(), SO_REUSEPORT), 0) << c.host;
    }
}

TEST(BindListener, FailureTexts) {
    auto taken = bind_listener("127.0.0.1", 0);
    ASSERT_TRUE(taken);
    const struct {
        std::string host;
        std::uint16_t port;
        const char* text;
    } cases[] = {
        // An empty host never means every interface.
        {"", 0, "io error: could not resolve to any address"},
        {"no-such-host.invalid", 0, "io error: could not resolve to any address"},
        {"[::1]", 0, "io error: could not resolve to any address"},
        {"127.0.0.1", taken->port, "io error: Address already in use (os error 98)"},
    };
    for (const auto& c : cases) {
        auto bound = bind_listener(c.host, c.port);
        ASSERT_FALSE(bound) << c.host;
        EXPECT_EQ(bound.error().to_string(), c.text) << c.host;
    }
}

TEST(BindListener, AStoppedListenersPortIsFreeAtOnce) {
    auto first = bind_listener("127.0.0.1", 0);
    ASSERT_TRUE(first);
    const auto port = first->port;
    first->fd.reset();
    auto again = bind_listener("127.0.0.1", port);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(again->port, port);
}

// --- originator ---

TEST(Originator, DottedIpv4AndRfc5952Ipv6) {
    sockaddr_storage v4{};
    auto& in4 = reinterpret_cast<sockaddr_in&>(v4);
    in4.sin_family = AF_INET;
    in4.sin_port = htons(50000);
    ::inet_pton(AF_INET, "127.0.0.1", &in4.sin_addr);
    EXPECT_EQ(originator_address(v4), "127.0.0.1");
    EXPECT_EQ(originator_port(v4), 50000);

    const struct {
        const char* written;
        const char* expected;
    } v6_cases[] = {
        {"::1", "::1"},
        {"2001:0db8:0000:0000:0001:0000:0000:0001", "2001:db8::1:0:0:1"},
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
        {"fe80::1", "fe80::1"},
    };
    for (const auto& c : v6_cases) {
        sockaddr_storage v6{};
        auto& in6 = reinterpret_cast<sockaddr_in6&>(v6);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(1);
        in6.sin6_scope_id = 2;  // never written
        ::inet_pton(AF_INET6, c.written, &in6.sin6_addr);
        EXPECT_EQ(originator_address(v6), c.expected) << c.written;
        EXPECT_EQ(originator_port(v6), 1);
    }
}

// --- a remote rule's target ---

// Polls the dial until it settles.
TargetDial::State settle(TargetDial& dial) {
    auto state = dial.step();
    while (state == TargetDial::State::Connecting) {
        pollfd p{dial.fd(), POLLOUT, 0};
        if (::poll(&p, 1, 5000) <= 0) return state;
        state = dial.step();
    }
    return state;
}

std::vector<SocketAddress> loopback(std::initializer_list<std::uint16_t> ports) {
    std::vector<SocketAddress> out;
    for (const auto port : ports) out.push_back(literal_addresses("127.0.0.1", port).value().at(0));
    return out;
}

TEST(TargetDial, TriesEachAddressInTurn) {
    auto open = bind_listener("127.0.0.1", 0);
    auto closed = bind_listener("127.0.0.1", 0);
    ASSERT_TRUE(open && closed);
    const std::uint16_t refusing = closed->port;
    closed->fd.reset();

    TargetDial second(loopback({refusing, open->port}));
    ASSERT_EQ(settle(second), TargetDial::State::Connected);
    const UniqueFd socket = second.take();
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    ASSERT_EQ(::getpeername(socket.get(), reinterpret_cast<sockaddr*>(&peer), &len), 0);
    EXPECT_EQ(originator_port(peer), open->port);

    TargetDial none(loopback({refusing, refusing}));
    EXPECT_EQ(settle(none), TargetDial::State::Failed);
    TargetDial empty({});
    EXPECT_EQ(settle(empty), TargetDial::State::Failed);
}

TEST(Addresses, LiteralsNeedNoResolver) {
    EXPECT_EQ(literal_addresses("127.0.0.1", 1).value().size(), 1u);
    EXPECT_EQ(literal_addresses("::1", 1).value().at(0).family(), AF_INET6);
    EXPECT_TRUE(literal_addresses("", 1).value().empty());
    EXPECT_FALSE(literal_addresses("localhost", 1).has_value());
    EXPECT_FALSE(resolve_addresses("localhost", 1).empty());
    EXPECT_TRUE(resolve_addresses("no-such-host.invalid", 1).empty());
}

// --- the manager's table ---

class RecordingEvents : public EventSink {
  public:
    bool emit(std::string_view name, std::string payload) override {
        std::lock_guard lock(mu_);
        seen_.push_back(std::string(name) + " " + payload);
        return true;
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mu_);
        return seen_;
    }

  private:
    std::mutex mu_;
    std::vector<std::string> seen_;
};

// Connects nothing: each attempt waits until the test ends it.
struct HeldConnects {
    std::mutex mu;
    std::vector<std::function<void(Result<ConnectedClient>)>> waiting;
    ForwardConnector connector() {
        return [this](ConnectTarget, std::function<void(Result<ConnectedClient>)> done) {
            std::lock_guard lock(mu);
            waiting.push_back(std::move(done));
        };
    }
    std::size_t count() {
        std::lock_guard lock(mu);
        return waiting.size();
    }
    // Ends the `i`th attempt with a failure.
    void fail(std::size_t i, const std::string& why) {
        std::function<void(Result<ConnectedClient>)> done;
        {
            std::lock_guard lock(mu);
            done = std::move(waiting.at(i));
        }
        done(corvane::fail(CoreError::ssh(why)));
    }
};

struct Table : ::testing::Test {
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    HeldConnects connects;
    std::shared_ptr<ForwardManager> manager =
        std::make_shared<ForwardManager>(events, connects.connector());
    std::vector<std::string> answers;

    ForwardRule rule(const std::string& id) {
        ForwardRule r;
        r.id = id;
        r.bind_host = "127.0.0.1";
        r.enabled = true;
        return r;
    }
    void start(const ForwardRule& r) {
        manager->start(r, ConnectTarget{}, [this](Result<ForwardStatus> s) {
            answers.push_back(s ? "running" : s.error().to_string());
        });
    }
    std::string stop(const std::string& id) {
        std::string out = "no answer";
        manager->stop(id, [&](Result<void> r) { out = r ? "stopped" : r.error().to_string(); });
        return out;
    }
};

TEST_F(Table, ADisabledRuleIsRefusedBeforeConnectingARemoteOneConnects) {
    auto off = rule("off");
    off.enabled = false;
    start(off);
    EXPECT_EQ(answers, (std::vector<std::string>{"forward error: rule is disabled: off"}));
    EXPECT_EQ(connects.count(), 0u);
    auto remote = rule("remote");
    remote.kind = ForwardKind::Remote;
    start(remote);
    ASSERT_EQ(connects.count(), 1u);
    connects.fail(0, "refused");
    EXPECT_EQ(answers.back(), "ssh error: refused");
    EXPECT_FALSE(manager->is_running("remote"));
    EXPECT_TRUE(events->seen().empty());
}

TEST_F(Table, AStartHoldsItsIdUntilItEnds) {
    start(rule("r"));
    ASSERT_EQ(connects.count(), 1u);
    start(rule("r"));
    EXPECT_EQ(answers, (std::vector<std::string>{"forward error: already running: r"}));
    EXPECT_EQ(connects.count(), 1u);
    // Reserved is not running.
    EXPECT_FALSE(manager->is_running("r"));
    EXPECT_TRUE(manager->list_status().empty());
    EXPECT_EQ(stop("r"), "forward not running: r");

    // A failed start gives the id back.
    connects.fail(0, "refused");
    EXPECT_EQ(answers.back(), "ssh error: refused");
    start(rule("r"));
    EXPECT_EQ(connects.count(), 2u);
    EXPECT_TRUE(events->seen().empty());
}

TEST_F(Table, StopAllForgetsStartsUnderWayAndEmitsNothing) {
    start(rule("r"));
    bool done = false;
    manager->stop_all([&] { done = true; });
    EXPECT_TRUE(done);
    // The id is free again; the old start's end does not free the new one's.
    start(rule("r"));
    ASSERT_EQ(connects.count(), 2u);
    connects.fail(0, "late");
    start(rule("r"));
    EXPECT_EQ(answers,
              (std::vector<std::string>{"ssh error: late", "forward error: already running: r"}));
    EXPECT_TRUE(events->seen().empty());
}

TEST_F(Table, TheEventCarriesTheList) {
    manager->emit_forward_status();
    EXPECT_EQ(events->seen(), (std::vector<std::string>{"forward-status []"}));
    EXPECT_EQ(forward_status_json({{"a", 1}, {"b\"", 65535}}),
              R"([{"ruleId":"a","boundPort":1},{"ruleId":"b\"","boundPort":65535}])");
}

}  // namespace
}  // namespace corvane
