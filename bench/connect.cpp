// Connect benchmark: from the connect request to an authenticated
// connection and to the first byte of a shell, beside OpenSSH's
// `ssh -F /dev/null -tt` with its own known-hosts file, to the same sshd
// with the same key, in the same run.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "connect_client.h"
#include "sshd_rig.h"

extern char** environ;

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
    const PublicKey expected = sshd.host_key();
    ConnectContext ctx{
        "/dev/null",
        [expected](const std::filesystem::path&, std::string_view, std::uint16_t,
                   const PublicKey& offered, const HostKeyPromptCallback&) -> Result<bool> {
            return offered == expected;
        },
        {}};
    ConnectTarget target;
    target.host = "127.0.0.1";
    target.port = sshd.port();
    target.username = sshd.user();
    target.credentials = Credentials::key(key);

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
    client->client->open_channel([](ssh_channel ch) { return ssh_channel_open_session(ch); }, sink,
                                 [&](Result<ChannelRef> r) { opened.set_value(std::move(r)); });
    auto channel = opened.get_future().get();
    if (!channel) throw std::runtime_error(channel.error().to_string());
    channel->request([](ssh_channel ch) {
        return ssh_channel_request_pty_size(ch, "xterm-256color", 80, 24);
    });
    channel->request([](ssh_channel ch) { return ssh_channel_request_shell(ch); });
    const auto first = arrival.get();
    if (first == Clock::time_point{}) throw std::runtime_error("the shell sent nothing");
    return {Ms(authenticated - start).count(), Ms(first - start).count()};
}

double openssh_once(const testing::Sshd& sshd, const std::filesystem::path& key,
                    const std::filesystem::path& known_hosts) {
    std::vector<std::string> args{
        "ssh", "-F", "/dev/null", "-tt", "-i", key.string(), "-o", "IdentitiesOnly=yes",
        "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes",
        "-o", "UserKnownHostsFile=" + known_hosts.string(), "-p", std::to_string(sshd.port()),
        sshd.user() + "@127.0.0.1"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t pid = 0;
    const auto start = Clock::now();
    const int rc = posix_spawnp(&pid, "ssh", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    if (rc != 0) throw std::runtime_error("cannot run ssh");
    char c;
    const ssize_t n = ::read(out[0], &c, 1);
    const auto first = Clock::now();
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ::close(out[0]);
    ::close(in[1]);
    if (n != 1) throw std::runtime_error("ssh printed nothing");
    return Ms(first - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    try {
        testing::Sshd sshd;
        const auto key = sshd.client_key("ed25519", "bench");
        const auto known_hosts = sshd.dir() / "keys" / "openssh_known_hosts";
        {
            std::ifstream pub(sshd.dir() / "host_key.pub");
            std::string algorithm, b64;
            pub >> algorithm >> b64;
            std::ofstream(known_hosts) << "[127.0.0.1]:" << sshd.port() << " " << algorithm << " "
                                       << b64 << "\n";
        }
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
        const double ours = median(ours_first), theirs = median(theirs_first);
        std::printf("connect, median of %d runs (same sshd, same ed25519 key)\n", kRuns);
        std::printf("  corvane  request -> authenticated     %8.2f ms\n", median(ours_auth));
        std::printf("  corvane  request -> first shell byte  %8.2f ms\n", ours);
        std::printf("  OpenSSH  ssh -tt -> first shell byte  %8.2f ms\n", theirs);
        std::printf("  ratio corvane / OpenSSH               %8.2f  (target <= 1.2)\n",
                    ours / theirs);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "connect benchmark failed: %s\n", e.what());
        return 1;
    }
}
