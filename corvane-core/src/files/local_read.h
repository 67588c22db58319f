#pragma once

// Bounded reads of a local file's head and tail. The file is opened
// without waiting (a FIFO has no writer to wait for) and must be a regular
// file: anything else fails at once with "not a regular file: " and the
// path as given, since a FIFO would block and a device never ends.

#include <cstdint>
#include <string_view>

#include "files/file_read_result.h"
#include "util/core_error.h"

namespace corvane::files {

// At most `max_bytes` bytes from the start of the file; `truncated` when
// the file holds more (one byte past the limit is read to tell).
Result<FileReadResult> read_local_file(std::string_view path, std::uint64_t max_bytes);

// The bytes from size − `max_bytes` (or the start) to the end of the file,
// and never more than `max_bytes` of them, however the file grows during
// the read; `truncated` is always false.
Result<FileReadResult> read_local_tail(std::string_view path, std::uint64_t max_bytes);

}  // namespace corvane::files
