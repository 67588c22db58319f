#pragma once

// The bytes of file reads' answers that the desktop page fetches once, by an
// address of the app's own scheme, instead of getting them inside the reply
// to its call (a script reply carries text: bytes would have to be written
// as numbers or base64 and parsed on the page's main thread).
//
// Each answer waits under a random 128-bit name and is given out once. A
// page that never fetches it (reloaded or gone meanwhile) cannot keep it:
// at most so many answers and bytes wait, the oldest giving way, each for
// a limited time, and `clear` drops them all.
// One thread only (the desktop's main thread).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

class FetchedAnswers {
  public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        std::size_t answers = 8;
        std::size_t bytes = 256u << 20;  // four of the largest reads
        std::chrono::seconds wait{60};
    };

    FetchedAnswers() : FetchedAnswers(Limits{}) {}
    explicit FetchedAnswers(Limits limits) : limits_(limits) {}
    const Limits& limits() const { return limits_; }

    // Keeps `bytes`; gives the name to fetch them by (32 hex digits).
    std::string keep(std::vector<std::uint8_t> bytes, Clock::time_point now = Clock::now());
    // The bytes kept under `name`, which then no longer wait; none when
    // nothing waits under it (taken, dropped or never given).
    std::optional<std::vector<std::uint8_t>> take(std::string_view name,
                                                  Clock::time_point now = Clock::now());
    // Drops what has waited its time or longer.
    void expire(Clock::time_point now = Clock::now());
    void clear();

    std::size_t waiting() const { return waiting_.size(); }
    std::size_t waiting_bytes() const { return bytes_; }

  private:
    struct Waiting {
        std::string name;
        std::vector<std::uint8_t> bytes;
        Clock::time_point since;
    };
    void drop_front();

    Limits limits_;
    std::deque<Waiting> waiting_;  // oldest first
    std::size_t bytes_ = 0;
};

}  // namespace corvane::shell
