#pragma once

// The open folders of a walk down a local tree, from its top to where the
// walk stands, each opened from its parent with O_NOFOLLOW | O_DIRECTORY,
// so the walk never enters a link. A deep tree would take one descriptor
// per level; the chain keeps only the innermost few open (and the top) and
// lets the others go. Walking back up to a level it let go, it reopens the
// levels from the top by name and checks with fstat that each is the
// folder it was, so a folder moved or swapped meanwhile is never taken for
// it ("No such file or directory (os error 2)").

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "util/core_error.h"
#include "util/unique_fd.h"

namespace corvane::files {

// How a walk opens a folder: never through a link.
inline constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class FolderChain {
  public:
    static constexpr std::size_t kMostOpen = 64;

    // `top` is an open folder; it stays open. `most_open` (at least 2)
    // bounds the descriptors the chain holds, the top's included.
    static Result<FolderChain> start(UniqueFd top, std::size_t most_open = kMostOpen);

    // Opens the folder `name` in the innermost folder and walks into it;
    // answers 0, or the system's error number when it cannot and stays
    // where it was: ELOOP for a link, ENOTDIR for no folder, ENOENT when
    // nothing has that name. Fails only when a level cannot be reopened.
    Result<int> enter(const std::string& name);
    // Walks out of the innermost folder (never out of the top).
    void leave();
    // The innermost folder's descriptor, reopened when it had been let go.
    Result<int> fd();

    // 0 at the top.
    std::size_t depth() const { return levels_.size() - 1; }
    // How many descriptors the chain holds now.
    std::size_t open_count() const;

  private:
    struct Level {
        std::string name;  // in its parent
        UniqueFd fd;       // closed when let go
        dev_t dev = 0;
        ino_t ino = 0;
    };
    FolderChain(std::size_t most_open) : most_open_(most_open) {}
    Result<Level> open_in(int parent, const std::string& name) const;
    // Lets the outermost open levels go until at most `most_open_` remain.
    void bound();

    std::vector<Level> levels_;
    std::size_t most_open_;
    // Levels 1 .. first_open_ - 1 have been let go; the rest are open.
    std::size_t first_open_ = 1;
};

}  // namespace corvane::files
