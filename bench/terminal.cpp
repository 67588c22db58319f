// Terminal throughput as a user gets it: a remote `cat` of 256 MiB in a PTY
// session of `corvane --serve`, received by a client of the browser
// transport that decodes every frame as the page's bridge does and
// acknowledges what it took, beside OpenSSH's
// `ssh -F /dev/null -tt host cat FILE > /dev/null` on the same sshd with the
// same key, key exchange and cipher, in the same run. On loopback and
// through a link with a 20 ms round trip. Both figures include connecting
// (OpenSSH's from its connect, its process start not counted: ConnectGate);
// the CPU seconds are the back end's (the whole corvane process) and the
// ssh client's. `--busy`: see busy.h.
//
// The same transfer through the desktop window, as a desktop user runs it:
// the test build's probe program under a virtual display (Xvfb, as the
// desktop window test runs it) with bench/desktop/terminal.js in its page,
// which takes the output through the window's bridge and acknowledges it
// as the page does. Its seconds are the page's, from the connect request to
// the close; its CPU seconds those of the program and of WebKit's processes
// it started (web and network), with the program's own beside them: a cost
// moved from one to the other is no saving.
//
// Then the echo of a typed byte with nothing else moving: a byte every
// 20 ms into a `cat` on the session's PTY, from sending it to its echo
// arriving, at a page of `corvane --serve` (an `ssh_write` call, then the
// data frame) and through `ssh -tt host cat` (its input, then its output).
//
// And memory (`memory`): the PSS of a fresh `corvane --serve` with one page
// and nothing moving, then with 20 terminal sessions open (each a
// connection with its shell), beside the PSS of 20 `ssh -tt host` summed.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge_client.h"
#include "busy.h"
#include "child_process.h"
#include "delay_proxy.h"
#include "openssh_side.h"
#include "openssh_timed.h"
#include "sshd_rig.h"
#include "util/unique_fd.h"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using nlohmann::json;

constexpr std::size_t kFileBytes = 256u << 20;
constexpr int kRuns = 3;
constexpr int kEchoes = 200;
constexpr auto kTypingGap = std::chrono::milliseconds(20);

// Text lines, so that the terminal's line-end translation treats both
// clients' copies alike.
void write_file(const std::filesystem::path& path) {
    std::string block;
    for (int line = 0; block.size() < (1u << 20); ++line) {
        std::string text = "line " + std::to_string(line) + ": ";
        while (text.size() < 79) text += static_cast<char>('a' + (text.size() + line) % 26);
        block += text + "\n";
    }
    block.resize(1u << 20);
    block.back() = '\n';
    std::ofstream out(path, std::ios::binary);
    for (std::size_t n = 0; n < kFileBytes; n += block.size())
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
}

// The connect request for the test user with `key`.
json key_request(std::uint16_t port, const testing::Sshd& sshd, const std::filesystem::path& key) {
    return {{"host", "127.0.0.1"},     {"port", port},
            {"username", sshd.user()}, {"password", nullptr},
            {"keyPath", key.string()}, {"keyPassphrase", nullptr}};
}

struct Run {
    double seconds = 0;
    double cpu = 0;
    std::size_t bytes = 0;
};

Run corvane_once(const testing::ServeProcess& app, std::uint16_t port, const testing::Sshd& sshd,
                 const std::filesystem::path& key, const std::filesystem::path& file) {
    testing::BridgeClient page(app);
    std::size_t bytes = 0;
    page.on_data = [&](std::string_view, std::span<const std::uint8_t> b) { bytes += b.size(); };
    const double cpu0 = std::chrono::duration<double>(app.cpu_time()).count();
    const auto start = Clock::now();
    const std::uint64_t id = page.connect(key_request(port, sshd, key));
    if (id == 0) throw std::runtime_error("ssh_connect failed");
    const std::string event = "ssh-event:" + std::to_string(id);
    page.listen("ssh-data:" + std::to_string(id));
    page.listen(event);
    const std::string command = "exec cat " + file.string() + "\n";
    page.send({{"id", 1000},
               {"cmd", "ssh_write"},
               {"args",
                {{"sessionId", id},
                 {"data", std::vector<std::uint8_t>(command.begin(), command.end())}}}});
    for (;;) {
        const json m = page.next();
        if (m.value("event", "") == event && m["payload"] == "closed") break;
    }
    const auto end = Clock::now();
    Run r{Seconds(end - start).count(),
          std::chrono::duration<double>(app.cpu_time()).count() - cpu0, bytes};
    page.call("ssh_disconnect", {{"sessionId", id}});
    return r;
}

