#pragma once

// The application as the page reaches it, without a window: an AppState on
// a private data folder, the dispatcher with the session and forward
// commands, and an in-process page on the event hub that records what it
// receives.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "ipc/dispatcher.h"
#include "ssh_test_support.h"

namespace corvane::testing {

// One command's answer: "ok VALUE" or "err VALUE", both as JSON text.
struct CommandAnswer {
    bool ok = false;
    std::string json;
    std::string text() const { return (ok ? "ok " : "err ") + json; }
    // The error text, or the value's text.
    std::string error() const;
    std::uint64_t id() const;
};

// Answers of calls dispatched without waiting, in arrival order.
class AnswerBox {
  public:
    shell::Responder responder();
    bool wait(std::size_t n, std::chrono::milliseconds limit = 30s) const;
    std::vector<CommandAnswer> answers() const;

  private:
    // Shared with the responders: an answer that comes after its caller
    // gave up waiting still has somewhere to go.
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        std::vector<CommandAnswer> answers;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

struct CommandWorld {
    explicit CommandWorld(ClientSettings settings = {});
    ~CommandWorld();

    // Dispatches on this thread (it plays the main thread) and waits.
    CommandAnswer call(const std::string& command, nlohmann::json args,
                       std::chrono::milliseconds limit = 60s);
    void dispatch(const std::string& command, nlohmann::json args, AnswerBox& box);

    // Records a test sets up with; a failure throws, so that the test ends
    // where it stands (constructors of the suites' clients call these too).
    void save_host(const HostEntry& host);
    void save_rule(const ForwardRule& rule);

    TempDir data;
    PromptDesk desk;
    std::shared_ptr<shell::AppState> state;
    shell::Dispatcher dispatcher;
};

// The saved form of a host on `sshd`, authenticating as its test user.
HostEntry host_on(const Sshd& sshd, std::string id, AuthRef auth,
                  std::optional<std::string> password = std::nullopt);
// The same for any server on 127.0.0.1:`port`, as `user`.
HostEntry host_at(std::uint16_t port, std::string user, std::string id, AuthRef auth,
                  std::optional<std::string> password = std::nullopt);
nlohmann::json connect_args(const Sshd& sshd, std::string password, std::string window = "main");
// Opens a terminal session on `sshd` (at `port` instead of its own, when
// given) with the page's command; its id.
std::uint64_t terminal(CommandWorld& world, const Sshd& sshd, std::uint16_t port = 0);
// The arguments that name `path` in session `id`.
nlohmann::json session_path(std::uint64_t id, const std::string& path);
// Bytes as the page sends them: an array of numbers.
nlohmann::json bytes_of(std::string_view text);

// A page in the process: a window on the hub, drained on its own thread
// (after every batch it sleeps `pause`, to play a slow page). Like the
// page, it acknowledges the data bytes of each batch once it has taken
// them, unless told to hold its acknowledgements back.
class PageListener {
  public:
    explicit PageListener(std::shared_ptr<shell::EventHub> hub, std::string label = "test",
                          std::chrono::microseconds pause = {});
    ~PageListener();

    void listen(const std::string& name);
    // Both names of a terminal session.
    void listen_session(std::uint64_t id);

    // Data bytes are handed here instead of being kept, when set (before
    // listening); data events are then not kept in names() either.
    std::function<void(std::span<const std::uint8_t>)> on_data;
    // Called after every batch, on the listener's thread.
    std::function<void()> after_batch;

    // False: acknowledges nothing from now on. True: acknowledges what was
    // held back, and every batch from then on.
    void set_acknowledging(bool on);
    // Data bytes of a session taken so far.
    std::size_t data_bytes(std::uint64_t id) const;

    // All data bytes of a session so far, joined.
    std::string data(std::uint64_t id) const;
    // The "ssh-event:" payloads of a session so far.
    std::vector<std::string> events(std::uint64_t id) const;
    // The "sftp-progress:" payloads of a session so far, as JSON text, and
    // how many of them were final ones (done).
    std::vector<std::string> progress(std::uint64_t id) const;
    std::size_t progress_count(std::uint64_t id) const;
    std::size_t transfers_ended(std::uint64_t id) const;
    // The "forward-status" payloads so far, in order.
    std::vector<nlohmann::json> forward_statuses() const;
    // Every event name received, in order.
    std::vector<std::string> names() const;
    std::size_t data_messages(std::uint64_t id) const;

    bool wait_for(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = 30s) const;
    bool wait_for_data(std::uint64_t id, std::string_view needle,
                       std::chrono::milliseconds limit = 30s) const;
    // Until the session's last event is a "closed" after `count` of them.
    bool wait_for_closed(std::uint64_t id, std::size_t count = 1,
                         std::chrono::milliseconds limit = 30s) const;

  private:
    void run();
    void take(const shell::OutgoingMessage& message);
    void acknowledge(std::map<std::string, std::size_t>& taken);

    std::shared_ptr<shell::EventHub> hub_;
    std::string label_;
    std::chrono::microseconds pause_;
    // What the hub's waker reaches: shared, so that it outlives the listener.
    struct Doorbell {
        void ring();
        void stop();
        // Until rung or stopped; false once stopped.
        bool wait();
        bool is_stopped() const;
        mutable std::mutex mu;
        std::condition_variable cv;
        bool rung = false;
        bool stopped = false;
    };
    std::shared_ptr<Doorbell> door_ = std::make_shared<Doorbell>();
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<std::string> names_;
    std::map<std::uint64_t, std::string> data_;
    std::map<std::uint64_t, std::size_t> data_messages_;
    std::map<std::uint64_t, std::size_t> data_bytes_;
    bool acknowledging_ = true;
    std::map<std::string, std::size_t> held_acks_;
    std::map<std::uint64_t, std::vector<std::string>> events_;
    std::map<std::uint64_t, std::vector<std::string>> progress_;
    std::map<std::uint64_t, std::size_t> transfers_ended_;
    std::vector<nlohmann::json> forward_statuses_;
    std::thread thread_;
};

}  // namespace corvane::testing
