#pragma once

// Saved hosts in `hosts.json`. The file holds passwords, so it is private
// to the user.

#include <optional>
#include <string_view>
#include <vector>

#include "records/record_store.h"

namespace corvane {

template <>
struct RecordFile<HostEntry> {
    static constexpr const char* file_name = "hosts.json";
    static constexpr mode_t mode = 0600;
    static json::Read<HostEntry> read_one(json::Reader& r) { return read_host_entry(r); }
};

using HostVault = RecordStore<HostEntry>;

Result<std::vector<HostEntry>> load_host_entries(const fs::path& dir);
Result<std::vector<HostEntry>> read_host_entries(const fs::path& path);
Result<void> write_host_entries(const fs::path& path, const std::vector<HostEntry>& hosts);
Result<std::optional<HostEntry>> find_host_entry(const fs::path& dir, std::string_view id);
// Replace-or-append; an empty id gets a fresh one. Answers the saved entry.
Result<HostEntry> upsert_host_entry(const fs::path& dir, HostEntry entry);
// Remove-all; true when a host was removed.
Result<bool> delete_host_entry(const fs::path& dir, std::string_view id);

// Checks the jump host of `entry` (carrying its final id) against the hosts
// as stored before the save: it must exist, not be the entry itself, and
// reach the target directly.
Result<void> validate_jump_host(const std::vector<HostEntry>& hosts, const HostEntry& entry);

}  // namespace corvane
