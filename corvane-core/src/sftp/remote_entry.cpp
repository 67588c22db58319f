/*
 * Turns SFTP attributes into the listing and stat records shown elsewhere. The POSIX type bits in
 * the permission number decide the directory, link and file tests, and the nine access bits
 * convert to and from "rwxr-xr-x" style text. `make_sftp_entry` builds a listed entry with its
 * joined path and permission text. `make_sftp_stat` keeps the raw permission number, which
 * `to_json` writes through kStatFields.
 */
#include "sftp/remote_entry.h"

#include <array>

#include "json/record_fields.h"

namespace corvane::sftp {

namespace {

// The file-type field of a POSIX mode, followed by its directory, symbolic link and regular file
// values.
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kDirType = 0040000;
constexpr std::uint32_t kLinkType = 0120000;
constexpr std::uint32_t kFileType = 0100000;

using json::field;

// Field table for `to_json`: each SftpStat member with its JSON name, where the three optional
// members use the nullable kinds.
constexpr auto kStatFields =
    json::table<SftpStat>("SftpStat", field<&SftpStat::is_dir>("isDir", json::as_bool),
                          field<&SftpStat::is_symlink>("isSymlink", json::as_bool),
                          field<&SftpStat::size>("size", json::as_nullable_u64),
                          field<&SftpStat::modified>("modified", json::as_nullable_u32),
                          field<&SftpStat::permissions>("permissions", json::as_nullable_u32));

}  // namespace

EntryType listing_type(std::optional<std::uint32_t> permissions) {
    // Compares the whole type field, so only an exact directory or link type counts; no
    // permissions means neither.
    const std::uint32_t type = permissions ? (*permissions & kTypeMask) : 0;
    return {type == kDirType, type == kLinkType};
}

EntryType stat_type(std::optional<std::uint32_t> permissions) {
    if (!permissions) return {};
    // Tests bits rather than comparing the whole type field as listing_type does, so a type
    // sharing the 040000 bit, such as 0060000, also counts as a directory here.
    return {(*permissions & kDirType) != 0, (*permissions & kLinkType) == kLinkType};
}

bool counts_as_directory(std::optional<std::uint32_t> permissions) {
    // 0x4000 is the same 040000 directory bit that stat_type tests.
    return permissions && (*permissions & 0x4000) != 0;
}

bool opens_as_file(std::optional<std::uint32_t> permissions) {
    const std::uint32_t type = permissions ? (*permissions & kTypeMask) : 0;
    // Unknown types count as files: no permissions, or a mode of type 0, opens like a regular
    // file.
    return type == 0 || type == kFileType;
}

bool listed_regular_file(std::uint32_t mode) {
    return (mode & kTypeMask) == kFileType;
}

std::string permission_text(std::uint32_t mode) {
    static constexpr std::string_view kLetters = "pc-d-b---l-s";
    const std::uint32_t t = (mode & kTypeMask) - 0010000;  // wraps for type 0
    // The type field minus 010000, divided by 010000, indexes kLetters: 0040000 gives index 3,
    // 'd', and 0100000 gives 7, '-'. Type 0 wraps past 0xBFFF and falls back to '-'.
    std::string out(1, t > 0xBFFF ? '-' : kLetters[t / 010000]);
    static constexpr std::array<std::pair<std::uint32_t, char>, 9> kBits = {{
        {0400, 'r'},
        {0200, 'w'},
        {0100, 'x'},
        {0040, 'r'},
        {0020, 'w'},
        {0010, 'x'},
        {0004, 'r'},
        {0002, 'w'},
        {0001, 'x'},
    }};
    // Owner, group and other, three bits each from 0400 down: mode 0100644 gives "-rw-r--r--".
    for (const auto& [bit, letter] : kBits) out += (mode & bit) ? letter : '-';
    return out;
}

std::optional<std::uint32_t> access_bits(std::string_view text) {
    // Expects the 10-character form that permission_text makes; the first letter, the type, is
    // neither checked nor kept.
    if (text.size() != 10) return std::nullopt;
    std::uint32_t bits = 0;
    for (std::size_t i = 1; i < 10; ++i) {
        const char letter = "rwx"[(i - 1) % 3];
        if (text[i] == letter) {
            // Position 1 is bit 0400 and position 9 is bit 0001, so "drwxr-x---" gives 0750; any
            // letter other than the expected one or '-' rejects the text.
            bits |= 1u << (9 - i);
        } else if (text[i] != '-') {
            return std::nullopt;
        }
    }
    return bits;
}

std::string entry_path(std::string_view listed, std::string_view name) {
    // With no listed folder the name stands alone; otherwise one slash joins them, so "/home" or
    // "/home/" with "a" both give "/home/a".
    if (listed.empty()) return std::string(name);
    std::string path(listed);
    if (!path.ends_with('/')) path += '/';
    path += name;
    return path;
}

SftpEntry make_sftp_entry(std::string_view listed, std::string name, const Attributes& attrs) {
    SftpEntry e;
    e.path = entry_path(listed, name);
    e.name = std::move(name);
    const auto type = listing_type(attrs.permissions);
    e.is_dir = type.is_dir;
    e.is_symlink = type.is_symlink;
    e.size = attrs.size;
    e.modified = attrs.mtime;
    // Permission text is set only when the server sent permissions.
    if (attrs.permissions) e.permissions = permission_text(*attrs.permissions);
    return e;
}

SftpStat make_sftp_stat(const Attributes& attrs) {
    const auto type = stat_type(attrs.permissions);
    return {type.is_dir, type.is_symlink, attrs.size, attrs.mtime, attrs.permissions};
}

nlohmann::ordered_json to_json(const SftpStat& stat) {
    return json::to_value(kStatFields, stat);
}

}  // namespace corvane::sftp
