#pragma once

// The record in which a file-system entry reaches the page, for remote and
// local listings alike (`SftpEntry`), and its JSON form. A listing's
// compact binary form, which the page reads instead where the transport
// carries it, is declared beside it (files/listing_pieces.h).

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "json/json_reader.h"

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
    bool operator==(const SftpEntry&) const = default;
};

// The page's form, from the record's field table: all seven keys, always in
// this order, null for what is absent. The name and path keep their bytes,
// which the answer's writer carries exactly (json/json_text.h), so the page
// can send them back.
nlohmann::ordered_json to_json(const SftpEntry& entry);
// The same as text, appended to `out` without a JSON value in between: a
// listing of a million entries is written straight into its answer.
void append_json(std::string& out, const SftpEntry& entry);
// Reads the object form (names as bytes where the reader keeps byte escapes).
json::Read<SftpEntry> read_sftp_entry(json::Reader& r);

}  // namespace corvane::files
