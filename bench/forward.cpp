// Forward throughput: a local rule carrying 1 GiB from a client to a sink
// beside sshd, and 1 GiB from a source beside sshd to the client, beside
// OpenSSH's `ssh -N -L` to the same sshd with the same key in the same run;
// on loopback and, with 256 MiB, through the delay proxy at a 20 ms round
// trip. Also the median time from connect to the first echoed byte over 200
// sequential connections, our peak resident memory (on loopback: the delay
// proxy runs in this process), and the key exchange and cipher each side
// negotiated (from sshd's log; OpenSSH is given ours). Rules and tunnels are up before the clock
// starts.
//
// And the round trip of small messages on one connection through a local
// rule: a request and its answer of 100 bytes each, both written as a
// 4-byte length and then the body, as many protocols do (both ends set
// TCP_NODELAY, as such clients and servers do), 500 times one after another,
// ours and OpenSSH's in turn.
//
// The same both ways through a remote rule beside `ssh -N -R`: the client
// connects to the port sshd listens on, and the sink and the source are
// reached from here. Printed without a target. `--busy`: see busy.h. The
// parts: `transfers` (the throughput and memory figures), `messages` (the
// first echo and the small messages); both by default.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "busy.h"
#include "child_process.h"
#include "delay_proxy.h"
#include "forward/forward_manager.h"
#include "forward/local_forward.h"
#include "openssh_side.h"
#include "ssh/connect_client.h"
#include "sshd_rig.h"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr std::uint64_t kLoopbackBytes = 1ull << 30;
constexpr std::uint64_t kFarBytes = 256ull << 20;
constexpr int kRuns = 3;
constexpr int kEchoes = 200;
constexpr std::size_t kBlock = 1u << 20;
constexpr int kRoundTrips = 500;
constexpr std::uint32_t kMessageBytes = 100;

// --- the services beside sshd ---

// Serves every connection on a thread of its own until the process ends.
class Service {
  public:
    explicit Service(std::function<void(int)> handler) : handler_(std::move(handler)) {
        listener_ = testing::listen_loopback(port_);
        std::thread([this] {
            for (;;) {
                const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0 && (errno == EBADF || errno == EINVAL)) return;
                if (fd < 0) continue;
                std::thread([this, fd] {
                    handler_(fd);
                    ::close(fd);
                }).detach();
            }
        }).detach();
    }
    std::uint16_t port() const { return port_; }

  private:
    std::function<void(int)> handler_;
    std::uint16_t port_ = 0;
    UniqueFd listener_;
};

bool send_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Reads until end of file; the count.
std::uint64_t drain(int fd) {
    std::vector<char> buf(kBlock);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return total;
        total += static_cast<std::uint64_t>(n);
    }
}

const std::vector<char>& block() {
    static const std::vector<char> b = [] {
        std::vector<char> v(kBlock);
        std::uint64_t x = 7;
        for (auto& c : v) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            c = static_cast<char>(x >> 56);
        }
        return v;
    }();
    return b;
}

bool send_bytes(int fd, std::uint64_t n) {
    for (std::uint64_t sent = 0; sent < n;) {
        const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, n - sent));
        if (!send_all(fd, block().data(), len)) return false;
        sent += len;
    }
    return true;
}

// The sink answers the count it read once the client has ended its side.
void sink(int fd) {
    const std::uint64_t n = drain(fd);
    send_all(fd, reinterpret_cast<const char*>(&n), sizeof n);
}

// The source sends as many bytes as the client asks for, then closes.
void source(int fd) {
    std::uint64_t n = 0;
    if (::recv(fd, &n, sizeof n, MSG_WAITALL) != static_cast<ssize_t>(sizeof n)) return;
    send_bytes(fd, n);
}

void echo(int fd) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0 || !send_all(fd, buf, static_cast<std::size_t>(n))) return;
    }
}