Run openssh_once(std::vector<std::string> args, const std::filesystem::path& file,
                 std::uint16_t port) {
    const bench::ClientRun run = bench::time_from_connect(
        std::move(args), {"cat", file.string()}, file.parent_path(), port, bench::kDevNull);
    return {run.seconds, run.cpu_seconds, kFileBytes};
}

#ifdef CORVANE_DESKTOP_PROBE

// The CPU seconds a process has used so far.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) throw std::runtime_error("no process " + std::to_string(pid));
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stol(field);
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

pid_t parent_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// The probe program started under `ancestor` (through timeout, the session
// bus and xvfb-run), found by its executable.
pid_t find_probe(pid_t ancestor) {
    const auto probe = std::filesystem::canonical(CORVANE_DESKTOP_PROBE);
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path() / "exe", ec) != probe) continue;
        const pid_t pid = std::stoi(name);
        for (pid_t p = pid; p > 1; p = parent_of(p)) {
            if (p == ancestor) return pid;
        }
    }
    throw std::runtime_error("the desktop probe program is not running");
}

// The CPU seconds of `root` and every process under it so far.
double tree_cpu_seconds(pid_t root) {
    double total = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        for (pid_t p = pid; p > 1; p = parent_of(p)) {
            if (p != root) continue;
            try {
                total += cpu_seconds(pid);
            } catch (const std::exception&) {
                // gone meanwhile
            }
            break;
        }
    }
    return total;
}

struct DesktopRun {
    Run all;         // the program and WebKit's processes
    double own = 0;  // the program's CPU alone
};

