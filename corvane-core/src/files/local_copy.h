#pragma once

// Copies of local files and folders.

#include <string>
#include <string_view>

#include "files/folder_chain.h"
#include "util/core_error.h"

namespace corvane::files {

// Copies the bytes of the regular file `from` (a link is followed) over
// `to`, creating it when missing, and gives it `from`'s permission bits.
// `to` must be a regular file or absent; a link standing at `to` is
// replaced, never written through. Refused before anything is written: a
// source that is not a regular file ("not a regular file: " and `from`), a
// target that is not one ("not a regular file: " and `to`; opening never
// waits, so a FIFO there holds nothing up; a folder is "Is a directory"),
// and a `to` that is the same file as `from` through another name ("File
// exists (os error 17)"), which truncating would empty.
Result<void> copy_local_file(std::string_view from, std::string_view to);

// Copies `from` to `to`. A file or a link: `to`'s parent folders are
// created, then `copy_local_file`. A folder (not a link to one): `to` is
// created with its missing parents (an existing folder is merged into) and
// each entry of `from` is copied in listing order under its own name,
// folders depth first, on an explicit stack; every other entry is copied
// as `copy_local_file` copies. From `to` down, the target's folders are
// opened from their parents with O_NOFOLLOW | O_DIRECTORY (FolderChain):
// nothing is ever written through a link, and a link where a folder goes
// (`to` itself included) fails with "not a folder: " and its path. A
// folder copied into itself or into one of its own folders (both paths
// resolved through their links) fails before anything is created with
// "cannot copy a folder into itself". The first failure ends the copy with
// its text; what was copied before it stays.
Result<void> copy_local_path(std::string_view from, std::string_view to);

// Creates the folder and its missing parents (mode 0777 less the umask;
// the folder itself gets `mode` less the umask); an existing folder, or a
// link to one, is fine and keeps its mode. An empty path is no folder.
Result<void> create_local_dirs(std::string_view path, unsigned mode = 0777);

// The folder `to` opened for a walk that writes below it: its parent
// folders are created (mode 0777 less the umask) and taken as they are,
// links and all; `to` itself is made with `mode` when missing and entered
// as `enter_target_folder` enters.
Result<FolderChain> open_target_tree(std::string_view to, unsigned mode = 0777);

// Makes the folder `name` in the chain's innermost folder with `mode` (an
// existing one is merged into and keeps its mode) and walks into it.
Result<void> enter_target_folder(FolderChain& chain, const std::string& name,
                                 std::string_view shown, unsigned mode = 0777);

// Walks into the existing folder `name`, never through a link: a link in
// the way is "not a folder: " and `shown`, anything else but a folder
// "File exists (os error 17)".
Result<void> enter_folder(FolderChain& chain, const std::string& name, std::string_view shown);

}  // namespace corvane::files
