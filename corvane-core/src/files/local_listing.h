#pragma once

// The listing of a local folder as the page's entry records: each entry
// described by its own lstat, never by a link's target.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "files/folder_names.h"
#include "files/sftp_entry.h"
#include "util/core_error.h"

namespace corvane::files {

// The entries of the folder `path` (as sent: an empty path is no folder),
// in the order the file system gives them, without "." and "..". `path` of
// each entry is the folder path joined with the name by "/", unless the
// folder path ends with one. A link (to a folder too) has `is_symlink` and
// its own size; a folder has no size; `modified` is the modification time
// floored to seconds, kept to its low 32 bits, none before 1970;
// `permissions` is always none. An entry that vanishes between the folder
// read and its lstat is left out. Failures are `CoreError::Io` with the
// system's text (or "path holds a NUL byte", before any system call).
Result<std::vector<SftpEntry>> list_local_dir(std::string_view path);

// The same listing read a step at a time, so that a large folder's entries
// go on while the rest is read.
class LocalListing {
  public:
    static Result<LocalListing> open(std::string_view path);
    // The entries of up to `most` more names (fewer where some vanished);
    // false once the folder is read to its end.
    Result<bool> next(std::vector<SftpEntry>& out, std::size_t most);
    const std::string& path() const { return path_; }

  private:
    LocalListing(std::string path, DirHandle dir) : path_(std::move(path)), dir_(std::move(dir)) {}
    std::string path_;
    DirHandle dir_;
};

// The folder path joined with one name by the rule above.
std::string join_local(std::string_view dir, std::string_view name);

}  // namespace corvane::files