DesktopRun desktop_once(std::uint16_t port, const testing::Sshd& sshd,
                        const std::filesystem::path& key, const std::filesystem::path& file) {
    char tmpl[] = "/tmp/corvane-bench-desktop-XXXXXX";
    const std::filesystem::path home = ::mkdtemp(tmpl);
    const auto setup = home / "target.js";
    std::ofstream(setup) << "window.__benchTarget = "
                         << json{{"port", port},
                                 {"user", sshd.user()},
                                 {"key", key.string()},
                                 {"file", file.string()}}
                                .dump()
                         << ";\n";
    const std::string scripts = std::string(CORVANE_FIXTURES "/desktop/probe_helpers.js:") +
                                setup.string() + ":" + CORVANE_BENCH_DIR "/desktop/terminal.js";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        // The session bus and WebKit talk on standard error; the figures
        // come on standard output.
        const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (quiet >= 0) ::dup2(quiet, STDERR_FILENO);
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        ::setenv("CORVANE_PROBE_SCRIPT", scripts.c_str(), 1);
        // WebKit's sandbox cannot start as root in a container.
        ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::execlp("timeout", "timeout", "-k", "5", "300", "dbus-run-session", "--", "xvfb-run", "-a",
                 CORVANE_DESKTOP_PROBE, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    const UniqueFd output(out[0]);
    DesktopRun run;
    pid_t probe = 0;
    double cpu0 = 0, own0 = 0;
    std::string text, error;
    char buf[4096];
    for (ssize_t n; (n = ::read(output.get(), buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
        for (std::size_t end; (end = text.find('\n')) != std::string::npos;
             text.erase(0, end + 1)) {
            const std::string line = text.substr(0, end);
            if (line == "probe: start") {
                probe = find_probe(child);
                own0 = cpu_seconds(probe);
                cpu0 = tree_cpu_seconds(probe);
            } else if (line.starts_with("probe: done ") && probe != 0) {
                run.own = cpu_seconds(probe) - own0;
                run.all.cpu = tree_cpu_seconds(probe) - cpu0;
                std::istringstream in(line.substr(12));
                in >> run.all.bytes >> run.all.seconds;
            } else if (line.starts_with("probe: ")) {
                error = line.substr(7);
            }
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    if (run.all.seconds <= 0) {
        throw std::runtime_error("desktop window: " + (error.empty() ? "no figure" : error));
    }
    return run;
}

#endif  // CORVANE_DESKTOP_PROBE

// --- the echo of a typed byte ---

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The byte typed `i`-th: letters in turn, none of which the echo of the
// one before holds.
char typed(int i) {
    return static_cast<char>('a' + i % 26);
}

// `ssh -tt` (and the remote command in `args`, if any) with its input
// and output held: a terminal session as OpenSSH's client keeps it. Ended
// by SIGTERM.
class OpensshTerminal {
  public:
    explicit OpensshTerminal(std::vector<std::string> args)
        : OpensshTerminal(std::move(args), bench::make_pipe(), bench::make_pipe()) {}

    void type(char c) const {
        if (::write(input_.get(), &c, 1) != 1) throw std::runtime_error("ssh took no input");
    }
    int output() const { return output_.get(); }
    pid_t pid() const { return ssh_.pid(); }

  private:
    // The child's ends of the pipes close once it has them.
    OpensshTerminal(std::vector<std::string> args, bench::Pipe in, bench::Pipe out)
        : input_(std::move(in.write)),
          output_(std::move(out.read)),
          ssh_(std::move(args),
               {.in = in.read.get(), .out = out.write.get(), .err = bench::kDevNull}) {}

    UniqueFd input_, output_;
    bench::Child ssh_;
};

// Milliseconds from each byte sent to its echo at a page of the served app.
std::vector<double> corvane_echoes(const testing::ServeProcess& app, std::uint16_t port,
                                   const testing::Sshd& sshd, const std::filesystem::path& key) {
    testing::BridgeClient page(app);
    char want = 0;
    bool seen = false;
    Clock::time_point last_data = Clock::now();
    page.on_data = [&](std::string_view, std::span<const std::uint8_t> b) {
        last_data = Clock::now();
        if (std::find(b.begin(), b.end(), static_cast<std::uint8_t>(want)) != b.end()) seen = true;
    };
    const std::uint64_t id = page.connect(key_request(port, sshd, key));
    if (id == 0) throw std::runtime_error("ssh_connect failed");
    page.listen("ssh-data:" + std::to_string(id));
    const auto write = [&](std::string_view bytes) {
        page.call("ssh_write", {{"sessionId", id},
                                {"data", std::vector<std::uint8_t>(bytes.begin(), bytes.end())}});
    };
    // The shell's banner and prompt first; then `cat` holds the terminal, whose
    // line discipline echoes what is typed, as under `ssh -tt host cat`.
    write("exec cat\n");
    while (ms_since(last_data) < 500) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        page.call("local_sandboxed", json::object());  // reads what came meanwhile
    }
    std::vector<double> ms;
    for (int i = 0; i < kEchoes; ++i) {
        want = typed(i);
        seen = false;
        const auto start = Clock::now();
        page.send({{"id", 2000 + i},
                   {"cmd", "ssh_write"},
                   {"args",
                    {{"sessionId", id},
                     {"data", std::vector<std::uint8_t>{static_cast<std::uint8_t>(want)}}}}});
        while (!seen) page.read_frame();
        ms.push_back(ms_since(start));
        std::this_thread::sleep_for(kTypingGap);
    }
    page.call("ssh_disconnect", {{"sessionId", id}});
    return ms;
}

// Waits until `fd` holds `c`, or the limit; false at the end of the output.
bool await_byte(int fd, char c, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    char buf[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        if (std::find(buf, buf + n, c) != buf + n) return true;
    }
}

// The same through `ssh -tt host cat`, from its input to its output.
std::vector<double> openssh_echoes(std::vector<std::string> args) {
    args.push_back("cat");
    const OpensshTerminal ssh(std::move(args));
    // Connected once a byte comes back; then nothing else moves.
    ssh.type('#');
    if (!await_byte(ssh.output(), '#', std::chrono::seconds(30)))
        throw std::runtime_error("ssh -tt echoed nothing");
    (void)await_byte(ssh.output(), '\0', std::chrono::milliseconds(500));  // drains it meanwhile
    std::vector<double> ms;
    for (int i = 0; i < kEchoes; ++i) {
        const auto start = Clock::now();
        ssh.type(typed(i));
        if (!await_byte(ssh.output(), typed(i), std::chrono::seconds(10)))
            throw std::runtime_error("no echo from ssh -tt");
        ms.push_back(ms_since(start));
        std::this_thread::sleep_for(kTypingGap);
    }
    return ms;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto at = static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(v.size())));
    return v[std::min(v.size(), std::max<std::size_t>(at, 1)) - 1];
}

void measure_echo(const char* link, const testing::ServeProcess& app, std::uint16_t port,
                  const testing::Sshd& sshd, const std::filesystem::path& key,
                  const std::filesystem::path& known_hosts, bool with_target) {
    auto args = bench::openssh_command(sshd, key, known_hosts, {.port = port});
    const auto ours = corvane_echoes(app, port, sshd, key);
    const auto theirs = openssh_echoes(args);
    std::printf("echo of a typed byte on %s, nothing else moving (%d bytes, one every %d ms)\n",
                link, kEchoes, static_cast<int>(kTypingGap.count()));
    std::printf("  corvane  served page, ssh_write to data frame  p50 %6.2f ms  p99 %6.2f ms",
                percentile(ours, 50), percentile(ours, 99));
    if (with_target) std::printf("  (target p50 <= 5)");
    std::printf("\n  OpenSSH  ssh -tt cat, input to output          p50 %6.2f ms  p99 %6.2f ms\n",
                percentile(theirs, 50), percentile(theirs, 99));
}

// The runs summed up: their time and their CPU seconds.
Run summed(const bench::Runs& how, const std::vector<Run>& runs) {
    std::vector<double> seconds, cpu;
    for (const Run& r : runs) {
        seconds.push_back(r.seconds);
        cpu.push_back(r.cpu);
    }
    return {how.seconds(seconds), how.cost(cpu), kFileBytes};
}

void measure(const bench::Runs& how, const char* link, const testing::ServeProcess& app,
             std::uint16_t port, const testing::Sshd& sshd, const std::filesystem::path& key,
             const std::filesystem::path& known_hosts, const std::filesystem::path& file) {
    std::vector<Run> ours, theirs;
    std::string ours_algorithms, theirs_algorithms;
    auto args = bench::openssh_command(sshd, key, known_hosts, {.port = port});
    std::vector<Run> desktop;
    std::vector<double> desktop_own;
    for (int i = 0; i < kRuns; ++i) {
        ours.push_back(corvane_once(app, port, sshd, key, file));
        if (ours.back().bytes < kFileBytes)
            throw std::runtime_error("only " + std::to_string(ours.back().bytes) +
                                     " bytes arrived");
        ours_algorithms = bench::negotiated(sshd);
#ifdef CORVANE_DESKTOP_PROBE
        const DesktopRun run = desktop_once(port, sshd, key, file);
        if (run.all.bytes < kFileBytes)
            throw std::runtime_error("only " + std::to_string(run.all.bytes) +
                                     " bytes reached the desktop window");
        desktop.push_back(run.all);
        desktop_own.push_back(run.own);
#endif
        theirs.push_back(openssh_once(args, file, port));
        theirs_algorithms = bench::negotiated(sshd);
    }
    const Run o = summed(how, ours), t = summed(how, theirs);
    const double mb = static_cast<double>(kFileBytes) / 1e6;
    std::printf("terminal throughput on %s, remote cat of 256 MiB through a PTY, %s of %d runs\n",
                link, how.name(), kRuns);
    std::printf("  sshd negotiated with corvane: %s\n", ours_algorithms.c_str());
    std::printf("  sshd negotiated with OpenSSH: %s\n", theirs_algorithms.c_str());
    std::printf("  corvane  served page, decoded frames   %8.1f MB/s  CPU %6.2f s (back end)\n",
                mb / o.seconds, o.cpu);
    if (!desktop.empty()) {
        const Run d = summed(how, desktop);
        std::printf(
            "  corvane  desktop window, bridge events %8.1f MB/s  CPU %6.2f s (with WebKit's; the "
            "program %.2f s)\n",
            mb / d.seconds, d.cpu, how.cost(desktop_own));
    }
    std::printf("  OpenSSH  ssh -tt cat > /dev/null       %8.1f MB/s  CPU %6.2f s (ssh client)\n",
                mb / t.seconds, t.cpu);
    if (!desktop.empty()) {
        const Run d = summed(how, desktop);
        std::printf(
            "  desktop window / OpenSSH: rate %5.2f  (target >= 0.9), CPU %5.2f  (target <= 1.3)\n",
            t.seconds / d.seconds, d.cpu / t.cpu);
    } else {
        std::printf("  (no desktop window: the probe program is not built)\n");
    }
    std::printf("  served page / OpenSSH:    rate %5.2f  (target >= 0.9), CPU %5.2f\n",
                t.seconds / o.seconds, o.cpu / t.cpu);
}

// --- memory: idle, and with terminal sessions open ---

constexpr int kSessions = 20;
constexpr auto kSettle = std::chrono::seconds(3);

// The proportional set size of `pid` (its private pages and its share of
// those it maps with other processes), from /proc.
long pss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
    }
    throw std::runtime_error("no PSS for process " + std::to_string(pid));
}

