#include "close_watch.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<std::size_t> failed{0};

using CloseFn = int (*)(int);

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

}  // namespace

// Every close() of the process, libssh's included, comes here first.
extern "C" int close(int fd) {
    const int rc = real_close()(fd);
    if (rc != 0 && errno == EBADF) ++failed;
    return rc;
}

namespace corvane::testing {

std::size_t failed_closes() {
    return failed.load();
}

Occupant::~Occupant() {
    if (still_held()) real_close()(fd_);
}

bool Occupant::take_if_free(int fd) {
    if (fd < 0 || ::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) return false;
    // The lowest free number from `fd` on: `fd` itself unless another
    // thread took it meanwhile (nothing is closed to make room).
    const int at = null == fd ? fd : ::fcntl(null, F_DUPFD_CLOEXEC, fd);
    if (null != fd) real_close()(null);
    if (at != fd) {
        if (at >= 0) real_close()(at);
        return false;
    }
    if (::fstat(fd, &held_) != 0) return false;
    fd_ = fd;
    return true;
}

bool Occupant::still_held() const {
    struct stat now {};
    if (fd_ < 0 || ::fstat(fd_, &now) != 0) return false;
    return now.st_dev == held_.st_dev && now.st_ino == held_.st_ino;
}

}  // namespace corvane::testing
