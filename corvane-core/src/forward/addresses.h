#pragma once

// The addresses a rule names, for binding (a local rule's listener) or
// connecting (a remote rule's target): IPv4 and IPv6 stream addresses, a
// literal as it is, a name through the system resolver.

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct SocketAddress {
    sockaddr_storage address{};
    socklen_t length = 0;

    int family() const { return address.ss_family; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// The addresses of `host` when it is an address literal (the resolver is
// not asked); none for an empty host; nullopt for a name.
std::optional<std::vector<SocketAddress>> literal_addresses(const std::string& host,
                                                            std::uint16_t port);
// The addresses the system resolver gives for `host`, in its order; none
// when it gives none. Blocks.
std::vector<SocketAddress> resolve_addresses(const std::string& host, std::uint16_t port);

}  // namespace corvane
