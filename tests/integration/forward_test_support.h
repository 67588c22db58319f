#pragma once

// What the forward suites share: the test's own TCP services on 127.0.0.1
// (echo, digest, source, sink), clients of a rule's port, byte patterns
// that a receiver checks without keeping them, and saved rules.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "command_world.h"
#include "records/records.h"
#include "util/unique_fd.h"

namespace corvane::testing {

// Serves every connection with `handler` on a thread of its own. Going
// away, it shuts every connection down, so blocked handlers return.
class TcpService {
  public:
    explicit TcpService(std::function<void(int fd)> handler);
    ~TcpService();
    TcpService(const TcpService&) = delete;
    TcpService& operator=(const TcpService&) = delete;

    std::uint16_t port() const { return port_; }
    // Handlers that have returned.
    std::size_t finished() const { return finished_.load(); }
    bool wait_finished(std::size_t n, std::chrono::milliseconds limit) const;

  private:
    void accept_loop();

    std::function<void(int)> handler_;
    std::uint16_t port_ = 0;  // before the listener, which sets it
    UniqueFd listener_;
    UniqueFd stop_;
    std::mutex mu_;
    std::vector<int> open_;
    std::vector<std::thread> threads_;
    std::atomic<std::size_t> finished_{0};
    std::thread acceptor_;
};

// Byte `i` of the stream numbered `seed`: every stream differs, and a
// receiver checks what arrives as it comes.
std::uint8_t pattern_byte(std::uint64_t seed, std::uint64_t i);
std::string pattern(std::uint64_t seed, std::uint64_t offset, std::size_t n);

// Checks a stream against its pattern.
class PatternCheck {
  public:
    explicit PatternCheck(std::uint64_t seed) : seed_(seed) {}
    void add(std::string_view bytes);
    std::uint64_t count() const { return count_; }
    bool intact() const { return intact_; }

  private:
    std::uint64_t seed_;
    std::uint64_t count_ = 0;
    bool intact_ = true;
};

// Sends `n` bytes of the pattern; false when the peer stopped taking them.
bool send_pattern(int fd, std::uint64_t seed, std::uint64_t n);
// Reads until end of file (or a failure, or `limit`) into `check`.
void receive_pattern(int fd, PatternCheck& check,
                     std::chrono::milliseconds limit = std::chrono::seconds(120));

// Reads `n` bytes (fewer when the peer ends first or `limit` passes).
std::string read_exactly(int fd, std::size_t n,
                         std::chrono::milliseconds limit = std::chrono::seconds(20));

// Handlers: echo until end of file, then end the sending side too.
void echo_handler(int fd);
// Reads pattern 3 to its end, then answers what it read: "COUNT intact"
// (or "corrupt").
void digest_handler(int fd);

// Sends `n` pattern bytes on `fd` (then ends its sending side) while the
// caller reads; what came back.
PatternCheck round_trip(int fd, std::uint64_t seed, std::uint64_t n);

// What a stalled side sends at the other, and what it may make the heap
// grow by meanwhile.
inline constexpr std::uint64_t kFlood = (256ull << 20) / kVolumeShare;
inline constexpr std::size_t kHeapBoundKib = 32 * 1024;
// Fails when the heap grew by kHeapBoundKib or more (skipped under a
// sanitizer's allocator, which mallinfo2 does not see).
void expect_heap_bound(std::size_t before_kib, std::size_t during_kib);

// A connection to 127.0.0.1 (or ::1 when `v6`) on `port`; empty when
// refused.
UniqueFd dial(std::uint16_t port, bool v6 = false);
// The local port of a connected socket.
std::uint16_t local_port(int fd);
// True when nothing listens on 127.0.0.1:`port`.
bool refused(std::uint16_t port);
// A port that was free a moment ago.
std::uint16_t free_port();

ForwardRule local_rule(std::string id, std::string host_id, std::uint16_t target_port,
                       std::string bind_host = "127.0.0.1", std::uint16_t bind_port = 0,
                       std::string target_host = "127.0.0.1");
// The same with the server listening (`bind_*` on the server's side) and
// the target reached from here.
ForwardRule remote_rule(std::string id, std::string host_id, std::uint16_t target_port,
                        std::string bind_host = "127.0.0.1", std::uint16_t bind_port = 0,
                        std::string target_host = "127.0.0.1");

// The status of rule `id` listening on `port`, as the page receives it.
std::string status_of(const std::string& id, std::uint16_t port);

// "local" or "remote", to name the cases of a table over both kinds.
std::string kind_name(ForwardKind kind);

// A running application over one sshd, with its test user saved as the
// host "h" and a page listening to "forward-status".
struct RuleWorld {
    explicit RuleWorld(SshdOptions options = {}, ClientSettings settings = {});

    // Saves `rule` and starts it; the answer.
    CommandAnswer start(const ForwardRule& rule);
    // The same, expecting success; the bound port.
    std::uint16_t started(const ForwardRule& rule);
    // The answer of `forward_status`.
    std::string status();

    Sshd sshd;
    CommandWorld world;
    PageListener page{world.state->events};
};

}  // namespace corvane::testing

namespace corvane {
// Names a table's kind in test listings (found through the type's namespace).
inline void PrintTo(ForwardKind kind, std::ostream* os) {
    *os << testing::kind_name(kind);
}
}  // namespace corvane
