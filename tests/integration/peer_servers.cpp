#include "peer_servers.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "sshd_rig.h"
#include "util/unique_fd.h"

extern char** environ;

namespace corvane::testing {

namespace {

using namespace std::chrono_literals;

constexpr const char* kDropbear = "/usr/sbin/dropbear";
constexpr const char* kDropbearKey = "/usr/bin/dropbearkey";
// Where Debian's dropbear runs its SFTP server from (scripts/setup links
// it to OpenSSH's).
constexpr const char* kDropbearSftp = "/usr/lib/sftp-server";
constexpr const char* kTinysshd = "/usr/sbin/tinysshd";
constexpr const char* kTinysshdKeys = "/usr/sbin/tinysshd-makekey";
constexpr const char* kTcpserver = "/usr/bin/tcpserver";
constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";
constexpr const char* kSshKeygen = "/usr/bin/ssh-keygen";

// Starts `argv` in a process group of its own, its output appended to
// `log`; the pid.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot run " + argv[0]);
    return pid;
}

void run(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    const pid_t pid = spawn(argv, log);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed");
}

std::uint16_t free_loopback_port() {
    const UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("no free port");
    return ntohs(a.sin_port);
}

bool accepts(std::uint16_t port) {
    const UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return ::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        // pid (comm) state ppid ...: the name may hold spaces and parentheses.
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) out.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return out;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Edits the user's authorized keys under a lock: suites run side by side.
template <class Edit>
void edit_authorized_keys(const std::filesystem::path& file, const std::string& user, Edit edit) {
    const passwd* pw = ::getpwnam(user.c_str());
    if (pw == nullptr) throw std::runtime_error("no user " + user);
    const auto dir = file.parent_path();
    if (::mkdir(dir.c_str(), 0700) == 0) (void)!::chown(dir.c_str(), pw->pw_uid, pw->pw_gid);
    const UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd || ::flock(fd.get(), LOCK_EX) != 0)
        throw std::runtime_error("cannot open " + file.string());
    (void)!::fchown(fd.get(), pw->pw_uid, pw->pw_gid);
    (void)!::fchmod(fd.get(), 0600);
    std::string text;
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(fd.get(), buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    text = edit(std::move(text));
    if (::ftruncate(fd.get(), 0) != 0 || ::lseek(fd.get(), 0, SEEK_SET) != 0 ||
        ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

std::optional<std::string> PeerServer::unavailable(Kind kind) {
    const auto lacks = [](const char* path) { return ::access(path, X_OK) != 0; };
    if (kind == Kind::Dropbear) {
        if (lacks(kDropbear) || lacks(kDropbearKey))
            return "dropbear is not installed (Debian's dropbear-bin; scripts/setup)";
        if (lacks(kDropbearSftp))
            return std::string(kDropbearSftp) +
                   ", dropbear's SFTP server, is missing (scripts/setup)";
    } else {
        if (lacks(kTinysshd) || lacks(kTinysshdKeys))
            return "tinysshd is not installed (Debian's tinysshd; scripts/setup)";
        if (lacks(kTcpserver))
            return "tcpserver is not installed (Debian's ucspi-tcp; scripts/setup)";
    }
    if (lacks(kSftpServer)) return std::string(kSftpServer) + " is missing";
    if (lacks(kSshKeygen)) return "ssh-keygen is missing";
    return std::nullopt;
}

PeerServer::PeerServer(Kind kind) : kind_(kind) {
    if (auto why = unavailable(kind)) throw std::runtime_error(*why);
    char tmpl[] = "/tmp/corvane-peer-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    try {
        const auto who = rig_user();
        user_ = who.name;
        password_ = who.password;
        key_ = dir_ / "id_ed25519";
        const auto log = dir_ / "setup.log";
        run({kSshKeygen, "-q", "-t", "ed25519", "-N", "", "-C", dir_.string(), "-f", key_.string()},
            log);
        public_line_ = read_file(key_.string() + ".pub");
        while (!public_line_.empty() && public_line_.back() == '\n') public_line_.pop_back();
        authorized_keys_ = who.home / ".ssh" / "authorized_keys";
        edit_authorized_keys(authorized_keys_, user_, [this](std::string text) {
            if (!text.empty() && text.back() != '\n') text += '\n';
            return text + public_line_ + '\n';
        });
        if (kind_ == Kind::Dropbear) {
            run({kDropbearKey, "-t", "ed25519", "-f", (dir_ / "host_key").string()}, log);
        } else {
            run({kTinysshdKeys, (dir_ / "keys").string()}, log);
        }
        start();
    } catch (...) {
        stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        throw;
    }
}

PeerServer::~PeerServer() {
    stop();
    try {
        if (!public_line_.empty()) {
            edit_authorized_keys(authorized_keys_, user_, [this](const std::string& text) {
                std::istringstream lines(text);
                std::string kept, line;
                while (std::getline(lines, line)) {
                    if (line != public_line_) kept += line + '\n';
                }
                return kept;
            });
        }
    } catch (...) {
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void PeerServer::start() {
    // Another process may take the free port first: a few tries.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_loopback_port();
        const auto at = std::to_string(port_);
        std::vector<std::string> argv;
        if (kind_ == Kind::Dropbear) {
            argv = {kDropbear,
                    "-F",
                    "-E",
                    "-p",
                    "127.0.0.1:" + at,
                    "-r",
                    (dir_ / "host_key").string(),
                    "-P",
                    (dir_ / "dropbear.pid").string()};
        } else {
            argv = {kTcpserver,
                    "-HRDl0",
                    "127.0.0.1",
                    at,
                    kTinysshd,
                    "-v",
                    std::string("-x") + "sftp=" + kSftpServer,
                    (dir_ / "keys").string()};
        }
        pid_ = spawn(argv, dir_ / "log");
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            if (accepts(port_)) return;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) break;  // it could not listen
            std::this_thread::sleep_for(20ms);
        }
        stop();
    }
    throw std::runtime_error("the server did not start: " + log());
}

void PeerServer::stop() {
    if (pid_ <= 0) return;
    // Each connection runs in a process of its own, some in sessions of
    // their own: those go first, then the listener and its group.
    for (const pid_t child : children_of(pid_)) ::kill(child, SIGKILL);
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

ConnectTarget PeerServer::key_target() const {
    ConnectTarget t;
    t.host = "127.0.0.1";
    t.port = port_;
    t.username = user_;
    t.credentials = Credentials::key(key_);
    return t;
}

ConnectTarget PeerServer::password_target() const {
    ConnectTarget t = key_target();
    t.credentials = Credentials::password(password_);
    return t;
}

std::string PeerServer::log() const {
    return read_file(dir_ / "log");
}

std::size_t PeerServer::log_count(std::string_view needle) const {
    const std::string text = log();
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

}  // namespace corvane::testing
