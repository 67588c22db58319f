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

// What a pass works on: the account, the record stores of the data
// directory and the page's events.
struct SyncTarget {
    AccountClientPtr client;
    HostVault hosts;
    KeyStore keys;
    ForwardStore forwards;
    SnippetStore snippets;
    std::shared_ptr<EventSink> events;
};

using SyncDone = std::function<void(Result<SyncResult>)>;

// Runs one pass; `done` gets its result or the first failure (after
// which steps already ended keep their effects, and nothing is emitted or
// stored). `done` runs on a runtime worker, or at once when nothing could
// be sent.
void run_sync(SyncTarget target, SyncDone done);

}  // namespace corvane::shell
