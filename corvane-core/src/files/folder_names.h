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

// Calls `each(entry)` for every name of `dir` but "." and "..", in the
// order the file system gives them, until `each` fails (Result<void>);
// a failed read is the system's error.
template <typename Each>
Result<void> for_each_name(DIR* dir, Each&& each) {
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (!d) {
            if (errno != 0) return fail(CoreError::io_errno(errno));
            return {};
        }
        const std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        CORVANE_TRY(each(*d));
    }
}

}  // namespace corvane::files
