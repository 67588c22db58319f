#include "files/local_remove.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "files/local_path.h"
#include "util/try.h"
#include "util/unique_fd.h"

namespace corvane::files {

namespace {

constexpr int kOpenDir = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Name {
    std::string name;
    unsigned char type;  // d_type; DT_UNKNOWN when the file system gives none
};

// All names of an open folder, read before any of them is removed.
Result<std::vector<Name>> read_names(int dir_fd) {
    const int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return fail(CoreError::io_errno(errno));
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        const int err = errno;
        ::close(copy);
        return fail(CoreError::io_errno(err));
    }
    std::vector<Name> names;
    int err = 0;
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (!d) {
            err = errno;
            break;
        }
        const std::string_view name = d->d_name;
        if (name != "." && name != "..") names.push_back({std::string(name), d->d_type});
    }
    ::closedir(dir);
    if (err != 0) return fail(CoreError::io_errno(err));
    return names;
}

struct Folder {
    UniqueFd fd;
    std::vector<Name> names;
    std::size_t next = 0;
    std::string name;  // in its parent
};

Result<void> ignore_gone(int rc) {
    if (rc != 0 && errno != ENOENT) return fail(CoreError::io_errno(errno));
    return {};
}

Result<bool> is_folder(int dir_fd, const Name& entry) {
    if (entry.type != DT_UNKNOWN) return entry.type == DT_DIR;
    struct stat st {};
    if (::fstatat(dir_fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return false;  // the unlink then finds it gone
        return fail(CoreError::io_errno(errno));
    }
    return S_ISDIR(st.st_mode);
}

// Empties the open folder `root`, depth first, with its own stack.
Result<void> empty_folder(UniqueFd root) {
    std::vector<Folder> stack;
    auto names = CORVANE_TRY(read_names(root.get()));
    stack.push_back({std::move(root), std::move(names), 0, {}});
    while (!stack.empty()) {
        Folder& top = stack.back();
        if (top.next == top.names.size()) {
            const std::string name = std::move(top.name);
            stack.pop_back();
            if (!stack.empty())
                CORVANE_TRY(
                    ignore_gone(::unlinkat(stack.back().fd.get(), name.c_str(), AT_REMOVEDIR)));
            continue;
        }
        const Name& entry = top.names[top.next++];
        if (CORVANE_TRY(is_folder(top.fd.get(), entry))) {
            UniqueFd sub(::openat(top.fd.get(), entry.name.c_str(), kOpenDir));
            if (sub) {
                auto sub_names = CORVANE_TRY(read_names(sub.get()));
                std::string name = entry.name;
                stack.push_back({std::move(sub), std::move(sub_names), 0, std::move(name)});
                continue;
            }
            if (errno == ENOENT) continue;
            // Swapped for a link or a file since it was read: remove that.
            if (errno != ELOOP && errno != ENOTDIR) return fail(CoreError::io_errno(errno));
        }
        CORVANE_TRY(ignore_gone(::unlinkat(top.fd.get(), entry.name.c_str(), 0)));
    }
    return {};
}

}  // namespace

Result<void> remove_local_path(std::string_view path) {
    if (holds_nul(path)) return fail(CoreError::io(kNulInPathText));
    const std::string name(path);
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) return fail(CoreError::io_errno(errno));
    if (S_ISDIR(st.st_mode)) {
        UniqueFd root(::open(name.c_str(), kOpenDir));
        if (root) {
            CORVANE_TRY(empty_folder(std::move(root)));
            if (::rmdir(name.c_str()) != 0) return fail(CoreError::io_errno(errno));
            return {};
        }
        // Swapped for a link or a file since the lstat: remove that entry.
        if (errno != ELOOP && errno != ENOTDIR) return fail(CoreError::io_errno(errno));
    }
    if (::unlink(name.c_str()) != 0) return fail(CoreError::io_errno(errno));
    return {};
}

}  // namespace corvane::files
