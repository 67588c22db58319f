#include "files/sftp_entry.h"

#include <charconv>

#include "json/json_text.h"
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

void append_exact_json(std::string& out, const SftpEntry& entry) {
    const auto number = [&](const auto& v) {
        if (!v) return out.append("null"), void();
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, *v).ptr;
        out.append(digits, end);
    };
    out += R"({"name":)";
    json::append_string(out, entry.name);
    out += R"(,"path":)";
    json::append_string(out, entry.path);
    out += entry.is_dir ? R"(,"isDir":true)" : R"(,"isDir":false)";
    out += entry.is_symlink ? R"(,"isSymlink":true)" : R"(,"isSymlink":false)";
    out += R"(,"size":)";
    number(entry.size);
    out += R"(,"modified":)";
    number(entry.modified);
    out += R"(,"permissions":)";
    if (entry.permissions) {
        json::append_string(out, *entry.permissions);
    } else {
        out += "null";
    }
    out += '}';
}

}  // namespace corvane::files
