#include "ssh/tcp_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "util/addr_info.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

int poll_ms(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return -1;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 3600 * 1000));
}

// Waits for a non-blocking connect to finish, or the deadline.
Result<void> await_connect(int fd, Clock::time_point deadline) {
    for (;;) {
        if (Clock::now() >= deadline) return fail(server_timeout());
        pollfd p{fd, POLLOUT, 0};
        const int n = ::poll(&p, 1, poll_ms(deadline));
        if (n < 0 && errno != EINTR) return fail(CoreError::ssh(os_error_text(errno)));
        if (n > 0) break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return fail(CoreError::ssh(os_error_text(err)));
    return {};
}

Result<UniqueFd> connect_one(const addrinfo& a, Clock::time_point deadline) {
    UniqueFd fd(::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol));
    if (!fd) return fail(CoreError::ssh(os_error_text(errno)));
    if (::connect(fd.get(), a.ai_addr, a.ai_addrlen) != 0) {
        if (errno != EINPROGRESS && errno != EINTR)
            return fail(CoreError::ssh(os_error_text(errno)));
        if (auto done = await_connect(fd.get(), deadline); !done) return fail(done.error());
    }
    // libssh treats EAGAIN as fatal: its descriptor must block.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(CoreError::ssh(os_error_text(errno)));
    set_no_delay(fd.get());
    return fd;
}

}  // namespace

void set_no_delay(int fd) {
    const int on = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

Result<UniqueFd> tcp_connect(const std::string& host, std::uint16_t port,
                             Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* raw = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &raw);
    if (rc != 0) {
        return fail(CoreError::ssh(rc == EAI_SYSTEM ? os_error_text(errno) : gai_strerror(rc)));
    }
    const AddrInfoList list(raw);
    Result<UniqueFd> last = fail(CoreError::ssh("could not resolve to any address"));
    for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
        // The limit covers every address: once it is spent, none is left.
        if (Clock::now() >= deadline) return fail(server_timeout());
        last = connect_one(*a, deadline);
        if (last || last.error().detail() == kServerTimeoutText) break;
    }
    return last;
}

}  // namespace corvane
