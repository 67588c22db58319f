/*
 * Lists a local folder: opendir keeps it open, and each name that the folder read hands over is
 * described by fstatat relative to that folder's descriptor, without following links, into an
 * SftpEntry. A listing is read in steps through next, which appends to the caller's vector;
 * list_local_dir drives the same steps into one vector.
 */
#include "files/local_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "files/folder_names.h"
#include "files/local_path.h"

namespace corvane::files {

namespace {

std::optional<std::uint32_t> modified_seconds(const struct stat& st) {
    // tv_sec is already floored: a time before 1970 is negative.
    if (st.st_mtim.tv_sec < 0) return std::nullopt;
    return static_cast<std::uint32_t>(st.st_mtim.tv_sec);
}

SftpEntry make_local_entry(std::string_view dir, std::string name, const struct stat& st) {
    SftpEntry e;
    // The path is joined before `name` is moved into the record, which would otherwise leave it
    // empty.
    e.path = join_local(dir, name);
    e.name = std::move(name);
    e.is_symlink = S_ISLNK(st.st_mode);
    e.is_dir = S_ISDIR(st.st_mode);
    // A link's size is its own, from the no-follow stat.
    if (!e.is_dir) e.size = static_cast<std::uint64_t>(st.st_size);
    e.modified = modified_seconds(st);
    return e;
}

}  // namespace

std::string join_local(std::string_view dir, std::string_view name) {
    std::string path(dir);
    // "/home" and "a" give "/home/a", "/" and "a" give "/a"; an empty folder path also gives "/a".
    if (!path.ends_with('/')) path += '/';
    path += name;
    return path;
}

Result<LocalListing> LocalListing::open(std::string_view path) {
    if (holds_nul(path)) return fail(CoreError::io(kNulInPathText));
    std::string dir_path(path);
    DirHandle dir(::opendir(dir_path.c_str()));
    if (!dir) return fail(CoreError::io_errno(errno));
    return LocalListing(std::move(dir_path), std::move(dir));
}

Result<bool> LocalListing::next(std::vector<SftpEntry>& out, std::size_t most) {
    const int dir_fd = ::dirfd(dir_.get());
    std::size_t seen = 0;
    return read_names(dir_.get(), [&](const dirent& d) -> Result<bool> {
        struct stat st {};
        // Relative to the open folder's descriptor, so each name is looked up in the folder that
        // was opened, not by resolving `path_` again.
        if (::fstatat(dir_fd, d.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            out.push_back(make_local_entry(path_, d.d_name, st));
        } else if (errno != ENOENT) {
            // Gone since the folder was read (ENOENT): a busy folder must not fail.
            return fail(CoreError::io_errno(errno));
        }
        return ++seen < most;
    });
}

Result<std::vector<SftpEntry>> list_local_dir(std::string_view path) {
    auto listing = CORVANE_TRY(LocalListing::open(path));
    std::vector<SftpEntry> entries;
    // SIZE_MAX leaves each step with no count limit.
    while (!CORVANE_TRY(listing.next(entries, SIZE_MAX))) {
    }
    return entries;
}

}  // namespace corvane::files
