#include "files/download_target.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <span>

#include "files/local_path.h"
#include "util/random.h"
#include "util/text_util.h"

namespace corvane::files {

namespace {

std::string random_hex16() {
    return random_hex(8);
}

// FNV-1a: it only tells targets apart; a collision costs no more than
// another target's leftover removed.
std::string name_hash(std::string_view name) {
    std::uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    std::array<std::uint8_t, 8> bytes{};
    for (int i = 7; i >= 0; --i, h >>= 8) bytes[static_cast<std::size_t>(i)] = h & 0xff;
    return text::hex_lower(bytes);
}

enum class Lock { Held, Busy, Unsupported };

Lock try_lock(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::Held;
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? Lock::Busy : Lock::Unsupported;
    }
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the hidden file `hidden` when it is a regular file whose lock
// nobody holds: its writer has died. Nothing else is opened (not a link,
// not a device), and a file that cannot be locked is left alone.
void remove_left_behind(int folder, const std::string& hidden) {
    struct stat there {};
    if (::fstatat(folder, hidden.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(there.st_mode)) {
        return;
    }
    UniqueFd fd(::openat(folder, hidden.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat held {};
    if (!fd || ::fstat(fd.get(), &held) != 0 || !same_file(held, there)) return;
    if (try_lock(fd.get()) != Lock::Held) return;
    // Still the file locked: no writer can put another under a name that
    // is taken.
    if (::fstatat(folder, hidden.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(held, there)) {
        return;
    }
    ::unlinkat(folder, hidden.c_str(), 0);
}

// Creates `hidden` and takes its lock; none when the name is taken, or
// when another download took the new file for a leftover and removed it
// before the lock was ours.
Result<UniqueFd> claim(int folder, const std::string& hidden, mode_t mode) {
    UniqueFd fd(
        ::openat(folder, hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
    if (!fd) {
        if (errno == EEXIST) return UniqueFd();
        return fail(CoreError::io_errno(errno));
    }
    // A file system without locks leaves the file unclaimed: it is then
    // never taken for a leftover either (nobody can lock it).
    if (try_lock(fd.get()) == Lock::Busy) return UniqueFd();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(CoreError::io_errno(errno));
    if (st.st_nlink == 0) return UniqueFd();
    return fd;
}

}  // namespace

std::string partial_download_name(std::string_view name, unsigned slot) {
    return std::string(kDownloadPrefix) + name_hash(name) + "-" + std::to_string(slot);
}

Result<DownloadTarget> DownloadTarget::create(std::string_view target, mode_t mode) {
    if (holds_nul(target)) return fail(CoreError::io(kNulInPathText));
    const auto slash = target.rfind('/');
    const std::string folder =
        slash == std::string_view::npos ? "." : std::string(target.substr(0, slash + 1));
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return fail(CoreError::io_errno(errno));
    const auto name = slash == std::string_view::npos ? target : target.substr(slash + 1);
    return create_in(std::move(dir), std::string(name), mode);
}

Result<DownloadTarget> DownloadTarget::create_in(UniqueFd folder, std::string name, mode_t mode) {
    if (holds_nul(name)) return fail(CoreError::io(kNulInPathText));
    struct stat st {};
    if (name.empty() || (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISDIR(st.st_mode))) {
        return fail(CoreError::io_errno(EISDIR));
    }
    // Every slot is looked at, so a leftover behind a running download's
    // slot goes too.
    std::string hidden;
    UniqueFd fd;
    for (unsigned slot = 0; slot < kDownloadSlots; ++slot) {
        std::string slot_name = partial_download_name(name, slot);
        remove_left_behind(folder.get(), slot_name);
        if (fd) continue;
        auto claimed = claim(folder.get(), slot_name, mode);
        if (!claimed) return fail(claimed.error());
        if (*claimed) {
            fd = std::move(*claimed);
            hidden = std::move(slot_name);
        }
    }
    // Every slot is running: a name of its own, which nothing cleans up.
    while (!fd) {
        std::string extra = std::string(kDownloadPrefix) + name_hash(name) + "-" + random_hex16();
        auto claimed = claim(folder.get(), extra, mode);
        if (!claimed) return fail(claimed.error());
        if (*claimed) {
            fd = std::move(*claimed);
            hidden = std::move(extra);
        }
    }
    return DownloadTarget(std::move(folder), std::move(name), std::move(hidden), std::move(fd));
}

DownloadTarget::~DownloadTarget() {
    if (committed_ || hidden_.empty()) return;
    // Removed while still locked: once the lock goes, the name may be
    // another download's.
    ::unlinkat(folder_.get(), hidden_.c_str(), 0);
    fd_.reset();
}

Result<void> DownloadTarget::write(std::span<const std::uint8_t> bytes, std::size_t* written) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (written != nullptr) *written = done;
            return fail(CoreError::io_errno(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    if (written != nullptr) *written = done;
    return {};
}

Result<std::uint64_t> DownloadTarget::size() const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return fail(CoreError::io_errno(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

Result<void> DownloadTarget::commit() {
    // The lock stays with a second descriptor until the rename; closing
    // the first still reports a write the file system held back.
    UniqueFd lock(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!lock) return fail(CoreError::io_errno(errno));
    if (::close(fd_.release()) != 0) {
        const int error = errno;
        fd_ = std::move(lock);
        return fail(CoreError::io_errno(error));
    }
    fd_ = std::move(lock);
    if (::renameat(folder_.get(), hidden_.c_str(), folder_.get(), name_.c_str()) != 0)
        return fail(CoreError::io_errno(errno));
    committed_ = true;
    fd_.reset();
    return {};
}

}  // namespace corvane::files