void no_delay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// One message: its length, then its body, in two writes.
bool send_message(int fd, const std::string& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    return send_all(fd, reinterpret_cast<const char*>(&n), sizeof n) &&
           send_all(fd, body.data(), body.size());
}

bool receive_message(int fd, std::string& body) {
    std::uint32_t n = 0;
    if (::recv(fd, &n, sizeof n, MSG_WAITALL) != static_cast<ssize_t>(sizeof n) || n > kBlock)
        return false;
    body.resize(n);
    return n == 0 || ::recv(fd, body.data(), n, MSG_WAITALL) == static_cast<ssize_t>(n);
}

// Answers each message with one of the same length.
void answer_messages(int fd) {
    no_delay(fd);
    std::string body;
    while (receive_message(fd, body)) {
        std::fill(body.begin(), body.end(), 'a');
        if (!send_message(fd, body)) return;
    }
}

// --- the client ---

UniqueFd dial(std::uint16_t port) {
    return testing::dial_loopback(port);
}

// Seconds to carry `n` bytes to the sink through `port`.
double upload(std::uint16_t port, std::uint64_t n) {
    const auto start = Clock::now();
    const UniqueFd fd = dial(port);
    if (!fd || !send_bytes(fd.get(), n)) throw std::runtime_error("upload failed");
    ::shutdown(fd.get(), SHUT_WR);
    std::uint64_t got = 0;
    if (::recv(fd.get(), &got, sizeof got, MSG_WAITALL) != static_cast<ssize_t>(sizeof got) ||
        got != n) {
        throw std::runtime_error("the sink got " + std::to_string(got) + " bytes");
    }
    return Seconds(Clock::now() - start).count();
}

// Seconds to carry `n` bytes from the source through `port`.
double download(std::uint16_t port, std::uint64_t n) {
    const auto start = Clock::now();
    const UniqueFd fd = dial(port);
    if (!fd || !send_all(fd.get(), reinterpret_cast<const char*>(&n), sizeof n)) {
        throw std::runtime_error("download failed");
    }
    const std::uint64_t got = drain(fd.get());
    if (got != n) throw std::runtime_error("the client got " + std::to_string(got) + " bytes");
    return Seconds(Clock::now() - start).count();
}

