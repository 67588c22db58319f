#include "files/folder_chain.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "util/try.h"

namespace corvane::files {

namespace {}  // namespace

Result<FolderChain> FolderChain::start(UniqueFd top, std::size_t most_open) {
    FolderChain chain(std::max<std::size_t>(most_open, 2));
    struct stat st {};
    if (::fstat(top.get(), &st) != 0) return fail(CoreError::io_errno(errno));
    chain.levels_.push_back({{}, std::move(top), st.st_dev, st.st_ino});
    return chain;
}

Result<FolderChain::Level> FolderChain::open_in(int parent, const std::string& name) const {
    UniqueFd fd(::openat(parent, name.c_str(), kOpenFolder));
    if (!fd) return fail(CoreError::io_errno(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(CoreError::io_errno(errno));
    return Level{name, std::move(fd), st.st_dev, st.st_ino};
}

std::size_t FolderChain::open_count() const {
    return 1 + (levels_.size() > first_open_ ? levels_.size() - first_open_ : 0);
}

void FolderChain::bound() {
    while (open_count() > most_open_) levels_[first_open_++].fd.reset();
}

Result<int> FolderChain::enter(const std::string& name) {
    const int parent = CORVANE_TRY(fd());
    UniqueFd sub(::openat(parent, name.c_str(), kOpenFolder));
    if (!sub) {
        const int err = errno;
        // With O_DIRECTORY the system says ENOTDIR for a link too.
        struct stat st {};
        if (err == ENOTDIR && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
            return ELOOP;
        return err;
    }
    struct stat st {};
    if (::fstat(sub.get(), &st) != 0) return fail(CoreError::io_errno(errno));
    levels_.push_back({name, std::move(sub), st.st_dev, st.st_ino});
    bound();
    return 0;
}

void FolderChain::leave() {
    if (levels_.size() > 1) levels_.pop_back();
    first_open_ = std::min(first_open_, levels_.size());
}

Result<int> FolderChain::fd() {
    const std::size_t inner = levels_.size() - 1;
    if (inner == 0 || inner >= first_open_) return levels_[inner].fd.get();
    // Reopened from the top down; the innermost levels stay open, as many
    // as the bound allows.
    const std::size_t keep_from = inner + 2 > most_open_ ? inner + 2 - most_open_ : 1;
    int parent = levels_[0].fd.get();
    for (std::size_t k = 1; k <= inner; ++k) {
        Level& level = levels_[k];
        UniqueFd again(::openat(parent, level.name.c_str(), kOpenFolder));
        struct stat st {};
        if (!again || ::fstat(again.get(), &st) != 0 || st.st_dev != level.dev ||
            st.st_ino != level.ino)
            return fail(CoreError::io_errno(ENOENT));
        level.fd = std::move(again);
        parent = level.fd.get();
        if (k > 1 && k - 1 < keep_from) levels_[k - 1].fd.reset();
    }
    first_open_ = keep_from;
    return levels_[inner].fd.get();
}

}  // namespace corvane::files
