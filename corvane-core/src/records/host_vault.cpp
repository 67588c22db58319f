#include "records/host_vault.h"

namespace corvane {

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
