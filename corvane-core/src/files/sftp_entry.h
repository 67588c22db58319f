#pragma once

// The record in which a file-system entry reaches the page, for remote and
// local listings alike (`SftpEntry`), and its JSON form.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::files {

// One entry. `name` and `path` hold bytes as the file system or the server
// gave them (a later walk passes them back unchanged).
struct SftpEntry {
    std::string name;
    std::string path;
    bool is_dir = false;
    bool is_symlink = false;
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> modified;   // seconds since 1970
    std::optional<std::string> permissions;  // ten characters
};

// The page's form: all seven keys, always in this order, null for what is
// absent. `to_json` shows the name and path as UTF-8, each ill-formed
// sequence as U+FFFD (a remote listing's form); `to_exact_json` keeps
// their bytes, which the answer's writer carries exactly
// (json/json_text.h), so the page can send them back.
nlohmann::ordered_json to_json(const SftpEntry& entry);
nlohmann::ordered_json to_exact_json(const SftpEntry& entry);
// The text of `to_exact_json` (as the answer's writer gives it), appended
// to `out` without a JSON value in between: a listing of a million entries
// is written straight into its answer.
void append_exact_json(std::string& out, const SftpEntry& entry);

}  // namespace corvane::files
