#include "socket_probe.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "util/unique_fd.h"

namespace corvane::testing {

namespace {

std::uint16_t port_of(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    return 0;
}

// A descriptor of our own for descriptor `n` of `pid`.
UniqueFd copy_of(pid_t pid, int pidfd, int n) {
    if (pid == ::getpid()) return UniqueFd(::fcntl(n, F_DUPFD_CLOEXEC, 0));
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, n, 0)));
}

}  // namespace

PortPair ports_of(int fd) {
    sockaddr_storage own{}, peer{};
    socklen_t own_len = sizeof own, peer_len = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_len) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0)
        return {};
    return {port_of(own), port_of(peer)};
}

std::optional<bool> no_delay_of(pid_t pid, std::uint16_t local_port, std::uint16_t peer_port) {
    const UniqueFd pidfd(pid == ::getpid() ? -1
                                           : static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    std::error_code ec;
    const std::filesystem::path dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::error_code link_ec;
        const auto target = std::filesystem::read_symlink(entry.path(), link_ec);
        if (link_ec || !target.string().starts_with("socket:")) continue;
        const UniqueFd fd = copy_of(pid, pidfd.get(), std::stoi(entry.path().filename()));
        if (!fd) continue;
        const PortPair ports = ports_of(fd.get());
        if (ports.local != local_port || ports.peer != peer_port) continue;
        int on = 0;
        socklen_t len = sizeof on;
        if (::getsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, &len) != 0) return std::nullopt;
        return on != 0;
    }
    return std::nullopt;
}

}  // namespace corvane::testing
