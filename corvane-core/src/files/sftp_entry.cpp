/*
 * One field table drives all three forms, the JSON value, the compact text and the reader, so keys
 * and their order stay the same whichever way a record goes.
 */
#include "files/sftp_entry.h"

#include "json/record_fields.h"

namespace corvane::files {

namespace {

using json::field;

// Keys are camelCase; the three optional fields use the nullable converters, so an absent value is
// written as null.
constexpr auto kEntryFields =
    json::table<SftpEntry>("SftpEntry", field<&SftpEntry::name>("name", json::as_text),
                           field<&SftpEntry::path>("path", json::as_text),
                           field<&SftpEntry::is_dir>("isDir", json::as_bool),
                           field<&SftpEntry::is_symlink>("isSymlink", json::as_bool),
                           field<&SftpEntry::size>("size", json::as_nullable_u64),
                           field<&SftpEntry::modified>("modified", json::as_nullable_u32),
                           field<&SftpEntry::permissions>("permissions", json::as_nullable_text));

}  // namespace

nlohmann::ordered_json to_json(const SftpEntry& entry) {
    return json::to_value(kEntryFields, entry);
}

void append_json(std::string& out, const SftpEntry& entry) {
    // Compact layout: the text carries no whitespace between keys.
    json::append_record(out, kEntryFields, entry, json::JsonLayout::Compact, 0);
}

json::Read<SftpEntry> read_sftp_entry(json::Reader& r) {
    return json::read_record(r, kEntryFields);
}

}  // namespace corvane::files
