#include "app/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <thread>

#include "util/core_error.h"

namespace corvane::shell {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

Result<UniqueFd> open_lock(const fs::path& dir) {
    const fs::path path = dir / kInstanceLockName;
    UniqueFd fd(::open(path.c_str(),
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd) return std::unexpected(CoreError::text(path.string() + ": " + os_error_text(errno)));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(CoreError::text(path.string() + ": " + os_error_text(errno)));
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return std::unexpected(CoreError::text(path.string() + ": not a file of this user's"));
    return fd;
}

// The socket's address: its path when it fits, else the same name reached
// through a descriptor of the folder (a deep data folder).
struct SocketAddress {
    UniqueFd dir;
    sockaddr_un addr{};
    socklen_t size = 0;
};

std::optional<SocketAddress> socket_address(const fs::path& dir) {
    SocketAddress a;
    a.addr.sun_family = AF_UNIX;
    std::string path = (dir / kInstanceSocketName).string();
    if (path.size() >= sizeof a.addr.sun_path) {
        a.dir.reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!a.dir) return std::nullopt;
        path = "/proc/self/fd/" + std::to_string(a.dir.get()) + "/" + kInstanceSocketName;
    }
    std::memcpy(a.addr.sun_path, path.c_str(), path.size() + 1);
    a.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return a;
}

Result<UniqueFd> listen_here(const fs::path& dir) {
    const fs::path file = dir / kInstanceSocketName;
    auto fail_with = [&](int err) {
        return std::unexpected(
            CoreError::text("cannot listen on " + file.string() + ": " + os_error_text(err)));
    };
    auto addr = socket_address(dir);
    if (!addr) return fail_with(errno);
    // The lock is ours: a socket left there is a gone instance's.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return fail_with(errno);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return fail_with(errno);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr->addr), addr->size) != 0)
        return fail_with(errno);
    if (::chmod(file.c_str(), 0600) != 0 || ::listen(fd.get(), 8) != 0) return fail_with(errno);
    return fd;
}

// NoListener also stands for a window that closed the request unanswered:
// it is closing, and the folder is free once it has gone.
enum class Asked { Presented, NoAnswer, NoListener };

// Waits until `fd` is readable or the deadline passes.
bool readable_by(int fd, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

Asked ask_to_present(const fs::path& dir, const std::string& startup_id,
                     Clock::time_point deadline) {
    struct stat st {};
    const fs::path file = dir / kInstanceSocketName;
    if (::lstat(file.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        return Asked::NoListener;
    auto addr = socket_address(dir);
    if (!addr) return Asked::NoListener;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr->addr), addr->size) != 0)
        return Asked::NoListener;
    if (!peer_is_same_user(fd.get())) return Asked::NoAnswer;
    std::string request = "present";
    if (!startup_id.empty()) request += " " + startup_id;
    request += "\n";
    if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return errno == EPIPE || errno == ECONNRESET ? Asked::NoListener : Asked::NoAnswer;
    std::string answer;
    while (answer.size() < kPresentedAnswer.size() && readable_by(fd.get(), deadline)) {
        char buf[16];
        const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 && answer.empty()) return Asked::NoListener;
        if (n < 0 && errno == ECONNRESET && answer.empty()) return Asked::NoListener;
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    return answer == kPresentedAnswer ? Asked::Presented : Asked::NoAnswer;
}

std::unexpected<CoreError> refused(std::string message) {
    return fail(CoreError::text(std::move(message)));
}

Result<DesktopClaim> first(const fs::path& dir, UniqueFd lock) {
    auto listener = listen_here(dir);
    if (!listener) return refused(listener.error().to_string());
    DesktopClaim c;
    c.outcome = DesktopClaim::Outcome::First;
    c.lock = std::move(lock);
    c.listener = std::move(*listener);
    return c;
}

}  // namespace

Result<DesktopClaim> claim_desktop(const fs::path& dir, std::string_view startup_id,
                                   std::chrono::milliseconds limit) {
    auto lock = open_lock(dir);
    if (!lock) return refused(lock.error().to_string());
    const int fd = lock->get();
    const std::string id = valid_startup_id(startup_id) ? std::string(startup_id) : std::string();
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return first(dir, std::move(*lock));
        if (errno != EWOULDBLOCK && errno != EINTR)
            return refused(dir.string() + ": " + os_error_text(errno));
        switch (ask_to_present(dir, id, deadline)) {
            case Asked::Presented:
                return DesktopClaim{.outcome = DesktopClaim::Outcome::Presented};
            case Asked::NoAnswer:
                return refused("the corvane window that holds " + dir.string() + " did not answer");
            case Asked::NoListener:
                break;
        }
        // Nobody listens: served instances hold the folder (a shared hold
        // is free to take), or a window is still starting.
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return first(dir, std::move(*lock));
            ::flock(fd, LOCK_UN);
            return refused("the data folder " + dir.string() + " is in use by corvane --serve");
        }
        if (Clock::now() >= deadline)
            return refused("the corvane window that holds " + dir.string() + " did not answer");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Result<UniqueFd> claim_served(const fs::path& dir) {
    auto lock = open_lock(dir);
    if (!lock) return refused(lock.error().to_string());
    for (;;) {
        if (::flock(lock->get(), LOCK_SH | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        return refused(errno == EWOULDBLOCK
                           ? "the data folder " + dir.string() + " is in use by a corvane window"
                           : dir.string() + ": " + os_error_text(errno));
    }
    return std::move(*lock);
}

bool valid_startup_id(std::string_view id) {
    if (id.empty() || id.size() > 200) return false;
    for (const char ch : id)
        if (ch <= ' ' || ch > '~') return false;
    return true;
}

std::string startup_id_from_env() {
    for (const char* name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"}) {
        const char* v = std::getenv(name);
        if (v && valid_startup_id(v)) return v;
    }
    return {};
}

RequestRead read_present_request(std::string_view received) {
    const auto end = received.find('\n');
    if (end == std::string_view::npos) return {std::nullopt, received.size() >= kMostRequestBytes};
    const std::string_view line = received.substr(0, end);
    constexpr std::string_view word = "present";
    if (line == word) return {PresentRequest{}, false};
    if (line.starts_with(word) && line.size() > word.size() && line[word.size()] == ' ') {
        const std::string_view id = line.substr(word.size() + 1);
        if (valid_startup_id(id)) return {PresentRequest{std::string(id)}, false};
    }
    return {std::nullopt, true};
}

bool peer_is_same_user(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && size == sizeof cred &&
           cred.uid == ::geteuid();
}

void release_desktop_claim(const fs::path& dir) {
    ::unlink((dir / kInstanceSocketName).c_str());
}

}  // namespace corvane::shell
