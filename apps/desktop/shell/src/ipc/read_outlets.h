#pragma once

// A file read's bytes offered to the served page at an address of their
// own, which the page fetches over HTTP while the file is read: Chromium
// then fills the page's Blob or array off the page's main thread, where a
// WebSocket message is taken in on it.
//
// The reader pushes its pieces into an `Outlet` as they fill and ends it
// with the read (a failure ends it as failed: the fetch is cut short, and
// the call's answer carries the error). The registry hands each outlet out
// once, by a random 128-bit name, and only within a limited time; at most
// so many wait untaken, the oldest giving way. An outlet nobody takes (or
// whose taker went away) lets go of its pieces and drops those to come.
// Thread-safe.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

class Outlet {
  public:
    enum class End { Open, Done, Failed, Abandoned };

    // The reader's side.
    void push(std::vector<std::uint8_t> piece);
    void finish(bool ok);

    // The taker's side: the next piece, or none yet (and then the state);
    // `wake` runs once, from any thread, when there is something new.
    struct Next {
        std::optional<std::vector<std::uint8_t>> piece;
        End end = End::Open;
    };
    Next next(std::function<void()> wake);
    // Nobody takes the bytes (not taken in time, given way, or the taker
    // went away): they are dropped, and so is what comes later.
    void abandon();

    std::size_t queued_bytes() const;

  private:
    void wake_locked(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mu_;
    std::deque<std::vector<std::uint8_t>> pieces_;
    std::size_t queued_ = 0;
    End end_ = End::Open;
    std::function<void()> wake_;
};

class ReadOutlets {
  public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        std::size_t waiting = 8;
        std::chrono::seconds wait{60};
    };

    ReadOutlets() : ReadOutlets(Limits{}) {}
    explicit ReadOutlets(Limits limits) : limits_(limits) {}

    struct Opened {
        std::string name;  // 32 hex digits
        std::shared_ptr<Outlet> outlet;
    };
    // A new outlet for window `label`'s read.
    Opened open(std::string label, Clock::time_point now = Clock::now());
    // The outlet under `name`, which no longer waits; none when nothing
    // waits under it (taken, given way, expired or never opened).
    std::shared_ptr<Outlet> take(std::string_view name, Clock::time_point now = Clock::now());
    // Drops every outlet of window `label` still waiting (its page is gone).
    void close_window(std::string_view label);

    std::size_t waiting() const;

  private:
    struct Waiting {
        std::string name;
        std::string label;
        std::shared_ptr<Outlet> outlet;
        Clock::time_point since;
    };
    void expire_locked(Clock::time_point now);

    Limits limits_;
    mutable std::mutex mu_;
    std::deque<Waiting> waiting_;  // oldest first
};

}  // namespace corvane::shell
