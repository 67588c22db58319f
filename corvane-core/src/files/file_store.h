#pragma once

// Safe file primitives for every record file: whole-file reads, atomic
// replacement, one lock per file that holds between processes, private
// folders.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/core_error.h"
#include "util/unique_fd.h"

namespace corvane::files {

namespace fs = std::filesystem;

// The whole file as UTF-8 text; nullopt when it does not exist. Text that
// is not valid UTF-8 fails with "stream did not contain valid UTF-8".
Result<std::optional<std::string>> read_text_file(const fs::path& path);

// Replaces the file in one step: the bytes go to a temporary file of this
// write's own next to it ("<name>.<16 hex digits>.tmp", created
// exclusively, never through a link), which is flushed to disk, renamed over
// the file, and the folder flushed too. Missing parent folders are created
// private (0700). The file ends up with `mode`. A failure leaves the
// previous file as it was and removes the temporary one. Two writers never
// share a temporary file; which one's rename lands last is decided by the
// caller's lock_path.
Result<void> write_file_atomic(const fs::path& path, std::string_view bytes, mode_t mode = 0600);

// The same for a file written in pieces: `fill` hands each piece in order
// to the `put` it is given, so a large file never stands whole in memory.
// A failure of `fill` (or of a `put`) fails the write the same way.
using Put = std::function<Result<void>(std::string_view)>;
Result<void> write_file_atomic(const fs::path& path, mode_t mode,
                               const std::function<Result<void>(const Put& put)>& fill);

// How old a temporary file must be before a later write may take it for a
// crash's leftover (see sweep_stale_temps).
inline constexpr std::chrono::minutes kStaleTempAge{10};

// Removes the temporary files in `dir` that a writer that is gone left
// behind: regular files of ours named like write_file_atomic's temporaries
// (or `legacy_name`, an earlier version's fixed name), unchanged for
// kStaleTempAge and held by no writer (each writer holds an exclusive flock
// on its temporary file until it is renamed). Links, folders and other names
// are left alone. write_file_atomic calls it for a folder now and then.
void sweep_stale_temps(const fs::path& dir, std::string_view legacy_name = {});

// Creates the folder and its missing parents with mode 0700.
Result<void> create_private_dir(const fs::path& path);

// The lock on one file path, between the threads of this process and
// between processes: the path's process-wide mutex, then an exclusive flock
// on "<name>.lock" beside the file (0600, created when missing, never
// through a link). Hold it across a whole read-modify-write. Where the
// lock file cannot be made because the folder takes no new file, nothing
// can be written there either, and the mutex alone is held; so it is where
// the folder does not exist yet (the application makes its data folder at
// start, before any record is written).
class PathLock {
  public:
    PathLock() = default;
    PathLock(PathLock&&) = default;
    PathLock& operator=(PathLock&&) = default;

  private:
    friend Result<PathLock> lock_path(const fs::path& path);
    // Declared first, so the flock goes before the mutex.
    std::unique_lock<std::mutex> in_process_;
    UniqueFd file_;
};

[[nodiscard]] Result<PathLock> lock_path(const fs::path& path);

}  // namespace corvane::files
