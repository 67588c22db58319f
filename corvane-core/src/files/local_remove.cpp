#include "files/local_remove.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "files/folder_chain.h"
#include "files/folder_names.h"
#include "files/local_path.h"
#include "util/try.h"
#include "util/unique_fd.h"

namespace corvane::files {

namespace {

struct Name {
    std::string name;
    unsigned char type;  // d_type; DT_UNKNOWN when the file system gives none
};

// All names of an open folder, read before any of them is removed.
Result<std::vector<Name>> read_names(int dir_fd) {
    const int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return fail(CoreError::io_errno(errno));
    const DirHandle dir(::fdopendir(copy));
    if (!dir) {
        const int err = errno;
        ::close(copy);
        return fail(CoreError::io_errno(err));
    }
    std::vector<Name> names;
    CORVANE_TRY(for_each_name(dir.get(), [&](const dirent& d) -> Result<void> {
        names.push_back({std::string(d.d_name), d.d_type});
        return {};
    }));
    return names;
}

// The names still to remove in one folder of the walk.
struct Folder {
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

// Empties the open folder `root`, depth first, with its own stack. The
// folder descriptors go through a chain that holds a bounded number of
// them, however deep the tree.
Result<void> empty_folder(UniqueFd root) {
    auto chain = CORVANE_TRY(FolderChain::start(std::move(root)));
    std::vector<Folder> stack;
    stack.push_back({CORVANE_TRY(read_names(CORVANE_TRY(chain.fd()))), 0, {}});
    while (!stack.empty()) {
        Folder& top = stack.back();
        if (top.next == top.names.size()) {
            const std::string name = std::move(top.name);
            stack.pop_back();
            if (stack.empty()) break;
            chain.leave();
            const int parent = CORVANE_TRY(chain.fd());
            CORVANE_TRY(ignore_gone(::unlinkat(parent, name.c_str(), AT_REMOVEDIR)));
            continue;
        }
        const Name& entry = top.names[top.next++];
        const int dir = CORVANE_TRY(chain.fd());
        if (CORVANE_TRY(is_folder(dir, entry))) {
            const int err = CORVANE_TRY(chain.enter(entry.name));
            if (err == 0) {
                std::string name = entry.name;
                auto names = CORVANE_TRY(read_names(CORVANE_TRY(chain.fd())));
                stack.push_back({std::move(names), 0, std::move(name)});
                continue;
            }
            if (err == ENOENT) continue;
            // Swapped for a link or a file since it was read: remove that.
            if (err != ELOOP && err != ENOTDIR) return fail(CoreError::io_errno(err));
        }
        CORVANE_TRY(ignore_gone(::unlinkat(dir, entry.name.c_str(), 0)));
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
        UniqueFd root(::open(name.c_str(), kOpenFolder));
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
