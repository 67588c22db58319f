// Channel throughput: a remote `cat` of 256 MiB over an exec channel opened
// with a 16 MiB receive window, into a sink that counts it, beside OpenSSH's
// `ssh -F /dev/null host cat FILE > /dev/null` on the same sshd with the same
// key, key exchange and cipher, in the same run; on loopback and through the delay proxy
// at a 20 ms round trip. Both figures include connecting: ours from the
// connect call, OpenSSH's from its connect (ConnectGate), its process start
// not counted. Each run's ratio is printed too, a run of ours against the
// OpenSSH run beside it. `--busy`: see busy.h.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "busy.h"
#include "delay_proxy.h"
#include "openssh_side.h"
#include "openssh_timed.h"
#include "ssh/connect_client.h"
#include "ssh/ssh_connection.h"
#include "sshd_rig.h"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Writes a 256 MiB file of seeded pseudorandom bytes into the sshd's directory, then times `kRuns`
// transfers of it with our client and with OpenSSH, alternating, first on the sshd's own port and
// then on the delay proxy's. Each of our runs must deliver exactly `kFileBytes`, or the benchmark
// fails. After each client's run, the algorithms sshd logged are read back, so each figure carries
// its own client's negotiation. `Runs` turns the run times into one rate per client, and `print`
// shows those rates with each pair's ratio.
constexpr std::size_t kFileBytes = 256u << 20;
constexpr std::uint32_t kWindow = 16u << 20;
constexpr int kRuns = 3;

// The fixed seed 7 makes the file's contents the same every time: 256 blocks of 1 MiB, each filled
// with 131072 fresh 64-bit words. The file ends up readable by owner, group and others, with no
// write bits.
void write_file(const std::filesystem::path& path) {
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> block((1u << 20) / sizeof(std::uint64_t));
    std::ofstream out(path, std::ios::binary);
    for (std::size_t n = 0; n < kFileBytes; n += 1u << 20) {
        for (auto& w : block) w = random();
        out.write(reinterpret_cast<const char*>(block.data()), 1u << 20);
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
}

// Counts what arrives and tells when the channel has ended.
class Counter : public ChannelSink {
  public:
    // Always true, so this sink never asks the channel to hold data back.
    bool has_room() override { return true; }
    // Extended data (stderr) is left out, so error text from `cat` cannot make up for a short
    // transfer in the byte check in `measure`.
    void on_data(std::span<const std::uint8_t> bytes, bool extended) override {
        if (!extended) bytes_ += bytes.size();
    }
    void on_end() override {
        std::lock_guard lock(mu_);
        ended_ = true;
        cv_.notify_all();
    }
    // Blocks until `on_end` has set `ended_` under the mutex; `bytes_` is read only after that.
    std::size_t wait_end() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return ended_; });
        return bytes_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool ended_ = false;
    std::size_t bytes_ = 0;  // owner thread only until the end
};

struct Run {
    double seconds;
    std::size_t bytes;
};

// The clock starts before `connect_client`, so the time covers connecting, authenticating, opening
// the channel and the whole transfer. Each callback fills a promise, and `get()` blocks until it
// is set.
Run corvane_once(const testing::Sshd& sshd, const std::filesystem::path& key, std::uint16_t port,
                 const std::filesystem::path& file) {
    ConnectContext ctx{"/dev/null", bench::trust_only(sshd), {}};
    const auto start = Clock::now();
    std::promise<Result<ConnectedClient>> connected;
    connect_client(bench::key_target(sshd, key, port), std::move(ctx),
                   [&](Result<ConnectedClient> r) { connected.set_value(std::move(r)); });
    auto client = connected.get_future().get();
    if (!client) throw std::runtime_error(client.error().to_string());

    auto sink = std::make_shared<Counter>();
    std::promise<Result<ChannelRef>> opened;
    client->client->open_channel(SessionChannel{}, sink, {.receive_window = kWindow},
                                 [&](Result<ChannelRef> r) { opened.set_value(std::move(r)); });
    auto channel = opened.get_future().get();
    if (!channel) throw std::runtime_error(channel.error().to_string());
    // From here `cat` streams the file, and `wait_end` returns once the channel has ended.
    channel->request(ExecRequest{"cat " + file.string()});
    const std::size_t bytes = sink->wait_end();
    return {Seconds(Clock::now() - start).count(), bytes};
}

