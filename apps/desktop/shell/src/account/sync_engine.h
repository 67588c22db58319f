#pragma once

// One sync pass: hosts, keys, forward rules and snippets, each step started
// when the one before has ended; the first failure ends the pass. A pass
// that pulled anything tells the page ("sync-pulled"); a complete pass
// stores its time as the last sync.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "account/account_request.h"
#include "account/utc_time.h"
#include "ipc/invocation.h"
#include "keys/key_store.h"
#include "records/forward_store.h"
#include "records/host_vault.h"
#include "records/snippet_store.h"
#include "util/events.h"

namespace corvane::shell {

struct SyncResult {
    std::string
        action;  // "pulled" if any step pulled, else "pushed" if any pushed, else "upToDate"
    std::uint64_t host_count = 0;
    std::string synced_at;
};
// {"action","hostCount","syncedAt"}, in this order.
Json to_json(const SyncResult& result);

// RFC 3339 in UTC with "+00:00"; a fraction only when there is one, of 3, 6
// or 9 digits, the fewest that hold it.
std::string sync_time_text(UtcTime time);

// The record stores a pass synchronises, all in the data directory.
struct SyncStores {
    HostVault hosts;
    KeyStore keys;
    ForwardStore forwards;
    SnippetStore snippets;
};

using SyncDone = std::function<void(AccountResult<SyncResult>)>;

// Runs one pass; `done` gets its result or the first failure's text (after
// which steps already ended keep their effects, and nothing is emitted or
// stored). `done` runs on a runtime worker, or at once when nothing could
// be sent.
void run_sync(AccountClientPtr client, SyncStores stores, std::shared_ptr<EventSink> events,
              SyncDone done);

}  // namespace corvane::shell
