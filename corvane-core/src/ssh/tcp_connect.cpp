#include "ssh/tcp_connect.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

namespace corvane {

namespace {

struct AddrInfoDeleter {
    void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

Result<UniqueFd> connect_one(const addrinfo& a) {
    UniqueFd fd(::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC, a.ai_protocol));
    if (!fd) return fail(CoreError::ssh(os_error_text(errno)));
    while (::connect(fd.get(), a.ai_addr, a.ai_addrlen) != 0) {
        if (errno == EINTR) continue;
        return fail(CoreError::ssh(os_error_text(errno)));
    }
    // A failure to set no-delay is not worth failing the connection for.
    const int on = 1;
    (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

}  // namespace

Result<UniqueFd> tcp_connect(const std::string& host, std::uint16_t port) {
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
    const std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
    Result<UniqueFd> last = fail(CoreError::ssh("could not resolve to any address"));
    for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
        last = connect_one(*a);
        if (last) break;
    }
    return last;
}

}  // namespace corvane
