#pragma once

// The timers of one connection's owner thread: jobs due at a time, taken
// out in deadline order (ties in the order they were added). Any thread may
// add and cancel; the owner thread takes what is due and runs it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane {

// 0 is never a timer's id.
using TimerId = std::uint64_t;

class TimerQueue {
  public:
    using Clock = std::chrono::steady_clock;

    TimerId add(Clock::time_point due, std::function<void()> job);
    // True when the timer was still waiting: its job will never run. False
    // when it has run, is running, or never existed.
    bool cancel(TimerId id);
    // Takes out every job due by `now`, earliest first.
    std::vector<std::function<void()>> take_due(Clock::time_point now);
    std::optional<Clock::time_point> next_due() const;
    // Drops every waiting job (they never run); returned so that the caller
    // destroys them outside any lock.
    std::vector<std::function<void()>> take_all();
    std::size_t size() const;

  private:
    using Key = std::pair<Clock::time_point, TimerId>;

    mutable std::mutex mu_;
    std::map<Key, std::function<void()>> by_due_;
    std::unordered_map<TimerId, Clock::time_point> due_of_;
    TimerId last_id_ = 0;
};

}  // namespace corvane
