#include "close_watch.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace {

std::atomic<std::size_t> failed{0};

using CloseFn = int (*)(int);

// The watched number, and /dev/null to put in its place when it is closed.
std::mutex watch_mu;
std::atomic<int> watched{-1};
int stand_in = -1;
int watched_closes = 0;

}  // namespace

// ThreadSanitizer's own close(), linked in only in its build. The runtime
// must see every close, or each reuse of a descriptor number reads to it as
// a race: there the wrapper calls it instead of the C library's.
extern "C" int __interceptor_close(int fd) __attribute__((weak));

namespace {

CloseFn real_close() {
    static const auto fn = __interceptor_close != nullptr
                               ? &__interceptor_close
                               : reinterpret_cast<CloseFn>(::dlsym(RTLD_NEXT, "close"));
    return fn;
}

// The first close swaps the stand-in in (which closes what was there);
// a later one finds the stand-in and fails as a second close does.
int close_watched(int fd) {
    if (watched_closes++ == 0) return ::dup3(stand_in, fd, O_CLOEXEC) == fd ? 0 : -1;
    ++failed;
    errno = EBADF;
    return -1;
}

}  // namespace

// Every close() of the process, libssh's included, comes here first.
extern "C" int close(int fd) {
    if (fd >= 0 && fd == watched.load()) {
        std::lock_guard lock(watch_mu);
        if (fd == watched.load()) return close_watched(fd);
    }
    const int rc = real_close()(fd);
    if (rc != 0 && errno == EBADF) ++failed;
    return rc;
}

namespace corvane::testing {

std::size_t failed_closes() {
    return failed.load();
}

WatchedNumber::WatchedNumber(int fd) {
    std::lock_guard lock(watch_mu);
    stand_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    watched_closes = 0;
    if (stand_in >= 0) watched = fd;
}

WatchedNumber::~WatchedNumber() {
    std::lock_guard lock(watch_mu);
    const int fd = watched.exchange(-1);
    if (fd >= 0 && watched_closes > 0) real_close()(fd);
    if (stand_in >= 0) real_close()(stand_in);
    stand_in = -1;
}

int WatchedNumber::closes() {
    std::lock_guard lock(watch_mu);
    return watched_closes;
}

}  // namespace corvane::testing
