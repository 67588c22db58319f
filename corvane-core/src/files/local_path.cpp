#include "files/local_path.h"

namespace corvane::files {

std::expected<std::filesystem::path, std::string> local_path(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::unexpected("path holds a NUL byte");
    if (!text.starts_with('/')) return std::unexpected("path must be absolute: " + std::string(text));
    return std::filesystem::path(text);
}

}  // namespace corvane::files
