#pragma once

// Catching a descriptor closed twice. This process's close() is wrapped:
// every call that fails with EBADF is counted (a second close of a number
// nobody got in between). A second close of a number that was given out
// again meanwhile would close someone else's descriptor instead: a
// `WatchedNumber` is never given out again while it is watched. Its close
// puts /dev/null in its place in one step, so no thread can be handed the
// number, and every close of it after the first is a second close.

#include <cstddef>

namespace corvane::testing {

// close() calls in this process so far that failed with EBADF.
std::size_t failed_closes();

// One descriptor number watched at a time.
class WatchedNumber {
  public:
    explicit WatchedNumber(int fd);
    WatchedNumber(const WatchedNumber&) = delete;
    WatchedNumber& operator=(const WatchedNumber&) = delete;
    // Stops watching; a number closed meanwhile is freed for real.
    ~WatchedNumber();
    // How often the watched number was closed since the watch began.
    static int closes();
};

}  // namespace corvane::testing