double mib(long kib) {
    return static_cast<double>(kib) / 1024;
}

// A fresh `corvane --serve` with one page: its PSS idle, then with
// kSessions terminal sessions open, beside as many `ssh -tt` sessions.
void measure_memory(std::uint16_t port, const testing::Sshd& sshd, const std::filesystem::path& key,
                    const std::filesystem::path& known_hosts) {
    testing::ServeProcess app(CORVANE_BINARY, false);
    if (!app.ready()) throw std::runtime_error("corvane --serve: " + app.first_line());
    testing::BridgeClient page(app);
    std::this_thread::sleep_for(kSettle);
    const long idle = pss_kib(app.pid());

    auto args = bench::openssh_command(sshd, key, known_hosts, {.port = port});
    std::vector<std::unique_ptr<OpensshTerminal>> theirs;
    for (int i = 0; i < kSessions; ++i) {
        theirs.push_back(std::make_unique<OpensshTerminal>(args));
        // Its shell's first output.
        pollfd p{theirs.back()->output(), POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1) throw std::runtime_error("ssh -tt showed no shell");
    }

    // Each session's prompt is taken as it comes; then nothing moves.
    Clock::time_point last_data = Clock::now();
    page.on_data = [&](std::string_view, std::span<const std::uint8_t>) {
        last_data = Clock::now();
    };
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < kSessions; ++i) {
        const std::uint64_t id = page.connect(key_request(port, sshd, key));
        if (id == 0) throw std::runtime_error("ssh_connect failed");
        page.listen("ssh-data:" + std::to_string(id));
        ids.push_back(id);
    }
    while (ms_since(last_data) < 500) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        page.call("local_sandboxed", json::object());  // reads what came meanwhile
    }
    std::this_thread::sleep_for(kSettle);
    const long ours = pss_kib(app.pid());
    long openssh = 0;
    for (const auto& s : theirs) openssh += pss_kib(s->pid());

    std::printf("memory (PSS) of corvane --serve with one page, after %d s with nothing moving\n",
                static_cast<int>(kSettle.count()));
    std::printf("  corvane  idle                        %7.1f MiB\n", mib(idle));
    std::printf("  corvane  %d terminal sessions        %7.1f MiB\n", kSessions, mib(ours));
    std::printf("  OpenSSH  %d ssh -tt, summed           %7.1f MiB\n", kSessions, mib(openssh));
    std::printf("  %d sessions / OpenSSH: %.2f  (target <= 1.0)\n", kSessions,
                static_cast<double>(ours) / static_cast<double>(openssh));
    for (const auto id : ids) page.call("ssh_disconnect", {{"sessionId", id}});
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = bench::as_proxy_command(argc, argv)) return *status;
    const bench::Runs how = bench::read_runs(argc, argv, {"loopback", "delay", "echo", "memory"});
