#include "files/local_path.h"

namespace corvane::files {

std::expected<std::filesystem::path, std::string> local_path(std::string_view text) {
    if (holds_nul(text)) return std::unexpected(kNulInPathText);
    if (!text.starts_with('/'))
        return std::unexpected("path must be absolute: " + std::string(text));
    return std::filesystem::path(text);
}

}  // namespace corvane::files
