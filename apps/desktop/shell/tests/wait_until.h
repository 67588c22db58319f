#pragma once

#include <chrono>
#include <thread>

namespace corvane::test {

// Polls `cond` until it holds or `limit` passes; gives its last value.
template <class F>
bool wait_until(F&& cond, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace corvane::test
