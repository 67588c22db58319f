#pragma once

// The folder grants: one list for the whole process, loaded from
// `local_grants.json` in the data folder on first use and written back
// whole on every change. Nothing is sandboxed on this platform, so no grant
// is ever added; removing one still edits the file.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::files {

struct Grant {
    std::string path;
    std::string bookmark;  // opaque; kept and written back unchanged
    bool operator==(const Grant&) const = default;
};

inline constexpr const char* kGrantsFileName = "local_grants.json";

// Reads `local_grants.json` strictly: a JSON array whose every element is
// an object holding `path` and `bookmark` once each as strings (other keys
// are ignored), or an array of exactly those two strings. Anything else (a
// missing or unreadable file, text that is not UTF-8 or not JSON, one
// element out of form, a key given twice, more than white space after the
// array) gives the empty list. Never fails.
std::vector<Grant> load_grants(const std::filesystem::path& data_dir);

// The file's bytes: two-space indentation, each object's `path` then
// `bookmark`, "[]" when empty, no final line feed.
std::string grants_file_text(const std::vector<Grant>& grants);

class GrantStore {
  public:
    // The list, loaded from `data_dir` by the first caller; the file is not
    // read again while the process runs. (A process has one data folder; a
    // store asked about another one, as tests do, loads that one afresh.)
    std::vector<Grant> list(const std::filesystem::path& data_dir);
    // Drops every grant whose path equals `path` byte for byte (others keep
    // their order) and rewrites the file, also when nothing matched. A
    // failed write is dropped: the list in memory stays changed.
    void remove(const std::filesystem::path& data_dir, std::string_view path);

  private:
    std::vector<Grant>& loaded(const std::filesystem::path& data_dir);

    // Held while the list is loaded, changed and written; only the file's
    // lock_path is taken under it.
    std::mutex mu_;
    std::optional<std::vector<Grant>> grants_;
    std::filesystem::path loaded_from_;
};

// The process's one store.
GrantStore& grant_store();

}  // namespace corvane::files
