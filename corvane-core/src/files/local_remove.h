#pragma once

// Removal of a local path that never follows a link, also while the tree
// changes under it.

#include <string_view>

#include "util/core_error.h"

namespace corvane::files {

// Removes `path`: a folder (a real one, not a link to one) with everything
// in it, anything else (a file, a link) as that one entry. The walk goes
// by folder descriptors (each opened with O_NOFOLLOW from its parent's,
// a bounded number of them held at once: see FolderChain), so a folder
// swapped for a link during the walk is removed as the link and its
// target is never entered. An entry that is already gone counts as
// removed. The first other failure ends the walk with the system's text;
// what was removed before it stays removed.
Result<void> remove_local_path(std::string_view path);

}  // namespace corvane::files
