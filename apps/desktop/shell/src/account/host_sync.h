#pragma once

// The host step of a sync: the newer side's host list replaces the other
// whole. The server's copy is dated by its "updatedAt", the local one by
// the modification time of hosts.json.

#include <cstdint>
#include <functional>
#include <string>

#include "account/account_replies.h"
#include "account/utc_time.h"
#include "records/host_vault.h"

namespace corvane::shell {

struct SyncStepOutcome {
    std::string action;  // "pulled", "pushed" or "upToDate"
    std::uint64_t count = 0;
    UtcTime time;
};

// The modification time of a file; the epoch when it cannot be read (a
// missing file included).
UtcTime file_time(const std::filesystem::path& path);

// One host step: GET the server's list; pull it when its time is later
// than the local file's (compared at 100 ns), else push the local list
// unless both are empty or the times are equal. Emits nothing and leaves
// the last sync time alone. `done` runs on a runtime worker (or at once
// when nothing could be sent).
void sync_hosts_step(AccountClientPtr client, HostVault vault,
                     std::function<void(AccountResult<SyncStepOutcome>)> done);

}  // namespace corvane::shell
