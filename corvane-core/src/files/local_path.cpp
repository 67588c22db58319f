/*
 * Checks text before it becomes a path: a NUL byte or a missing leading "/" is refused as a text
 * error.
 */
#include "files/local_path.h"

namespace corvane::files {

Result<std::filesystem::path> local_path(std::string_view text) {
    if (holds_nul(text)) return fail(CoreError::text(kNulInPathText));
    if (!text.starts_with('/'))
        return fail(CoreError::text("path must be absolute: " + std::string(text)));
    return std::filesystem::path(text);
}

}  // namespace corvane::files
