#include "records/host_vault.h"

namespace corvane {

Result<std::vector<HostEntry>> load_host_entries(const fs::path& dir) {
    return HostVault{dir}.list();
}

Result<std::vector<HostEntry>> read_host_entries(const fs::path& path) {
    return record_store::read<HostEntry>(path);
}

Result<void> write_host_entries(const fs::path& path, const std::vector<HostEntry>& hosts) {
    return record_store::write(path, hosts);
}

Result<std::optional<HostEntry>> find_host_entry(const fs::path& dir, std::string_view id) {
    return HostVault{dir}.find(id);
}

Result<HostEntry> upsert_host_entry(const fs::path& dir, HostEntry entry) {
    return HostVault{dir}.upsert(std::move(entry));
}

Result<bool> delete_host_entry(const fs::path& dir, std::string_view id) {
    return HostVault{dir}.remove(id);
}

Result<void> validate_jump_host(const std::vector<HostEntry>& hosts, const HostEntry& entry) {
    if (!entry.jump_host_id) return {};
    const std::string& jump_id = *entry.jump_host_id;
    if (jump_id == entry.id) return fail(CoreError::vault("jump host cannot be the host itself"));
    const HostEntry* jump = find_by_id(hosts, jump_id);
    if (!jump) return fail(CoreError::vault("jump host not found: " + jump_id));
    if (!jump->jump_host_id) return {};
    if (*jump->jump_host_id == entry.id)
        return fail(CoreError::vault("jump host cycle is not allowed"));
    return fail(CoreError::vault(
        "only a single jump hop is supported: the jump host itself has a jump host"));
}

}  // namespace corvane
