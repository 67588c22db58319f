#pragma once

// The one loop over an open local folder's names, for listings, walks and
// removals alike.

#include <dirent.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "util/core_error.h"
#include "util/try.h"

namespace corvane::files {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Calls `each(entry)` for the names of `dir` but "." and "..", in the order
// the file system gives them, until `each` answers false (a later call goes
// on with the next name) or fails (Result<bool>); a failed read is the
// system's error. Answers whether the folder was read to its end.
template <typename Each>
Result<bool> read_names(DIR* dir, Each&& each) {
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (!d) {
            if (errno != 0) return fail(CoreError::io_errno(errno));
            return true;
        }
        const std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        if (!CORVANE_TRY(each(*d))) return false;
    }
}

// Calls `each(entry)` for every name of `dir` as above, until `each` fails
// (Result<void>).
template <typename Each>
Result<void> for_each_name(DIR* dir, Each&& each) {
    CORVANE_TRY(read_names(dir, [&](const dirent& d) -> Result<bool> {
        CORVANE_TRY(each(d));
        return true;
    }));
    return {};
}

}  // namespace corvane::files
