#pragma once

// Helpers shared by the SSH suites: a recording host-key prompt, blocking
// connects with a time limit, a recording channel sink.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "keys/host_key.h"
#include "ssh/connect_client.h"
#include "ssh/session_manager.h"
#include "ssh/ssh_connection.h"
#include "sshd_rig.h"
#include "util/oneshot.h"
#include "util/unique_fd.h"

namespace corvane::testing {

using namespace std::chrono_literals;

// Host-key prompts as the page would see them. Each prompt is answered at
// once by the policy, or held until `answer`.
class PromptDesk {
  public:
    enum class Policy { Accept, Reject, Hold };
    explicit PromptDesk(Policy policy = Policy::Accept) : policy_(policy) {}
    void set_policy(Policy policy);

    HostKeyPromptCallback callback();
    std::vector<HostKeyQuery> queries() const;
    std::size_t count() const;
    // Waits (bounded) until at least `n` prompts arrived.
    bool wait_for(std::size_t n, std::chrono::milliseconds limit = 20s) const;
    // Answers every held prompt.
    void answer_all(bool accept);

  private:
    Policy policy_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<HostKeyQuery> queries_;
    std::vector<OneshotSender<bool>> held_;
};

// The known-hosts check, also recording every server key it is handed.
HostKeyVerifier recording_verifier(std::shared_ptr<std::vector<PublicKey>> seen);

// A private folder that goes away with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

ConnectTarget password_target(const Sshd& sshd, std::string password,
                              std::string host = "127.0.0.1");
ConnectTarget key_target(const Sshd& sshd, const std::filesystem::path& key,
                         std::optional<std::string> passphrase = std::nullopt);

// Connects and waits (bounded; a hang fails the test with a message).
Result<ConnectedClient> connect_now(const SessionManager& manager, ConnectTarget target,
                                    std::chrono::milliseconds limit = 60s);
Result<ConnectedClient> connect_now(ConnectTarget target, ConnectContext context,
                                    std::chrono::milliseconds limit = 60s);
// "connected", or the error text of a failed connection.
std::string error_text(const Result<ConnectedClient>& r);

// One sshd and a session manager with a data folder of its own.
struct TestServer {
    explicit TestServer(SshdOptions options = {}, ClientSettings settings = {},
                        PromptDesk::Policy policy = PromptDesk::Policy::Accept);

    Result<ConnectedClient> connect(ConnectTarget target) const;
    // As the test user with the right password.
    Result<ConnectedClient> connect() const;

    Sshd sshd;
    TempDir data;
    PromptDesk desk;
    SessionManager manager;
};

// A ChannelSink that records everything, optionally holding data back.
class RecordingSink : public ChannelSink {
  public:
    struct Event {
        enum class Kind { Data, Eof, Exit, Close, End };
        Kind kind;
        std::string bytes;
        bool extended = false;
        std::uint32_t status = 0;
    };

    explicit RecordingSink(bool room = true) : room_(room) {}
    void set_room(bool room);

    bool has_room() override;
    void on_data(std::span<const std::uint8_t> bytes, bool extended) override;
    void on_eof() override;
    void on_exit_status(std::uint32_t status) override;
    void on_close() override;
    void on_end() override;

    std::vector<Event> events() const;
    std::string data(bool extended) const;
    bool wait_end(std::chrono::milliseconds limit = 30s) const;
    // Waits (bounded) until standard output holds `needle`.
    bool wait_data(std::string_view needle, std::chrono::milliseconds limit = 30s) const;

  private:
    void add(Event e);
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<Event> events_;
    bool room_;
};

// A sink for bulk output: counts both streams, hashes standard output
// (SHA-256, hex) without keeping it, keeps standard error, records the
// control messages, and holds data back while it has no room.
class StreamSink : public ChannelSink {
  public:
    enum class Control { Eof, Exit, Close, End };

    explicit StreamSink(bool room = true);
    ~StreamSink() override;
    void set_room(bool room);

    bool has_room() override;
    void on_data(std::span<const std::uint8_t> bytes, bool extended) override;
    void on_eof() override;
    void on_exit_status(std::uint32_t status) override;
    void on_close() override;
    void on_end() override;

    std::uint64_t bytes() const;
    std::string error_text() const;
    std::vector<Control> controls() const;
    // Standard output's SHA-256 so far, in hex.
    std::string digest() const;
    // The largest piece handed over at once.
    std::size_t largest_piece() const;
    bool wait_bytes(std::uint64_t n, std::chrono::milliseconds limit = 60s) const;
    bool wait_end(std::chrono::milliseconds limit = 60s) const;

  private:
    struct Hash;
    void add(Control c);
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::unique_ptr<Hash> hash_;
    std::uint64_t bytes_ = 0;
    std::size_t largest_ = 0;
    std::string stderr_;
    std::vector<Control> controls_;
    bool room_;
};

// A TCP server on 127.0.0.1 that serves its first connection with
// `handler` on a thread of its own.
class OneShotServer {
  public:
    explicit OneShotServer(std::function<void(int fd)> handler);
    ~OneShotServer();
    std::uint16_t port() const { return port_; }
    // Waits (bounded) for the handler to have returned.
    bool wait_done(std::chrono::milliseconds limit = 30s);

  private:
    std::uint16_t port_ = 0;
    UniqueFd listener_;
    std::thread thread_;
    std::promise<void> done_;
    std::future<void> finished_;
};

// Reads until end of file or `limit` passed; what arrived.
std::string read_all(int fd, std::chrono::milliseconds limit = 30s);
// What arrived before the end of file; none when `limit` passed first.
std::optional<std::string> read_to_end(int fd, std::chrono::milliseconds limit = 30s);
bool write_all(int fd, std::string_view bytes);

// Volume tests move this share of their bytes in the sanitizer's build:
// every byte costs it many times as much, and the heap bounds that the
// volumes are there for are not checked in it.
#if defined(CORVANE_SANITIZED)
inline constexpr std::uint64_t kVolumeShare = 4;
#else
inline constexpr std::uint64_t kVolumeShare = 1;
#endif

// Heap in use, over every malloc arena and mapped block. Resident size
// would also count what the arenas of the process's many threads keep after
// frees, which varies from run to run; what a bound is about is data held.
std::size_t heap_in_use_kib();

// The process's CPU time, user and system.
std::chrono::microseconds process_cpu_time();

// Holds the client's owner thread until released, as a long job or a busy
// machine would.
struct OwnerHold {
    std::promise<void> release;
    explicit OwnerHold(SshClient& client) {
        std::promise<void> held;
        auto released = release.get_future().share();
        (void)client.post([&held, released](SshConnection&) {
            held.set_value();
            released.wait();
        });
        held.get_future().wait();
    }
    ~OwnerHold() { release.set_value(); }
};

// Opens a session channel and waits for it.
Result<ChannelRef> open_session_channel(const std::shared_ptr<SshClient>& client,
                                        std::shared_ptr<ChannelSink> sink,
                                        ChannelOptions options = {});
// Runs one channel operation and waits for its completion.
Result<void> wait_done(const std::function<void(Done)>& op, std::chrono::milliseconds limit = 30s);
// Polls `condition` until it holds (bounded).
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(60));
// Runs one request and waits for its answer.
Result<Answer> wait_answer(const std::function<void(AnswerDone)>& op,
                           std::chrono::milliseconds limit = 30s);

}  // namespace corvane::testing
