#pragma once

// The resolver's answer list, freed with the resolver's own call.

#include <netdb.h>

#include <memory>

namespace corvane {

struct AddrInfoFree {
    void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

}  // namespace corvane
