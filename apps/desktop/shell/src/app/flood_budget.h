#pragma once

// How much of a terminal's output a window whose deliveries are costly (the
// desktop view) may hold unacknowledged. While a session's output floods
// (its pump waits for room and the page takes what it was sent) and nobody
// types, the budget doubles up to `flood`, so the window takes the flood in
// fewer, larger batches. A typed key sets it back to the hub's small budget
// at once, since the budget bounds what waits ahead of the key's echo, and
// so does a pause in the output. The hub only counts bytes against the
// number this gives it.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ipc/event_hub.h"

namespace corvane::shell {

class FloodBudgets {
  public:
    explicit FloodBudgets(std::shared_ptr<EventHub> hub, std::size_t flood = 2u << 20)
        : hub_(std::move(hub)), flood_(flood) {}

    // The output pump of data event `name`: it waits for room; the wait
    // ended (the budget grows, once per wait, unless a key was typed since
    // the flood began); its output paused or ended.
    void held_back(std::string_view name);
    void room(std::string_view name);
    void paused(std::string_view name);
    // Input went toward the source of `name` (any thread).
    void typed(std::string_view name);

  private:
    struct Flood {
        std::size_t budget = 0;
        bool held = false;
        bool typed = false;
    };

    std::shared_ptr<EventHub> hub_;
    const std::size_t flood_;
    std::mutex mu_;
    std::map<std::string, Flood, std::less<>> floods_;
};

}  // namespace corvane::shell
