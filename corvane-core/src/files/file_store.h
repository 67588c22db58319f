#pragma once

// Safe file primitives for every record file: whole-file reads, atomic
// replacement, one process-wide lock per file, private folders.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/core_error.h"

namespace corvane::files {

namespace fs = std::filesystem;

// The whole file as UTF-8 text; nullopt when it does not exist. Text that
// is not valid UTF-8 fails with "stream did not contain valid UTF-8".
Result<std::optional<std::string>> read_text_file(const fs::path& path);

// Replaces the file in one step: the bytes go to a temporary file next to
// it ("<name>.tmp"), which is flushed to disk and renamed over the file.
// Missing parent folders are created private (0700). The file ends up with
// `mode`. A failure leaves the previous file as it was.
Result<void> write_file_atomic(const fs::path& path, std::string_view bytes, mode_t mode = 0600);

// The same for a file written in pieces: `fill` hands each piece in order
// to the `put` it is given, so a large file never stands whole in memory.
// A failure of `fill` (or of a `put`) fails the write the same way.
using Put = std::function<Result<void>(std::string_view)>;
Result<void> write_file_atomic(const fs::path& path, mode_t mode,
                               const std::function<Result<void>(const Put& put)>& fill);

// Creates the folder and its missing parents with mode 0700.
Result<void> create_private_dir(const fs::path& path);

// The lock for one file path, shared by every store value in the process.
// Hold it across a whole read-modify-write.
[[nodiscard]] std::unique_lock<std::mutex> lock_path(const fs::path& path);

}  // namespace corvane::files