#ifndef CORVANE_BINARY
    std::puts("terminal: skipped: the program is not built");
    return 0;
#else
    try {
        testing::Sshd sshd;
        const auto key = sshd.client_key("ed25519", "bench");
        const auto file = sshd.dir() / "terminal-bench.txt";
        write_file(file);
        testing::ServeProcess app(CORVANE_BINARY, false);
        if (!app.ready()) throw std::runtime_error("corvane --serve: " + app.first_line());

        const bench::CpuLoad load(how.busy);
        bench::print_mode(how, load);
        if (how.wants("loopback"))
            measure(how, "loopback", app, sshd.port(), sshd, key, bench::openssh_known_hosts(sshd),
                    file);
        testing::DelayProxy proxy(sshd.port(), {.delay = std::chrono::milliseconds(10)});
        if (how.wants("delay"))
            measure(how, "a 20 ms round trip", app, proxy.port(), sshd, key,
                    bench::openssh_known_hosts(sshd, {proxy.port()}), file);
        if (how.wants("echo")) {
            measure_echo("loopback", app, sshd.port(), sshd, key, bench::openssh_known_hosts(sshd),
                         true);
            measure_echo("a 20 ms round trip", app, proxy.port(), sshd, key,
                         bench::openssh_known_hosts(sshd, {proxy.port()}), false);
        }
        if (how.wants("memory"))
            measure_memory(sshd.port(), sshd, key, bench::openssh_known_hosts(sshd));
        std::filesystem::remove(file);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "terminal benchmark failed: %s\n", e.what());
        return 1;
    }
#endif
}
