#pragma once

// A TCP relay on 127.0.0.1 that stands in for a long or narrow link (tc
// netem is not available on these machines): every chunk it reads is handed
// on `delay` later, in each direction, optionally no faster than a set rate.
// `cut` breaks the connections it carries, as a lost network would. Used by
// the integration suites and the benchmarks. Failures throw
// std::runtime_error.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "util/unique_fd.h"

namespace corvane::testing {

// A socket listening on 127.0.0.1 on a port the system chose (`port`).
UniqueFd listen_loopback(std::uint16_t& port);
// A TCP connection to 127.0.0.1:`port` with no-delay; empty on failure.
UniqueFd dial_loopback(std::uint16_t port);

struct DelayProxyOptions {
    // Each way: a round trip through the proxy takes twice this.
    std::chrono::milliseconds delay{10};
    // Per direction of each connection; 0 leaves the rate alone.
    std::uint64_t bytes_per_second = 0;
};

class DelayProxy {
  public:
    // Relays every connection made to `port()` to 127.0.0.1:`target_port`.
    explicit DelayProxy(std::uint16_t target_port, DelayProxyOptions options = {});
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    std::uint16_t port() const { return port_; }
    // Resets every connection open now: both of its peers see it fail
    // (a TCP reset), whatever was still on its way is lost. Connections
    // made afterwards are relayed as before.
    void cut();
    // Connections open now.
    std::size_t connections() const;

  private:
    struct Relay;

    void accept_loop();

    const std::uint16_t target_port_;
    const DelayProxyOptions options_;
    std::uint16_t port_ = 0;
    UniqueFd listener_;
    UniqueFd stop_;  // an eventfd that ends the accept loop
    mutable std::mutex mu_;
    std::vector<std::shared_ptr<Relay>> relays_;
    std::thread acceptor_;
};

}  // namespace corvane::testing
