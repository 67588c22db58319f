#pragma once

// Paths of local files that arrive as text (from the page or a record):
// checked before anything touches them.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/core_error.h"

namespace corvane::files {

// The system would read a shorter path than the one given.
inline constexpr const char* kNulInPathText = "path holds a NUL byte";

inline bool holds_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// Whether a name from elsewhere (a server's listing) may be joined to a
// folder as one more component: not empty, not "." or "..", no "/", no "\"
// and no NUL byte. Anything else could reach outside the folder, here or on
// a server that separates with "\". The page applies the same rule to the
// same table of cases (corvane-core/tests/data/plain_names.json).
inline bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string_view::npos && !holds_nul(name);
}

// The text as a path, or the reason it is refused as a text error: "path
// holds a NUL byte" (the system would read a shorter path) or "path must be
// absolute: PATH" (a relative one lands wherever the process happened to
// start). Callers put their usual prefix before the reason.
Result<std::filesystem::path> local_path(std::string_view text);

}  // namespace corvane::files
