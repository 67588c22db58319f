// The test rigs themselves (tests/fixtures/sshd/rig and peers/rig): each
// command does what it says while processes in the server's tree and
// elsewhere start and end during its scan of /proc, a killed server that
// is gone for good can be restarted or stopped, and a failure says why.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "peer_rig.h"
#include "ssh_test_support.h"

extern char** environ;

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

struct ProcStat {
    pid_t pid = 0;
    pid_t ppid = 0;
    char state = '?';
    std::string name;
    std::string start;  // start time since boot, in clock ticks
};

std::optional<ProcStat> read_stat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    ProcStat s;
    s.pid = pid;
    s.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    rest >> s.state >> s.ppid;
    for (int i = 5; i <= 22 && rest >> field; ++i) {
        if (i == 22) s.start = field;
    }
    return s;
}

// `root` and all its descendants as /proc shows them now.
std::vector<ProcStat> process_tree(pid_t root) {
    std::multimap<pid_t, ProcStat> by_parent;
    std::optional<ProcStat> top;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        pid_t pid = 0;
        const auto name = entry.path().filename().string();
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{})
            continue;
        auto s = read_stat(pid);
        if (!s) continue;
        if (pid == root) top = *s;
        by_parent.emplace(s->ppid, *s);
    }
    std::vector<ProcStat> tree;
    if (!top) return tree;
    tree.push_back(*top);
    for (std::size_t i = 0; i < tree.size(); ++i) {
        auto [first, last] = by_parent.equal_range(tree[i].pid);
        for (auto it = first; it != last; ++it) tree.push_back(it->second);
    }
    return tree;
}

// Still there as the same process and not a zombie.
bool runs(const ProcStat& p) {
    auto now = read_stat(p.pid);
    return now && now->start == p.start && now->state != 'Z' && now->state != 'X';
}

bool stopped(const ProcStat& p) {
    return p.state == 'T' || p.state == 't' || p.state == 'Z' || p.state == 'X';
}

// Waits (bounded) until no process of `tree` runs; those still running.
std::vector<pid_t> wait_ended(const std::vector<ProcStat>& tree) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::vector<pid_t> left;
    do {
        left.clear();
        for (const auto& p : tree) {
            if (runs(p)) left.push_back(p.pid);
        }
        if (left.empty()) break;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return left;
}

// Whether an SSH server on `port` sends its version line.
bool answers(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        char buf[256];
        while (got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) < 0 && errno != EINTR) break;
            if (p.revents == 0) continue;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return got.starts_with("SSH-2.0-");
}

