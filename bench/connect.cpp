// Connect benchmark: from the connect request to an authenticated
// connection and to the first byte of a shell, beside OpenSSH's
// `ssh -F /dev/null -tt` with its own known-hosts file, to the same sshd
// with the same key, offered the same key exchange and cipher as ours
// (left to itself it would pick a post-quantum hybrid exchange, which
// costs more), in the same run.
//
// OpenSSH's clock starts where ours does, at the connect (ConnectGate in
// openssh_timed.h): its process start is not in the figure.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "openssh_side.h"
#include "openssh_timed.h"
#include "ssh/connect_client.h"
#include "sshd_rig.h"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kRuns = 15;

// Notes when the first byte arrives.
class FirstByte : public ChannelSink {
  public:
    bool has_room() override { return true; }
    void on_data(std::span<const std::uint8_t> bytes, bool) override {
        if (!bytes.empty() && !seen_) {
            seen_ = true;
            promise_.set_value(Clock::now());
        }
    }
    void on_end() override {
        if (!seen_) {
            seen_ = true;
            promise_.set_value(Clock::time_point{});
        }
    }
    std::future<Clock::time_point> arrival() { return promise_.get_future(); }

  private:
    bool seen_ = false;
    std::promise<Clock::time_point> promise_;
};

struct Times {
    double authenticated_ms;
    double first_byte_ms;
};

Times corvane_once(const testing::Sshd& sshd, const std::filesystem::path& key) {
    ConnectContext ctx{"/dev/null", bench::trust_only(sshd), {}};
    ConnectTarget target = bench::key_target(sshd, key);

    const auto start = Clock::now();
    std::promise<Result<ConnectedClient>> connected;
    connect_client(std::move(target), std::move(ctx),
                   [&](Result<ConnectedClient> r) { connected.set_value(std::move(r)); });
    auto client = connected.get_future().get();
    const auto authenticated = Clock::now();
    if (!client) throw std::runtime_error(client.error().to_string());

    auto sink = std::make_shared<FirstByte>();
    auto arrival = sink->arrival();
    std::promise<Result<ChannelRef>> opened;
    client->client->open_channel(SessionChannel{}, sink, {},
                                 [&](Result<ChannelRef> r) { opened.set_value(std::move(r)); });
    auto channel = opened.get_future().get();
    if (!channel) throw std::runtime_error(channel.error().to_string());
    channel->request(PtyRequest{"xterm-256color", 80, 24});
    channel->request(ShellRequest{});
    const auto first = arrival.get();
    if (first == Clock::time_point{}) throw std::runtime_error("the shell sent nothing");
    return {Ms(authenticated - start).count(), Ms(first - start).count()};
}

double openssh_once(const testing::Sshd& sshd, const std::filesystem::path& key,
                    const std::filesystem::path& known_hosts) {
    const bench::ConnectGate gate(sshd.dir(), sshd.port());
    std::vector<std::string> args = bench::openssh_command(sshd, key, known_hosts);
    for (auto& a : gate.options()) args.push_back(a);
    // Its input stays open while it runs; it is ended with SIGTERM.
    bench::Pipe in = bench::make_pipe(), out = bench::make_pipe();
    const bench::Child ssh(std::move(args),
                           {.in = in.read.get(), .out = out.write.get(), .err = out.write.get()});
    in.read.reset();
    out.write.reset();
    const auto start = gate.open();
    char c;
    const ssize_t n = ::read(out.read.get(), &c, 1);
    const auto first = Clock::now();
    if (n != 1) throw std::runtime_error("ssh printed nothing");
    return Ms(first - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = bench::as_proxy_command(argc, argv)) return *status;
    try {
        testing::Sshd sshd;
        const auto key = sshd.client_key("ed25519", "bench");
        const auto known_hosts = bench::openssh_known_hosts(sshd);
        // One of each first, to leave cold caches out of the figures.
        corvane_once(sshd, key);
        openssh_once(sshd, key, known_hosts);
        std::vector<double> ours_auth, ours_first, theirs_first;
        for (int i = 0; i < kRuns; ++i) {
            const Times t = corvane_once(sshd, key);
            ours_auth.push_back(t.authenticated_ms);
            ours_first.push_back(t.first_byte_ms);
            theirs_first.push_back(openssh_once(sshd, key, known_hosts));
        }
        wait_for_connections_to_end(std::chrono::seconds(10));
        const double ours = bench::median(ours_first), theirs = bench::median(theirs_first);
        const auto like_ours = bench::openssh_like_ours();
        const std::string kex = like_ours[1].substr(like_ours[1].find('=') + 1);
        std::printf(
            "connect, median of %d runs (same sshd, same ed25519 key; %s and %s on both sides)\n",
            kRuns, kex.c_str(), like_ours[3].c_str());
        std::printf("  corvane  request -> authenticated     %8.2f ms\n", bench::median(ours_auth));
        std::printf("  corvane  request -> first shell byte  %8.2f ms\n", ours);
        std::printf("  OpenSSH  connect -> first shell byte  %8.2f ms  (its start not counted)\n",
                    theirs);
        std::printf("  ratio corvane / OpenSSH               %8.2f  (target <= 1.2)\n",
                    ours / theirs);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "connect benchmark failed: %s\n", e.what());
        return 1;
    }
}
