#pragma once

// The reply of a remote stat (`SftpStat`) and the pure rules that fill it
// and the listing's entries: the entry's path, its type and its permission
// text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "files/sftp_entry.h"
#include "sftp/sftp_wire.h"

namespace corvane::sftp {

// The listing entry is the record local files share.
using files::SftpEntry;
using files::to_json;

struct SftpStat {
    bool is_dir = false;
    bool is_symlink = false;
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> modified;
    std::optional<std::uint32_t> permissions;  // the whole mode
};

// The three readings of a mode's type. A listing compares the whole
// type field (octal 170000) with a directory's and a link's; a stat tests
// the bits of octal 040000 and of 120000; ensuring a directory tests the
// one bit 0x4000. Absent permissions give false everywhere.
struct EntryType {
    bool is_dir = false;
    bool is_symlink = false;
    bool operator==(const EntryType&) const = default;
};
EntryType listing_type(std::optional<std::uint32_t> permissions);
EntryType stat_type(std::optional<std::uint32_t> permissions);
bool counts_as_directory(std::optional<std::uint32_t> permissions);
// Whether a STAT's answer lets a file be opened for reading: a regular
// file, or a mode that tells no type (absent, or type bits of 0). A
// device never ends and a FIFO's OPEN holds the server's process.
bool opens_as_file(std::optional<std::uint32_t> permissions);
// Whether a listing's mode names a regular file (its type bits, not
// absent): such a file opens without a STAT of its own.
bool listed_regular_file(std::uint32_t mode);

// The type letter ("pc-d-b---l-s" by type, "-" for anything else) and the
// nine access letters; set-id and sticky bits are not shown.
std::string permission_text(std::uint32_t mode);
// The nine access bits back from such a text (what a listing entry keeps
// of a mode); none for a text of another form.
std::optional<std::uint32_t> access_bits(std::string_view text);

// The listed path joined with a name: the name alone for an empty path,
// appended directly when the path ends in "/", else after one "/".
std::string entry_path(std::string_view listed, std::string_view name);

SftpEntry make_sftp_entry(std::string_view listed, std::string name, const Attributes& attrs);
SftpStat make_sftp_stat(const Attributes& attrs);

// The page's form: all keys, in order, null for what is absent.
nlohmann::ordered_json to_json(const SftpStat& stat);

}  // namespace corvane::sftp