std::map<std::string, std::string> read_env(const std::filesystem::path& file) {
    std::map<std::string, std::string> values;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// A child process in a process group of its own, killed with the object.
class Spawned {
  public:
    explicit Spawned(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        if (::posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Spawned() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = 0;
};

// Thirty children at a time that end as soon as they start: their /proc
// entries vanish between the parent's list of children and their own
// reads (about one walk of the tree in five sees it). Bounded in time,
// should a crashed test leave it behind.
const char* const kChurn =
    "while ((SECONDS < 300)); do for i in {1..30}; do /bin/true & done; wait; done";

enum class Churn {
    None,
    InTree,     // a login of the server's runs the churn: its tree changes
    Elsewhere,  // the churn runs beside, outside the server's tree
};

enum class Step {
    Pause,         // rig signal STOP: every process of the tree stopped
    Resume,        // rig signal CONT: none stopped, the server answers
    Kill,          // rig signal KILL: every process of the tree ends (none: still success)
    Reap,          // the killed server's entry leaves /proc
    PauseRefused,  // rig signal STOP of a server that is gone fails and says so
    Restart,       // rig restart: a new server on the same port answers
    Stop,          // rig stop: every process of the tree ends
};

std::string step_name(Step step) {
    switch (step) {
        case Step::Pause:
            return "STOP";
        case Step::Resume:
            return "CONT";
        case Step::Kill:
            return "KILL";
        case Step::Reap:
            return "reap";
        case Step::PauseRefused:
            return "STOP of a killed server";
        case Step::Restart:
            return "restart";
        case Step::Stop:
            return "stop";
    }
    return "?";
}

struct RigCase {
    const char* name;
    Churn churn;
    std::vector<Step> steps;
};

void PrintTo(const RigCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<Step> repeated(std::vector<Step> steps, int times, std::vector<Step> then) {
    std::vector<Step> all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), steps.begin(), steps.end());
    all.insert(all.end(), then.begin(), then.end());
    return all;
}

// The rig's servers fork away from it and would go to init: this process
// takes them instead, so that it can reap a killed one itself.
void adopt_orphans() {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
}

void reap_adopted() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

class SshdRig : public ::testing::TestWithParam<RigCase> {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(adopt_orphans()); }
    void TearDown() override {
        run_rig_command(rig_path("sshd"), {"stop", dir_.path().string()});
        churn_.reset();
        reap_adopted();
    }

    RigOutcome rig(std::vector<std::string> args) {
        args.insert(args.begin() + 1, dir_.path().string());
        return run_rig_command(rig_path("sshd"), args);
    }

    // The server as the rig's state names it.
    ProcStat server() {
        const auto env = read_env(dir_.path() / "rig.env");
        ProcStat s;
        s.pid = std::stoi(env.at("PID"));
        s.start = env.at("PID_START");
        return s;
    }

    // The server's tree; empty once it is gone, even if its number is
    // another process's now.
    std::vector<ProcStat> tree() {
        const auto s = server();
        auto t = process_tree(s.pid);
        if (!t.empty() && t.front().start != s.start) t.clear();
        return t;
    }

    std::uint16_t port() {
        return static_cast<std::uint16_t>(std::stoi(read_env(dir_.path() / "rig.env").at("PORT")));
    }

    // A login running the churn, once the server's tree holds its shell.
    void churn_in_tree() {
        const auto key = nlohmann::json::parse(rig({"client-key", "ed25519", "churn"}).out);
        churn_ = std::make_unique<Spawned>(std::vector<std::string>{
            "/usr/bin/ssh", "-F", "/dev/null", "-i", key.at("path").get<std::string>(), "-p",
            std::to_string(port()), "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
            "UserKnownHostsFile=/dev/null", "-l", user_, "127.0.0.1", kChurn});
        ASSERT_GT(churn_->pid(), 0);
        // The login's shell runs the churn for its whole life: waiting for
        // it, not for one of its short-lived children, which a slow walk of
        // the tree can miss for a long while.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            const auto t = tree();
            if (std::any_of(t.begin(), t.end(),
                            [](auto& p) { return p.name == "bash" || p.name == "true"; }))
                break;
            int status = 0;
            ASSERT_NE(::waitpid(churn_->pid(), &status, WNOHANG), churn_->pid())
                << "the login ended before its churn ran, status " << status;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the login's churn never ran";
            std::this_thread::sleep_for(20ms);
        }
    }

    void step(Step s) {
        SCOPED_TRACE(step_name(s));
        const auto before = tree();
        switch (s) {
            case Step::Pause: {
                expect_success(rig({"signal", "STOP"}));
                for (const auto& p : tree()) {
                    EXPECT_TRUE(stopped(p)) << p.pid << " (" << p.name << ") is " << p.state;
                }
                break;
            }
            case Step::Resume: {
                expect_success(rig({"signal", "CONT"}));
                for (const auto& p : tree()) {
                    EXPECT_NE(p.state, 'T') << p.pid << " (" << p.name << ") is still stopped";
                }
                EXPECT_TRUE(answers(port()));
                break;
            }
            case Step::Kill: {
                expect_success(rig({"signal", "KILL"}));
                EXPECT_EQ(wait_ended(before), std::vector<pid_t>{});
                break;
            }
            case Step::Stop: {
                expect_success(rig({"stop"}));
                EXPECT_EQ(wait_ended(before), std::vector<pid_t>{});
                break;
            }
            case Step::Reap: {
                const pid_t killed = server().pid;
                int status = 0;
                const auto deadline = std::chrono::steady_clock::now() + 30s;
                pid_t r = 0;
                while ((r = ::waitpid(killed, &status, WNOHANG)) == 0 &&
                       std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(20ms);
                }
                ASSERT_EQ(r, killed) << "the killed server was not reaped";
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
                break;
            }
            case Step::PauseRefused: {
                const auto r = rig({"signal", "STOP"});
                EXPECT_NE(r.status, 0);
                EXPECT_NE(r.err.find("is not running"), std::string::npos) << r.err;
                break;
            }
            case Step::Restart: {
                const auto old = server();
                const auto old_port = port();
                expect_success(rig({"restart"}));
                EXPECT_EQ(port(), old_port);
                EXPECT_EQ(wait_ended(before), std::vector<pid_t>{});
                const auto now = server();
                EXPECT_TRUE(now.pid != old.pid || now.start != old.start);
                EXPECT_TRUE(answers(port()));
                break;
            }
        }
    }

    static void expect_success(const RigOutcome& r) {
        EXPECT_EQ(r.status, 0) << "the rig said: " << r.err;
    }

    TempDir dir_;
    std::string user_;
    std::unique_ptr<Spawned> churn_;
};