// Median milliseconds from connect to the first echoed byte.
double first_echo_ms(std::uint16_t port) {
    std::vector<double> ms;
    for (int i = 0; i < kEchoes; ++i) {
        const auto start = Clock::now();
        const UniqueFd fd = dial(port);
        char c = 'x';
        if (!fd || !send_all(fd.get(), &c, 1) || ::recv(fd.get(), &c, 1, 0) != 1) {
            throw std::runtime_error("no echo");
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return bench::median(ms);
}

// Milliseconds of a request and its answer on `fd`.
double message_round_trip(int fd) {
    static const std::string request(kMessageBytes, 'q');
    std::string answer;
    const auto start = Clock::now();
    if (!send_message(fd, request) || !receive_message(fd, answer) ||
        answer.size() != kMessageBytes) {
        throw std::runtime_error("a message went unanswered");
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Round trips on one connection through each of `ours` and `theirs`, one
// and then the other, so that both meet the same moments of the machine.
void message_round_trips(std::uint16_t ours, std::uint16_t theirs, std::vector<double>& ours_ms,
                         std::vector<double>& theirs_ms) {
    const UniqueFd a = dial(ours), b = dial(theirs);
    if (!a || !b) throw std::runtime_error("no connection for the messages");
    no_delay(a.get());
    no_delay(b.get());
    for (int i = 0; i < kRoundTrips; ++i) {
        ours_ms.push_back(message_round_trip(a.get()));
        theirs_ms.push_back(message_round_trip(b.get()));
    }
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto at = static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(v.size())));
    return v[std::min(v.size(), std::max<std::size_t>(at, 1)) - 1];
}

// --- the two programs ---

struct Ports {
    std::uint16_t sink = 0, source = 0, echo = 0, messages = 0;
};

// Our rules to the services (a remote rule's port is the one sshd listens
// on; remote rules have no echo), each on its own connection through
// `ssh_port`.
class Ours {
  public:
    Ours(const testing::Sshd& sshd, const std::filesystem::path& key, std::uint16_t ssh_port,
         const Ports& targets, ForwardKind kind)
        : kind_(kind) {
        manager_ = std::make_shared<ForwardManager>(
            nullptr, [&sshd, key, ssh_port](ConnectTarget target,
                                            std::function<void(Result<ConnectedClient>)> done) {
                (void)target;
                connect_client(bench::key_target(sshd, key, ssh_port),
                               ConnectContext{"/dev/null", bench::trust_only(sshd), {}},
                               std::move(done));
            });
        ports_.sink = start("sink", targets.sink);
        ports_.source = start("source", targets.source);
        if (kind == ForwardKind::Local) {
            ports_.echo = start("echo", targets.echo);
            ports_.messages = start("messages", targets.messages);
        }
    }
    ~Ours() {
        std::promise<void> stopped;
        manager_->stop_all([&] { stopped.set_value(); });
        stopped.get_future().wait();
    }
    const Ports& ports() const { return ports_; }

  private:
    std::uint16_t start(const std::string& id, std::uint16_t target) {
        ForwardRule rule;
        rule.id = id;
        rule.kind = kind_;
        rule.bind_host = "127.0.0.1";
        rule.target_host = "127.0.0.1";
        rule.target_port = target;
        rule.enabled = true;
        std::promise<Result<ForwardStatus>> started;
        manager_->start(rule, ConnectTarget{},
                        [&](Result<ForwardStatus> r) { started.set_value(std::move(r)); });
        auto status = started.get_future().get();
        if (!status) throw std::runtime_error(status.error().to_string());
        return status->bound_port;
    }

    ForwardKind kind_;
    std::shared_ptr<ForwardManager> manager_;
    Ports ports_;
};

std::uint16_t free_port() {
    std::uint16_t port = 0;
    (void)testing::listen_loopback(port);
    return port;
}

bool accepts(std::uint16_t port) {
    return static_cast<bool>(dial(port));
}

// `ssh -N -L` for the three services through `ssh_port`, or `ssh -N -R`
// for the sink and the source.
class Theirs {
  public:
    Theirs(const testing::Sshd& sshd, const std::filesystem::path& key,
           const std::filesystem::path& known_hosts, std::uint16_t ssh_port, const Ports& targets,
           ForwardKind kind) {
        const bool local = kind == ForwardKind::Local;
        ports_ = {free_port(), free_port(), local ? free_port() : std::uint16_t{0},
                  local ? free_port() : std::uint16_t{0}};
        auto args =
            bench::openssh_command(sshd, key, known_hosts, {.tty = false, .port = ssh_port});
        const auto forward = [](std::uint16_t from, std::uint16_t to) {
            return "127.0.0.1:" + std::to_string(from) + ":127.0.0.1:" + std::to_string(to);
        };
        const std::string flag = local ? "-L" : "-R";
        args.insert(args.begin() + 1, {"-N", "-o", "ExitOnForwardFailure=yes", flag,
                                       forward(ports_.sink, targets.sink), flag,
                                       forward(ports_.source, targets.source)});
        if (local) {
            args.insert(args.begin() + 1, {flag, forward(ports_.echo, targets.echo), flag,
                                           forward(ports_.messages, targets.messages)});
        }
        ssh_.emplace(std::move(args), bench::ChildOptions{.out = bench::kInherit});
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!(accepts(ports_.sink) && accepts(ports_.source) &&
                 (!local || (accepts(ports_.echo) && accepts(ports_.messages))))) {
            if (Clock::now() > deadline)
                throw std::runtime_error("ssh " + flag + " did not come up");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    const Ports& ports() const { return ports_; }

  private:
    Ports ports_;
    std::optional<bench::Child> ssh_;  // ended with SIGTERM
};

// --- figures ---

struct Figures {
    double up_ours = 0, up_theirs = 0, down_ours = 0, down_theirs = 0;
    double echo_ours = 0, echo_theirs = 0;
    std::vector<double> messages_ours, messages_theirs;  // ms per round trip
    std::string algorithms_ours, algorithms_theirs;
    std::vector<double> down_ratios;  // each run's, toward the client
};

// `bytes` each way through our rules and OpenSSH's in turn.
void transfers(const bench::Runs& how, const Ports& ours, const Ports& theirs, std::uint64_t bytes,
               Figures& f) {
    std::vector<double> up_ours, up_theirs, down_ours, down_theirs;
    for (int i = 0; i < kRuns; ++i) {
        up_ours.push_back(upload(ours.sink, bytes));
        up_theirs.push_back(upload(theirs.sink, bytes));
        down_ours.push_back(download(ours.source, bytes));
        down_theirs.push_back(download(theirs.source, bytes));
    }
    const double mb = static_cast<double>(bytes) / 1e6;
    f.up_ours = mb / how.seconds(up_ours);
    f.up_theirs = mb / how.seconds(up_theirs);
    f.down_ours = mb / how.seconds(down_ours);
    f.down_theirs = mb / how.seconds(down_theirs);
    for (int i = 0; i < kRuns; ++i) f.down_ratios.push_back(down_theirs[i] / down_ours[i]);
}

Figures measure(const bench::Runs& how, const testing::Sshd& sshd, const std::filesystem::path& key,
                const std::filesystem::path& known_hosts, std::uint16_t ssh_port,
                const Ports& services, std::uint64_t bytes, ForwardKind kind) {
    Figures f;
    Ours ours(sshd, key, ssh_port, services, kind);
    f.algorithms_ours = bench::negotiated(sshd);
    Theirs theirs(sshd, key, known_hosts, ssh_port, services, kind);
    f.algorithms_theirs = bench::negotiated(sshd);

    if (how.wants("transfers")) transfers(how, ours.ports(), theirs.ports(), bytes, f);
    if (kind == ForwardKind::Local && how.wants("messages")) {
        f.echo_ours = first_echo_ms(ours.ports().echo);
        f.echo_theirs = first_echo_ms(theirs.ports().echo);
        message_round_trips(ours.ports().messages, theirs.ports().messages, f.messages_ours,
                            f.messages_theirs);
    }
    return f;
}

// A target of 0 prints none; each run's ratio follows when given.
void print_rate(const char* link, const char* direction, double ours, double theirs, double target,
                const std::vector<double>& runs = {}) {
    std::printf("  %-9s %-15s corvane %8.1f MB/s   OpenSSH %8.1f MB/s   ratio %5.2f", link,
                direction, ours, theirs, ours / theirs);
    if (target > 0) std::printf("  (target >= %.1f)", target);
    if (!runs.empty()) std::printf("  runs");
    for (const double r : runs) std::printf(" %.2f", r);
    std::printf("\n");
}

long peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

void print_messages(const Figures& near, const Figures& far) {
    std::printf(
        "  connect to first echoed byte, median of %d: loopback corvane %.2f ms, OpenSSH "
        "%.2f ms; 20 ms RTT corvane %.1f ms, OpenSSH %.1f ms\n",
        kEchoes, near.echo_ours, near.echo_theirs, far.echo_ours, far.echo_theirs);
    std::printf("  round trips of small messages on one connection, %d in a row:\n", kRoundTrips);
    for (const auto& [where, f] : {std::pair{"loopback", &near}, std::pair{"20 ms RTT", &far}}) {
        std::printf(
            "  %-9s a %u-byte request and answer, corvane p50 %6.2f ms p99 %6.2f ms, "
            "OpenSSH p50 %6.2f ms p99 %6.2f ms\n",
            where, kMessageBytes, percentile(f->messages_ours, 50),
            percentile(f->messages_ours, 99), percentile(f->messages_theirs, 50),
            percentile(f->messages_theirs, 99));
    }
}

void print_transfers(const bench::Runs& how, const Figures& near, const Figures& far,
                     const Figures& near_remote, const Figures& far_remote, long peak_kib) {
    std::printf("  1 GiB on loopback, 256 MiB at a 20 ms round trip, %s of %d runs\n", how.name(),
                kRuns);
    print_rate("loopback", "client to sink", near.up_ours, near.up_theirs, 0.9);
    print_rate("loopback", "source to client", near.down_ours, near.down_theirs, 0.9,
               near.down_ratios);
    print_rate("20 ms RTT", "client to sink", far.up_ours, far.up_theirs, 0.9);
    print_rate("20 ms RTT", "source to client", far.down_ours, far.down_theirs, 1.5,
               far.down_ratios);
    std::printf("through a remote rule beside ssh -N -R (no target), %s of %d runs\n", how.name(),
                kRuns);
    print_rate("loopback", "client to sink", near_remote.up_ours, near_remote.up_theirs, 0);
    print_rate("loopback", "source to client", near_remote.down_ours, near_remote.down_theirs, 0);
    print_rate("20 ms RTT", "client to sink", far_remote.up_ours, far_remote.up_theirs, 0);
    print_rate("20 ms RTT", "source to client", far_remote.down_ours, far_remote.down_theirs, 0);
    std::printf(
        "  corvane peak resident memory on loopback, local and remote rules (with the "
        "bench's client and services): %ld MiB\n",
        peak_kib / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Runs how = bench::read_runs(argc, argv, {"transfers", "messages"});
    try {
        ::signal(SIGPIPE, SIG_IGN);
        // Stopped by hand below: the exit that ends the services' threads
        // skips its destructor, which left the server running.
        std::optional<testing::Sshd> rig(std::in_place);
        testing::Sshd& sshd = *rig;
        const auto key = sshd.client_key("ed25519", "bench");
        testing::DelayProxy link(sshd.port(), {.delay = std::chrono::milliseconds(10)});
        const auto known_hosts = bench::openssh_known_hosts(sshd, {link.port()});
        Service sink_service(sink), source_service(source), echo_service(echo),
            message_service(answer_messages);
        const Ports services{sink_service.port(), source_service.port(), echo_service.port(),
                             message_service.port()};

        const bench::CpuLoad load(how.busy);
        bench::print_mode(how, load);
        const auto local = ForwardKind::Local;
        const auto remote = ForwardKind::Remote;
        const Figures near =
            measure(how, sshd, key, known_hosts, sshd.port(), services, kLoopbackBytes, local);
        const Figures near_remote = how.wants("transfers")
                                        ? measure(how, sshd, key, known_hosts, sshd.port(),
                                                  services, kLoopbackBytes, remote)
                                        : Figures{};
        // Read before the far runs: the delay proxy lives in this process
        // and holds what is in flight on the long link.
        const long peak_kib = peak_resident_kib();
        const Figures far =
            measure(how, sshd, key, known_hosts, link.port(), services, kFarBytes, local);
        const Figures far_remote =
            how.wants("transfers")
                ? measure(how, sshd, key, known_hosts, link.port(), services, kFarBytes, remote)
                : Figures{};
        wait_for_connections_to_end(std::chrono::seconds(10));

        std::printf("forward through a local rule, corvane with a %u MiB channel window\n",
                    kForwardWindow >> 20);
        std::printf("  sshd negotiated with corvane: %s\n", near.algorithms_ours.c_str());
        std::printf("  sshd negotiated with OpenSSH (ssh -N -L): %s\n",
                    near.algorithms_theirs.c_str());
        if (how.wants("messages")) print_messages(near, far);
        if (how.wants("transfers"))
            print_transfers(how, near, far, near_remote, far_remote, peak_kib);
        std::fflush(stdout);
        rig.reset();
        // The services' threads run until the process ends.
        _exit(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "forward benchmark failed: %s\n", e.what());
        _exit(1);
    }
}
