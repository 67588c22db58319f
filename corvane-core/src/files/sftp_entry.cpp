#include "files/sftp_entry.h"

#include "util/text_util.h"

namespace corvane::files {

namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json with_names(std::string name, std::string path, const SftpEntry& entry) {
    nlohmann::ordered_json j;
    j["name"] = std::move(name);
    j["path"] = std::move(path);
    j["isDir"] = entry.is_dir;
    j["isSymlink"] = entry.is_symlink;
    j["size"] = or_null(entry.size);
    j["modified"] = or_null(entry.modified);
    j["permissions"] = or_null(entry.permissions);
    return j;
}

}  // namespace

nlohmann::ordered_json to_json(const SftpEntry& entry) {
    return with_names(text::utf8_lossy(entry.name), text::utf8_lossy(entry.path), entry);
}

nlohmann::ordered_json to_exact_json(const SftpEntry& entry) {
    return with_names(entry.name, entry.path, entry);
}

}  // namespace corvane::files