TEST_P(SshdRig, EveryCommandHoldsWhileProcessesComeAndGo) {
    const auto& c = GetParam();
    const auto started = rig({"start"});
    ASSERT_EQ(started.status, 0) << started.err;
    user_ = nlohmann::json::parse(started.out).at("user").get<std::string>();
    ASSERT_TRUE(answers(port()));
    std::unique_ptr<Spawned> elsewhere;
    if (c.churn == Churn::InTree) {
        ASSERT_NO_FATAL_FAILURE(churn_in_tree());
    }
    if (c.churn == Churn::Elsewhere) {
        elsewhere = std::make_unique<Spawned>(std::vector<std::string>{"/bin/bash", "-c", kChurn});
        ASSERT_GT(elsewhere->pid(), 0);
    }
    for (const auto s : c.steps) ASSERT_NO_FATAL_FAILURE(step(s));
}

using enum Step;

INSTANTIATE_TEST_SUITE_P(
    Signals, SshdRig,
    ::testing::Values(RigCase{"pause_resume_stop", Churn::None, {Pause, Resume, Stop}},
                      RigCase{"kill_then_stop_once_reaped", Churn::None, {Kill, Reap, Stop}},
                      RigCase{
                          "kill_then_restart_once_reaped",
                          Churn::None,
                          {Pause, Kill, Reap, Kill, PauseRefused, Restart, Pause, Resume, Stop}},
                      RigCase{"pause_resume_with_logins_forking", Churn::InTree,
                              repeated({Resume}, 40, repeated({Pause, Resume}, 5, {Stop}))},
                      RigCase{"kill_and_restart_with_logins_forking",
                              Churn::InTree,
                              {Pause, Resume, Kill, Reap, Restart, Stop}},
                      RigCase{"restart_with_logins_forking", Churn::InTree, {Restart, Stop}},
                      RigCase{"pause_resume_with_processes_forking_elsewhere", Churn::Elsewhere,
                              repeated({Pause, Resume}, 5, {Kill, Reap, Restart, Stop})}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Every failure says why, whether the rig saw it coming or a command it
// ran failed under it.
struct FailureCase {
    const char* name;
    const char* fixture;
    std::vector<std::string> args;  // "DIR": an instance folder
    bool with_state;                // the folder holds an instance's state
    const char* says;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class RigFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RigFailure, SaysWhy) {
    const auto& c = GetParam();
    TempDir dir;
    if (c.with_state) {
        std::ofstream(dir.path() / "rig.env")
            << "PORT=1\nPID=999999999\nPID_START=1\nKEY_TYPE=ed25519\n";
    }
    auto args = c.args;
    std::replace(args.begin(), args.end(), std::string("DIR"), dir.path().string());
    const auto r = run_rig_command(rig_path(c.fixture), args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("rig: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Rigs, RigFailure,
    ::testing::Values(
        FailureCase{"unknown_signal", "sshd", {"signal", "DIR", "HUP"}, true, "STOP, CONT or KILL"},
        FailureCase{"no_instance", "sshd", {"stop", "DIR"}, false, "no instance in"},
        FailureCase{
            "command_failed", "sshd", {"client-key", "DIR", "nonsense", "k"}, true, "ssh-keygen"},
        FailureCase{"missing_folder", "sshd", {"start"}, false, "instance folder"},
        FailureCase{"unknown_command", "sshd", {"frobnicate"}, false, "usage"},
        FailureCase{
            "peer_unknown_kind", "peers", {"start", "nonesuch", "DIR"}, false, "unknown kind"},
        FailureCase{"peer_no_instance", "peers", {"stop", "DIR"}, false, "no instance in"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The peer rig shares the sshd rig's process handling: each of its servers
// starts, answers and stops with all its processes while others come and go.
class PeerRig : public ::testing::TestWithParam<PeerKind> {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(adopt_orphans()); }
    void TearDown() override { reap_adopted(); }
};

TEST_P(PeerRig, StartsAndStopsWhileProcessesComeAndGo) {
    TempDir dir;
    const auto instance = dir.path().string();
    Spawned churn({"/bin/bash", "-c", kChurn});
    ASSERT_GT(churn.pid(), 0);
    const auto started =
        run_rig_command(rig_path("peers"), {"start", peer_name(GetParam()), instance});
    ASSERT_EQ(started.status, 0) << started.err;
    const auto env = read_env(std::filesystem::path(instance) / "peer.env");
    const auto port = static_cast<std::uint16_t>(std::stoi(env.at("PORT")));
    EXPECT_TRUE(answers(port));
    const auto tree = process_tree(std::stoi(env.at("PID")));
    ASSERT_FALSE(tree.empty());
    EXPECT_EQ(tree.front().start, env.at("PID_START"));

    const auto stopped = run_rig_command(rig_path("peers"), {"stop", instance});
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_EQ(wait_ended(tree), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Kinds, PeerRig,
                         ::testing::Values(PeerKind::Sshd, PeerKind::Dropbear, PeerKind::Tinysshd,
                                           PeerKind::Asyncssh),
                         [](const auto& param_info) { return peer_name(param_info.param); });

}  // namespace
}  // namespace corvane::testing
