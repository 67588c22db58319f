#pragma once

// The step a sync pass runs for each collection (keys, forwards, snippets):
// the newer side's list replaces the other whole, as in the host step. The
// local copy is dated by its record file, read before the request.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_replies.h"
#include "account/host_sync.h"
#include "records/forward_store.h"
#include "records/snippet_store.h"

namespace corvane::shell {

using StepDone = std::function<void(AccountResult<SyncStepOutcome>)>;

// What the step needs of one collection.
struct Collection {
    std::string name;  // the last piece of the path, and part of the error texts
    std::filesystem::path file;
    // Decodes the server's items and makes them the local list; the
    // failure's text.
    std::function<AccountResult<void>(std::vector<nlohmann::json> items)> pull;
    // The local list as the values a push sends (read before the decision,
    // whatever it turns out to be).
    std::function<AccountResult<std::vector<nlohmann::json>>()> local_values;
    // Optional: runs when the step has ended without a pull, with the ids
    // that both sides hold now.
    std::function<AccountResult<void>(std::vector<std::string> ids)> kept;
};

// GET /api/v1/sync/<name>.
void get_sync_collection(AccountClientPtr client, const std::string& name,
                         std::function<void(AccountResult<SyncCollectionResponse>)> done);
// PUT /api/v1/sync/<name> with {"items":[...]}; answers the "updatedAt" of
// the stored copy (the reply's items are dropped unread).
void put_sync_collection(AccountClientPtr client, const std::string& name,
                         std::vector<nlohmann::json> values,
                         std::function<void(AccountResult<UtcTime>)> done);

// "server returned malformed <name>: <description>"
std::string malformed(std::string_view name, std::string_view description);

// One collection step: pull when the server's time is later than the
// file's (compared at 100 ns); else push unless both lists are empty or the
// times are equal with a local list. `done` runs on a runtime worker (or at
// once when nothing could be sent).
void sync_collection_step(AccountClientPtr client, Collection collection, StepDone done);

// The forward rules and the snippets of the data directory.
Collection forwards_collection(const ForwardStore& store);
Collection snippets_collection(const SnippetStore& store);

}  // namespace corvane::shell
