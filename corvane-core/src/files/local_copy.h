#pragma once

// Copies of local files and folders.

#include <string_view>

#include "util/core_error.h"

namespace corvane::files {

// Copies the bytes of the regular file `from` (a link is followed) over
// `to`, creating it when missing, and gives it `from`'s permission bits.
// Refused before `to` is changed: a source that is not a regular file
// ("not a regular file: " and `from`), and a `to` that is the same file as
// `from` through another name or a link ("File exists (os error 17)"),
// which opening and truncating would empty. Opening never waits (a FIFO at
// `to` with no reader fails at once).
Result<void> copy_local_file(std::string_view from, std::string_view to);

// Copies `from` to `to`. A file or a link: `to`'s parent folders are
// created, then `copy_local_file`. A folder (not a link to one): `to` is
// created with its missing parents (an existing folder is merged into) and
// each entry of `from` is copied in listing order under its own name,
// folders depth first, on an explicit stack; every other entry goes through
// `copy_local_file`. A folder copied into itself or into one of its own
// folders (both paths resolved through their links) fails before anything
// is created with "cannot copy a folder into itself". The first failure
// ends the copy with its text; what was copied before it stays.
Result<void> copy_local_path(std::string_view from, std::string_view to);

// Creates the folder and its missing parents (mode 0777 less the umask;
// the folder itself gets `mode` less the umask); an existing folder, or a
// link to one, is fine and keeps its mode. An empty path is no folder.
Result<void> create_local_dirs(std::string_view path, unsigned mode = 0777);

}  // namespace corvane::files
