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

// Checks the jump host of `entry` (carrying its final id) against the hosts
// as stored before the save: it must exist, not be the entry itself, and
// reach the target directly.
Result<void> validate_jump_host(const std::vector<HostEntry>& hosts, const HostEntry& entry);

}  // namespace corvane
