#pragma once

// The small local-disk operations behind the page's local pane (the home
// folder, one new folder, a rename, permission bits) and the transfers'
// temporary folder.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/core_error.h"

namespace corvane::files {

// $HOME when it is absolute, else the passwd entry's home folder of the
// process's user, as text (bytes that are not UTF-8 as U+FFFD); else
// "could not determine home directory".
Result<std::string> local_home_dir();

// Creates the one folder `path`; its parent must exist, and nothing may
// stand at `path` yet.
Result<void> make_local_dir(std::string_view path);

// Creates the one folder `path`, 0700: only its owner may enter it. The
// parent must exist and nothing may stand at `path` yet (a folder is never
// reused).
Result<void> make_private_dir(std::string_view path);

// The user's temporary folder: $TMPDIR when it is absolute, else the
// system's ("/tmp").
std::string user_temp_dir();

// rename(2): an existing file at `to` is replaced; no copy across file
// systems.
Result<void> rename_local(std::string_view from, std::string_view to);

// Sets the permission bits (`mode & 0777`) of the file or folder at the
// absolute `path`. A symbolic link is refused, never followed: the entry is
// pinned by an O_PATH descriptor, so a link swapped in after the check is
// not followed either. Needs no read access to the entry, so a file its
// owner made unreadable can be given its rights back.
Result<void> set_local_permissions(std::string_view path, std::uint32_t mode);

}  // namespace corvane::files
