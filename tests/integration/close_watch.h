#pragma once

// Catching a descriptor closed twice. This process's close() is wrapped:
// every call that fails with EBADF is counted (a second close of a number
// nobody got in between). A second close of a number that was given out
// again meanwhile closes someone else's descriptor instead: `Occupant` takes
// a number the moment it is free and tells afterwards whether it still has
// it.

#include <sys/stat.h>

#include <cstddef>

#include "util/unique_fd.h"

namespace corvane::testing {

// close() calls in this process so far that failed with EBADF.
std::size_t failed_closes();

// Holds /dev/null on a chosen descriptor number once that number is free.
class Occupant {
  public:
    Occupant() = default;
    Occupant(const Occupant&) = delete;
    Occupant& operator=(const Occupant&) = delete;
    ~Occupant();
    // True when `fd` was free and is now held here.
    bool take_if_free(int fd);
    // Whether the number taken still names this occupant's file.
    bool still_held() const;
    bool taken() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
    struct stat held_ {};
};

}  // namespace corvane::testing
