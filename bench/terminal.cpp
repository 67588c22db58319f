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
// arriving, at a page of `corvane --serve` (its input frame, then the data
// frame), in the desktop window (bench/desktop/echo.js) and through
// `ssh -tt host cat` (its input, then its output).
//
// A paste (`paste`): 10 MB and 100 MB into `cat > FILE` in the desktop
// window and as the served page's input frames, beside `ssh -tt` fed the
// same bytes.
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
#include <functional>
#include <numeric>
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

// Runs the probe program with bench/desktop/SCRIPT in its page after
// `window.__benchTarget = target`; each "probe: " line it reports goes to
// `line` (without the prefix) as it comes, with the pid of the child that
// runs it all. Gives the last line that was none of `line`'s.
std::string run_desktop_probe(const json& target, const char* script,
                              const std::function<bool(pid_t child, const std::string&)>& line) {
    char tmpl[] = "/tmp/corvane-bench-desktop-XXXXXX";
    const std::filesystem::path home = ::mkdtemp(tmpl);
    const auto setup = home / "target.js";
    std::ofstream(setup) << "window.__benchTarget = " << target.dump() << ";\n";
    const std::string scripts = std::string(CORVANE_FIXTURES "/desktop/probe_helpers.js:") +
                                setup.string() + ":" + CORVANE_BENCH_DIR "/desktop/" + script;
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
        ::execlp("timeout", "timeout", "-k", "5", "600", "dbus-run-session", "--", "xvfb-run", "-a",
                 CORVANE_DESKTOP_PROBE, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    const UniqueFd output(out[0]);
    std::string text, other;
    char buf[4096];
    for (ssize_t n; (n = ::read(output.get(), buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
        for (std::size_t end; (end = text.find('\n')) != std::string::npos;
             text.erase(0, end + 1)) {
            const std::string got = text.substr(0, end);
            if (got.starts_with("probe: ") && !line(child, got.substr(7))) other = got.substr(7);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return other;
}

DesktopRun desktop_once(std::uint16_t port, const testing::Sshd& sshd,
                        const std::filesystem::path& key, const std::filesystem::path& file) {
    DesktopRun run;
    pid_t probe = 0;
    double cpu0 = 0, own0 = 0;
    const std::string error = run_desktop_probe(
        {{"port", port}, {"user", sshd.user()}, {"key", key.string()}, {"file", file.string()}},
        "terminal.js", [&](pid_t child, const std::string& line) {
            if (line == "start") {
                probe = find_probe(child);
                own0 = cpu_seconds(probe);
                cpu0 = tree_cpu_seconds(probe);
            } else if (line.starts_with("done ") && probe != 0) {
                run.own = cpu_seconds(probe) - own0;
                run.all.cpu = tree_cpu_seconds(probe) - cpu0;
                std::istringstream in(line.substr(5));
                in >> run.all.bytes >> run.all.seconds;
            } else {
                return false;
            }
            return true;
        });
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

// A page of the served app with a session whose PTY runs `cat`: typing
// into it gives the milliseconds from a byte's input frame to the data
// frame that holds its echo.
class ServedEcho {
  public:
    ServedEcho(const testing::ServeProcess& app, std::uint16_t port, const testing::Sshd& sshd,
               const std::filesystem::path& key)
        : page_(app) {
        page_.on_data = [this](std::string_view, std::span<const std::uint8_t> b) {
            last_data_ = Clock::now();
            if (std::find(b.begin(), b.end(), static_cast<std::uint8_t>(want_)) != b.end())
                seen_ = true;
        };
        id_ = page_.connect(key_request(port, sshd, key));
        if (id_ == 0) throw std::runtime_error("ssh_connect failed");
        page_.listen("ssh-data:" + std::to_string(id_));
        // The shell's banner and prompt first; then `cat` holds the terminal,
        // whose line discipline echoes what is typed, as under `ssh -tt host cat`.
        write("exec cat\n");
        while (ms_since(last_data_) < 500) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            page_.call("local_sandboxed", json::object());  // reads what came meanwhile
        }
    }
    ~ServedEcho() { page_.call("ssh_disconnect", {{"sessionId", id_}}); }

    double type(char c) {
        want_ = c;
        seen_ = false;
        const auto start = Clock::now();
        write(std::string_view(&c, 1));
        while (!seen_) page_.read_frame();
        return ms_since(start);
    }

  private:
    // Input goes as the page sends it: a binary frame per write.
    void write(std::string_view bytes) {
        page_.send_input(id_, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    }

    testing::BridgeClient page_;
    std::uint64_t id_ = 0;
    char want_ = 0;
    bool seen_ = false;
    Clock::time_point last_data_ = Clock::now();
};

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
class OpensshEcho {
  public:
    explicit OpensshEcho(std::vector<std::string> args) : ssh_(with_cat(std::move(args))) {
        // Connected once a byte comes back; then nothing else moves.
        ssh_.type('#');
        if (!await_byte(ssh_.output(), '#', std::chrono::seconds(30)))
            throw std::runtime_error("ssh -tt echoed nothing");
        (void)await_byte(ssh_.output(), '\0', std::chrono::milliseconds(500));  // drains it
    }

    double type(char c) const {
        const auto start = Clock::now();
        ssh_.type(c);
        if (!await_byte(ssh_.output(), c, std::chrono::seconds(10)))
            throw std::runtime_error("no echo from ssh -tt");
        return ms_since(start);
    }

  private:
    static std::vector<std::string> with_cat(std::vector<std::string> args) {
        args.push_back("cat");
        return args;
    }

    OpensshTerminal ssh_;
};

// Both, typed into in turns of ten bytes, so that each meets the same
// moments of a busy machine.
std::pair<std::vector<double>, std::vector<double>> echoes_in_turns(ServedEcho& ours,
                                                                    const OpensshEcho& theirs) {
    std::vector<double> o, t;
    for (int i = 0; i < kEchoes; ++i) {
        const bool our_turn = (i / 10) % 2 == 0;
        const int n = i / 20 * 10 + i % 10;
        (our_turn ? o : t).push_back(our_turn ? ours.type(typed(n)) : theirs.type(typed(n)));
        std::this_thread::sleep_for(kTypingGap);
    }
    return {o, t};
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto at = static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(v.size())));
    return v[std::min(v.size(), std::max<std::size_t>(at, 1)) - 1];
}

#ifdef CORVANE_DESKTOP_PROBE
// The same in the desktop window (bench/desktop/echo.js): from the page's
// input frame handed to the extension to the echo's data frame in the page.
std::vector<double> desktop_echoes(std::uint16_t port, const testing::Sshd& sshd,
                                   const std::filesystem::path& key) {
    std::vector<double> ms;
    const std::string error = run_desktop_probe({{"port", port},
                                                 {"user", sshd.user()},
                                                 {"key", key.string()},
                                                 {"count", kEchoes},
                                                 {"gapMs", kTypingGap.count()}},
                                                "echo.js", [&](pid_t, const std::string& line) {
                                                    if (!line.starts_with("echo ")) return false;
                                                    std::istringstream in(line.substr(5));
                                                    for (double v; in >> v;) ms.push_back(v);
                                                    return true;
                                                });
    if (ms.size() != static_cast<std::size_t>(kEchoes))
        throw std::runtime_error("desktop window echo: " + (error.empty() ? "no figure" : error));
    return ms;
}
#endif

void measure_echo(const char* link, const testing::ServeProcess& app, std::uint16_t port,
                  const testing::Sshd& sshd, const std::filesystem::path& key,
                  const std::filesystem::path& known_hosts) {
    std::vector<double> ours, theirs;
    {
        ServedEcho served(app, port, sshd, key);
        const OpensshEcho ssh(bench::openssh_command(sshd, key, known_hosts, {.port = port}));
        std::tie(ours, theirs) = echoes_in_turns(served, ssh);
    }
#ifdef CORVANE_DESKTOP_PROBE
    const auto desktop = desktop_echoes(port, sshd, key);
#endif
    const double ssh50 = percentile(theirs, 50);
    std::printf(
        "echo of a typed byte on %s, nothing else moving (%d bytes, one every %d ms, the "
        "served page and ssh in turns)\n",
        link, kEchoes, static_cast<int>(kTypingGap.count()));
    std::printf(
        "  corvane  served page, input frame to data frame     p50 %6.2f ms  p99 %6.2f ms  "
        "(%.2f x ssh; target <= 1.3)\n",
        percentile(ours, 50), percentile(ours, 99), percentile(ours, 50) / ssh50);
#ifdef CORVANE_DESKTOP_PROBE
    // The page's clock in WebKit counts whole milliseconds: the mean of many
    // echoes is the figure that compares.
    const auto mean = [](const std::vector<double>& v) {
        return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    };
    std::printf(
        "  corvane  desktop window, input frame to data frame  p50 %6.2f ms  p99 %6.2f ms  mean "
        "%.2f ms (%.2f x ssh's mean; the page's clock counts whole ms)\n",
        percentile(desktop, 50), percentile(desktop, 99), mean(desktop),
        mean(desktop) / mean(theirs));
#endif
    std::printf(
        "  OpenSSH  ssh -tt cat, input to output               p50 %6.2f ms  p99 %6.2f ms\n", ssh50,
        percentile(theirs, 99));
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

// --- a paste into `cat > FILE` ---

// 1,000,000 bytes: lines of 99 printable characters and a line feed, as
// bench/desktop/paste.js makes them.
std::string paste_block() {
    const std::string alphabet =
        "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789,.;:!?";
    std::string out;
    for (int i = 0; i < 10000; ++i) {
        std::string line = std::to_string(i) + ":";
        while (line.size() < 99) line += alphabet[(line.size() * 7 + i) % alphabet.size()];
        out += line + "\n";
    }
    return out;
}

std::int64_t size_of(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    return ec ? -1 : static_cast<std::int64_t>(size);
}

// Waits until `file` holds `size` bytes; the moment it did. The bound only
// stops a hang.
Clock::time_point until_size(const std::filesystem::path& file, std::int64_t size) {
    for (const auto end = Clock::now() + std::chrono::minutes(10); Clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(5)))
        if (size_of(file) >= size) return Clock::now();
    throw std::runtime_error("the file holds " + std::to_string(size_of(file)) + " of " +
                             std::to_string(size) + " bytes");
}

// Whether `file` holds `block` `repeat` times over.
bool holds_blocks(const std::filesystem::path& file, const std::string& block, int repeat) {
    std::ifstream in(file, std::ios::binary);
    std::string piece(block.size(), '\0');
    for (int i = 0; i < repeat; ++i)
        if (!in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || piece != block)
            return false;
    return in.peek() == std::char_traits<char>::eof();
}

struct PasteRun {
    double seconds = 0;
    bool exact = false;
};

// `ssh -tt host 'cat > FILE'` fed the blocks on its input once `cat` runs.
PasteRun openssh_paste(std::vector<std::string> args, const std::filesystem::path& file,
                       const std::string& block, int repeat) {
    args.push_back("cat > " + file.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "ssh", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    const UniqueFd input(in[1]);
    if (rc != 0) throw std::runtime_error("cannot run ssh");
    PasteRun run;
    (void)until_size(file, 0);
    const auto start = Clock::now();
    for (int i = 0; i < repeat; ++i)
        for (std::size_t at = 0; at < block.size();) {
            const ssize_t n = ::write(input.get(), block.data() + at, block.size() - at);
            if (n <= 0) throw std::runtime_error("ssh took no input");
            at += static_cast<std::size_t>(n);
        }
    run.seconds = Seconds(until_size(file, std::int64_t(block.size()) * repeat) - start).count();
    run.exact = holds_blocks(file, block, repeat);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::filesystem::remove(file);
    return run;
}

#ifdef CORVANE_DESKTOP_PROBE
long peak_rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return 0;
}

// The web process the probe program started.
pid_t web_process_of(pid_t probe) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string text;
        std::getline(comm, text);
        const pid_t pid = std::stoi(name);
        if (text.starts_with("WebKitWebProces") && parent_of(pid) == probe) return pid;
    }
    return 0;
}

struct DesktopPaste {
    PasteRun run;
    // The longest the page's main thread went without a timer while the
    // clipboard's text came, and while the input went.
    double read_gap_ms = -1;
    double send_gap_ms = -1;
    double idle_gap_ms = -1;       // with nothing moving, before the paste
    long program_kib[2] = {0, 0};  // peak resident size before the paste and after
    long web_kib[2] = {0, 0};
};

// The desktop window's paste (bench/desktop/paste.js), timed here from the
// page's "paste" to the file holding every byte.
DesktopPaste desktop_paste(std::uint16_t port, const std::filesystem::path& folder,
                           const std::string& block, int repeat) {
    const auto file = folder / "desktop.txt";
    const std::int64_t size = std::int64_t(block.size()) * repeat;
    DesktopPaste out;
    pid_t probe = 0, web = 0;
    std::thread timing;
    const std::string error = run_desktop_probe(
        {{"port", port},
         {"user", testing::empty_password_user()},
         {"folder", folder.string()},
         {"name", file.filename().string()},
         {"repeat", repeat}},
        "paste.js", [&](pid_t child, const std::string& line) {
            if (line == "ready") {
                probe = find_probe(child);
                web = web_process_of(probe);
                out.program_kib[0] = peak_rss_kib(probe);
                out.web_kib[0] = web ? peak_rss_kib(web) : 0;
            } else if (line == "paste") {
                timing = std::thread([&, start = Clock::now()] {
                    out.run.seconds = Seconds(until_size(file, size) - start).count();
                });
            } else if (line.starts_with("done ")) {
                std::istringstream in(line.substr(5));
                in >> out.read_gap_ms >> out.send_gap_ms >> out.idle_gap_ms;
                out.program_kib[1] = peak_rss_kib(probe);
                out.web_kib[1] = web ? peak_rss_kib(web) : 0;
            } else {
                return false;
            }
            return true;
        });
    if (timing.joinable()) timing.join();
    if (out.send_gap_ms < 0)
        throw std::runtime_error("desktop window paste: " + (error.empty() ? "no figure" : error));
    out.run.exact = holds_blocks(file, block, repeat);
    std::filesystem::remove(file);
    return out;
}
#endif

// The same bytes as the served page's input frames, sent as the page sends
// them (BridgeClient: within the session's budget, the echo read and
// acknowledged meanwhile), without a clipboard: the back end's own cost,
// and its resident size before and its peak while the bytes went.
struct ServedPaste {
    PasteRun run;
    long kib[2] = {0, 0};
};

ServedPaste served_paste(const testing::ServeProcess& app, const testing::Sshd& sshd,
                         const std::filesystem::path& key, const std::filesystem::path& folder,
                         const std::string& block, int repeat) {
    const auto file = folder / "served.txt";
    testing::BridgeClient page(app);
    const std::uint64_t id = page.connect(key_request(sshd.port(), sshd, key));
    if (id == 0) throw std::runtime_error("ssh_connect failed");
    page.listen("ssh-data:" + std::to_string(id));
    const auto send = [&](std::string_view bytes) {
        page.send_input(id, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    };
    // Waits for the file to hold `size` bytes, reading (and acknowledging)
    // what comes meanwhile: a call's answer comes after it.
    const auto until_holds = [&](std::int64_t size) {
        while (size_of(file) < size) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            page.call("local_sandboxed", json::object());
        }
    };
    send("cat > " + file.string() + "\n");
    until_holds(0);
    ServedPaste out;
    // The peak from here on: the parts before may have set a higher one.
    std::ofstream("/proc/" + std::to_string(app.pid()) + "/clear_refs") << "5";
    out.kib[0] = app.peak_rss_kib();
    const auto start = Clock::now();
    for (int i = 0; i < repeat; ++i) send(block);
    until_holds(std::int64_t(block.size()) * repeat);
    out.run.seconds = Seconds(Clock::now() - start).count();
    out.kib[1] = app.peak_rss_kib();
    out.run.exact = holds_blocks(file, block, repeat);
    page.call("ssh_disconnect", {{"sessionId", id}});
    std::filesystem::remove(file);
    return out;
}

// 10 MB and 100 MB pasted into `cat > FILE` in the desktop window, and sent
// as the served page's input frames, beside `ssh -tt` fed the same bytes, on
// an sshd that lets the window's find box in without a password (ssh and
// the frames' client log in with a key); the file is this machine's,
// checked byte for byte. The served page's own figures come from
// bench/page/paste.mjs.
void measure_paste(const testing::ServeProcess& app) {
    testing::Sshd sshd({.config = {"PermitEmptyPasswords yes"}});
    const auto key = sshd.client_key("ed25519", "paste");
    const auto args = bench::openssh_command(sshd, key, bench::openssh_known_hosts(sshd));
    char tmpl[] = "/tmp/corvane-bench-paste-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(tmpl);
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    const std::string block = paste_block();
    for (const int repeat : {10, 100}) {
        double load[2];
        ::getloadavg(load, 1);
#ifdef CORVANE_DESKTOP_PROBE
        const DesktopPaste d = desktop_paste(sshd.port(), folder, block, repeat);
#endif
        const ServedPaste f = served_paste(app, sshd, key, folder, block, repeat);
        const PasteRun t = openssh_paste(args, folder / "ssh.txt", block, repeat);
        ::getloadavg(load + 1, 1);
        std::printf("paste of %d MB into cat > FILE (load average %.1f to %.1f)\n", repeat, load[0],
                    load[1]);
#ifdef CORVANE_DESKTOP_PROBE
        std::printf("  corvane  desktop window  %7.2f s (%s)  %.2f x ssh (target <= 1.3)\n",
                    d.run.seconds, d.run.exact ? "byte-exact" : "NOT EXACT",
                    d.run.seconds / t.seconds);
        std::printf(
            "           longest main-thread gap %.0f ms (target <= 100) while the input "
            "went, %.0f ms while the clipboard's text came, %.0f ms in 3 s idle before\n",
            d.send_gap_ms, d.read_gap_ms, d.idle_gap_ms);
        std::printf(
            "           peak resident: the program %.1f MiB before, %.1f MiB after; the "
            "web process %.1f MiB before, %.1f MiB after\n",
            d.program_kib[0] / 1024.0, d.program_kib[1] / 1024.0, d.web_kib[0] / 1024.0,
            d.web_kib[1] / 1024.0);
#else
        std::printf("  (no desktop window: the probe program is not built)\n");
#endif
        std::printf(
            "  corvane  served frames   %7.2f s (%s)  %.2f x ssh; the back end "
            "resident %.1f MiB before, at most %.1f MiB meanwhile\n",
            f.run.seconds, f.run.exact ? "byte-exact" : "NOT EXACT", f.run.seconds / t.seconds,
            f.kib[0] / 1024.0, f.kib[1] / 1024.0);
        std::printf("  OpenSSH  ssh -tt         %7.2f s (%s)\n", t.seconds,
                    t.exact ? "byte-exact" : "NOT EXACT");
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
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
    const bench::Runs how =
        bench::read_runs(argc, argv, {"loopback", "delay", "echo", "paste", "memory"});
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
            measure_echo("loopback", app, sshd.port(), sshd, key, bench::openssh_known_hosts(sshd));
            measure_echo("a 20 ms round trip", app, proxy.port(), sshd, key,
                         bench::openssh_known_hosts(sshd, {proxy.port()}));
        }
        if (how.wants("paste")) measure_paste(app);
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
