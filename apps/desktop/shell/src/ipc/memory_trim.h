#pragma once

// After a flood of terminal output the allocator keeps the peak it reached
// (queue items, event messages and frames were all freed, but the arenas
// hold on to the pages). Once output has calmed down, the free memory goes
// back to the system, so a long-running app does not keep the peak of its
// busiest minute.

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace corvane::shell {

class MemoryTrim {
  public:
    // `trim` runs on `executor` once `quiet` has passed since the last
    // request.
    MemoryTrim(boost::asio::any_io_executor executor, std::chrono::milliseconds quiet,
               std::function<void()> trim);
    ~MemoryTrim();

    // Some source has moved a lot of memory through and gone idle. Any
    // thread.
    void request();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// The process's trim, on the shared runtime: glibc's `malloc_trim` one
// second after the last request.
MemoryTrim& memory_trim();

}  // namespace corvane::shell
