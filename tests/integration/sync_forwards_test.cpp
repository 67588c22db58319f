// A sync that pulls forward rules against a rule running on a real sshd.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "commands/register_commands.h"
#include "sshd_rig.h"
#include "sync_world.h"
#include "trust/known_hosts.h"
#include "util/unique_fd.h"

using corvane::UniqueFd;
using nlohmann::json;

namespace {

// A TCP service on 127.0.0.1 that sends `greeting` to every client and
// closes.
class Greeter {
  public:
    explicit Greeter(std::string greeting) : greeting_(std::move(greeting)) {
        listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener_.get(), 8) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Greeter() {
        stop_ = true;
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

  private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_.get(), POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client) ::send(client.get(), greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
        }
    }

    std::string greeting_;
    UniqueFd listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// What a client of 127.0.0.1:`port` receives until the other side closes.
std::string receive_from(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "";
    std::string out;
    char buf[256];
    for (pollfd p{fd.get(), POLLIN, 0}; ::poll(&p, 1, 10'000) == 1;) {
        const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

json local_rule(const std::string& host_id, std::uint16_t bind_port, std::uint16_t target_port) {
    return {{"id", "f1"},
            {"name", "F"},
            {"hostId", host_id},
            {"kind", "local"},
            {"bindHost", "127.0.0.1"},
            {"bindPort", bind_port},
            {"targetHost", "127.0.0.1"},
            {"targetPort", target_port},
            {"enabled", true}};
}

// A pull of forward rules rewrites forwards.json only: the running rule
// keeps its port and its target, and nothing is started or stopped.
TEST(SyncForwards, APullRewritesTheFileAndARunningRuleKeepsRunning) {
    {
        corvane::shell::Dispatcher commands;
        corvane::shell::register_commands(commands);
        if (!commands.find("forward_start"))
            GTEST_SKIP() << "needs port forwarding: forward_start is not registered yet";
    }
    corvane::testing::Sshd sshd;
    Greeter first("first target"), second("second target");
    corvane::test::SyncWorld w;
    auto& f = w.f;
    ASSERT_TRUE(corvane::append_known_host("127.0.0.1", sshd.port(), sshd.host_key(),
                                           corvane::known_hosts_path(f.dir())));
    const json host = f.ok("vault_save_host", {{"entry",
                                                {{"id", ""},
                                                 {"name", "h"},
                                                 {"host", "127.0.0.1"},
                                                 {"port", sshd.port()},
                                                 {"username", sshd.user()},
                                                 {"auth", {{"type", "password"}}}}},
                                               {"password", sshd.password()}});
    const std::string host_id = host["id"];
    f.ok("forward_save", {{"rule", local_rule(host_id, 0, first.port())}});
    const json started = f.ok("forward_start", {{"id", "f1"}});
    ASSERT_EQ(started["ruleId"], "f1");
    const std::uint16_t bound = started["boundPort"];
    EXPECT_EQ(receive_from(bound), "first target");

    // The saves above asked for background passes; one still running could
    // push the local rule over the seeded copy.
    ASSERT_TRUE(corvane::test::wait_until([&] { return !f.state->sync.running(); },
                                          std::chrono::seconds(20)));

    // The account's newer copy moves the rule to another port and target.
    const json pulled_rule = local_rule(host_id, 1, second.port());
    w.seed("forwards", json::array({pulled_rule}), "2090-01-01T00:00:00Z");
    EXPECT_TRUE(w.sync().starts_with(R"(ok {"action":"pulled")"));
    EXPECT_EQ(json::parse(f.read("forwards.json")), json::array({pulled_rule}));

    EXPECT_EQ(f.ok("forward_status", json::object()),
              json::array({{{"ruleId", "f1"}, {"boundPort", bound}}}));
    EXPECT_EQ(receive_from(bound), "first target");
    f.ok("forward_stop", {{"id", "f1"}});
}

}  // namespace
