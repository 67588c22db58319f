#pragma once

// File transfers as the page sees them: one detached task per transfer,
// reporting through "sftp-progress:ID" events. Every reporter
// call is one event (never merged, never thinned), then exactly one final
// event {direction, 0, 0, true, error} ends the transfer.
//
// Events go out through the hub, which drops those no window listens to and
// holds none for later. When a listening window has no room, the reporter
// says so and the transfer sends no further request until the hub's
// `when_room` calls back, so no event is dropped and nothing piles up.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/event_hub.h"
#include "sftp/transfer.h"

namespace corvane::shell {

// The payload of every "sftp-progress:" event.
struct TransferProgress {
    std::string_view direction;  // "upload", "download" or "relay"
    std::uint64_t transferred = 0;
    std::uint64_t total = 0;
    bool done = false;
    std::optional<std::string> error;
};

// {"direction":...,"transferred":...,"total":...,"done":...,"error":...},
// compact, in this order, all five always written.
std::string to_json_text(const TransferProgress& progress);

// The reporter a transfer body gets: one event per call, under its own
// copy of the event name formed once for the transfer.
class TransferProgressCallback : public sftp::ProgressReporter {
  public:
    TransferProgressCallback(std::shared_ptr<EventHub> hub, std::string event_name,
                             std::string_view direction)
        : hub_(std::move(hub)), name_(std::move(event_name)), direction_(direction) {}

    // Emits {direction, transferred, total, false, null}; false when a
    // listening window has no room for more.
    bool report(std::uint64_t transferred, std::uint64_t total) override;
    void when_room(std::function<void()> resume) override;
    void operator()(std::uint64_t transferred, std::uint64_t total) { report(transferred, total); }

  private:
    std::shared_ptr<EventHub> hub_;
    const std::string name_;
    const std::string_view direction_;
};

// A transfer's body: runs with its reporter and calls `done` once when the
// transfer has ended (on any thread).
using TransferBody = std::move_only_function<void(std::unique_ptr<TransferProgressCallback>,
                                                  std::function<void(Result<void>)> done)>;

// Starts the transfer on the calling thread (a body only sends its first
// request or hands its first local step on, so this returns at once; a
// post to the runtime would wait for a worker's turn before the first
// request went out). Nobody waits for it. `direction` is a static text.
void spawn_transfer(std::shared_ptr<EventHub> hub, std::uint64_t session_id,
                    std::string_view direction, TransferBody body);

// The executor a transfer runs its local file work on: a strand of its own
// of the runtime's pool for blocking work (one job at a time, in order).
sftp::LocalExecutor transfer_file_executor();

}  // namespace corvane::shell
