/*
 * Turns a host and port into IPv4 and IPv6 stream socket addresses through getaddrinfo.
 * literal_addresses accepts only a numeric host, giving no value when the lookup fails;
 * resolve_addresses also looks names up and gives an empty list on failure. An empty host gives an
 * empty list without any lookup.
 */
#include "forward/addresses.h"

#include <netdb.h>

#include <cstring>
#include <memory>

#include "util/addr_info.h"

namespace corvane {

namespace {

std::optional<std::vector<SocketAddress>> lookup(const std::string& host, std::uint16_t port,
                                                 int flags) {
    const std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo would return one entry per type for the same address.
    hints.ai_socktype = SOCK_STREAM;
    // The service is the port as decimal text, so no services lookup is needed.
    hints.ai_flags = flags | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return std::nullopt;
    const AddrInfoList list(found);
    std::vector<SocketAddress> out;
    for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        // An entry that would not fit in the sockaddr_storage is skipped rather than copied.
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SocketAddress s;
        std::memcpy(&s.address, a->ai_addr, a->ai_addrlen);
        s.length = a->ai_addrlen;
        out.push_back(s);
    }
    return out;
}

}  // namespace

std::optional<std::vector<SocketAddress>> literal_addresses(const std::string& host,
                                                            std::uint16_t port) {
    if (host.empty()) return std::vector<SocketAddress>{};
    return lookup(host, port, AI_NUMERICHOST);
}

std::vector<SocketAddress> resolve_addresses(const std::string& host, std::uint16_t port) {
    if (host.empty()) return {};
    return lookup(host, port, 0).value_or(std::vector<SocketAddress>{});
}

}  // namespace corvane
