#pragma once

// The step a sync pass runs for each collection (hosts, keys, forwards,
// snippets): the newer side's list replaces the other whole. The server's
// copy is dated by its "updatedAt", the local one by the modification time
// of its record file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_request.h"
#include "records/forward_store.h"
#include "records/host_vault.h"
#include "records/snippet_store.h"
#include "sync/sync_replies.h"
#include "sync/sync_time.h"

namespace corvane::shell {

struct SyncStepOutcome {
    std::string action;  // "pulled", "pushed" or "upToDate"
    std::uint64_t count = 0;
    UtcTime time;
};
using StepDone = std::function<void(Result<SyncStepOutcome>)>;

// When a step reads the time of its record file. After the reply, a write
// made while the request is in flight counts in this step's decision;
// before the request, it makes the local copy newer than what the step
// decides on, so the next pass sees it.
enum class Dated { AfterReply, BeforeRequest };

// What the step needs of one collection.
struct Collection {
    std::string name;  // the last piece of the path, and part of the error texts
    SyncWire wire = SyncWire::Items;
    Dated dated = Dated::BeforeRequest;
    std::filesystem::path file;
    // Decodes the server's items and makes them the local list, unless the
    // file, read again under its lock, is no longer older than `server`
    // (a save landed since the step decided): then nothing is written and
    // the answer is false.
    std::function<Result<bool>(std::vector<nlohmann::json> items, UtcTime server)> pull;
    // The local list as the values a push sends (read before the decision,
    // whatever it turns out to be).
    std::function<Result<std::vector<nlohmann::json>>()> local_values;
    // Optional: runs when the step has ended without a pull, with the ids
    // that both sides hold now.
    std::function<Result<void>(std::vector<std::string> ids)> kept;
};

// One step: GET /api/v1/sync/<name>; pull when the server's time is later
// than the file's (compared at 100 ns), and still is under the file's lock
// when the pull writes; else push (PUT, the local list under the wire's
// member) unless both lists are empty or the times are equal with a local
// list. Emits nothing and leaves the last sync time
// alone. `done` runs on a runtime worker (or at once when nothing could be
// sent).
void sync_collection_step(AccountClientPtr client, Collection collection, StepDone done);

// The hosts, forward rules and snippets of the data directory. The hosts
// are dated after the reply, the others before the request.
Collection hosts_collection(const HostVault& vault);
Collection forwards_collection(const ForwardStore& store);
Collection snippets_collection(const SnippetStore& store);

// The hosts' step alone, as sign-in runs it.
void sync_hosts_step(AccountClientPtr client, const HostVault& vault, StepDone done);

}  // namespace corvane::shell