double openssh_once(const testing::Sshd& sshd, const std::filesystem::path& key,
                    const std::filesystem::path& known_hosts, std::uint16_t port,
                    const std::filesystem::path& file) {
    return bench::time_from_connect(
               bench::openssh_command(sshd, key, known_hosts, {.tty = false, .port = port}),
               {"cat", file.string()}, sshd.dir(), port)
        .seconds;
}

struct Figures {
    double ours_mbps, theirs_mbps;
    std::string ours_algorithms, theirs_algorithms;  // as sshd logged them
    std::vector<double> ratios;                      // each run's
};

Figures measure(const bench::Runs& how, const testing::Sshd& sshd, const std::filesystem::path& key,
                const std::filesystem::path& known_hosts, std::uint16_t port,
                const std::filesystem::path& file) {
    std::vector<double> ours, theirs;
    Figures f;
    for (int i = 0; i < kRuns; ++i) {
        const Run r = corvane_once(sshd, key, port, file);
        if (r.bytes != kFileBytes) {
            throw std::runtime_error("only " + std::to_string(r.bytes) + " bytes arrived");
        }
        ours.push_back(r.seconds);
        f.ours_algorithms = bench::negotiated(sshd);
        // OpenSSH runs right after ours, so each ratio compares neighbouring runs. `negotiated` is
        // read after each client, and the last run's value is the one kept.
        theirs.push_back(openssh_once(sshd, key, known_hosts, port, file));
        f.theirs_algorithms = bench::negotiated(sshd);
    }
    // Their seconds over ours is our rate over theirs: their 2.0 s against our 1.0 s gives 2.0.
    for (int i = 0; i < kRuns; ++i) f.ratios.push_back(theirs[i] / ours[i]);
    // 268435456 bytes are 268.435456 decimal MB. `how.seconds` picks the middle of the three
    // sorted times, or the longest when busy, so 1.0 s gives 268.4 MB/s.
    const double mb = static_cast<double>(kFileBytes) / 1e6;
    f.ours_mbps = mb / how.seconds(ours);
    f.theirs_mbps = mb / how.seconds(theirs);
    return f;
}

void print(const char* link, const Figures& f, double target) {
    std::printf(
        "  %-9s corvane %8.1f MB/s   OpenSSH %8.1f MB/s   ratio %5.2f  (target >= %.1f)  runs",
        link, f.ours_mbps, f.theirs_mbps, f.ours_mbps / f.theirs_mbps, target);
    for (const double r : f.ratios) std::printf(" %.2f", r);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = bench::as_proxy_command(argc, argv)) return *status;
    // No part names are passed, so `--busy` is the only argument accepted here; anything else
    // prints the usage and exits with 2.
    const bench::Runs how = bench::read_runs(argc, argv);
    try {
        testing::Sshd sshd;
        const auto key = sshd.client_key("ed25519", "bench");
        testing::DelayProxy link(sshd.port(), {.delay = std::chrono::milliseconds(10)});
        const auto known_hosts = bench::openssh_known_hosts(sshd, {link.port()});
        const auto file = sshd.dir() / "channel-bench.bin";
        write_file(file);

        // The load starts only after the file is written, so writing it does not compete with the
        // busy loops.
        const bench::CpuLoad load(how.busy);
        bench::print_mode(how, load);
        const Figures loopback = measure(how, sshd, key, known_hosts, sshd.port(), file);
        const Figures far = measure(how, sshd, key, known_hosts, link.port(), file);
        wait_for_connections_to_end(std::chrono::seconds(10));
        std::filesystem::remove(file);

        std::printf(
            "channel throughput, remote cat of 256 MiB over an exec channel, "
            "%s of %d runs\n",
            how.name(), kRuns);
        // `kWindow >> 20` prints 16.
        std::printf("  corvane: a %u MiB receive window; OpenSSH: ssh cat\n", kWindow >> 20);
        std::printf("  sshd negotiated with corvane: %s\n", loopback.ours_algorithms.c_str());
        std::printf("  sshd negotiated with OpenSSH: %s\n", loopback.theirs_algorithms.c_str());
        print("loopback", loopback, 1.0);
        print("20 ms RTT", far, 2.0);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "channel benchmark failed: %s\n", e.what());
        return 1;
    }
}
