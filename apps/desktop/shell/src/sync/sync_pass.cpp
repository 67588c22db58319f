#include "sync/sync_pass.h"

#include <algorithm>
#include <vector>

#include "account/account_status.h"
#include "json/record_fields.h"
#include "sync/collection_step.h"
#include "sync/key_collection.h"
#include "sync/sync_time.h"
#include "util/page_events.h"

namespace corvane::shell {

namespace {

using json::field;

constexpr auto kResultFields =
    json::table<SyncResult>("SyncResult", field<&SyncResult::action>("action", json::as_text),
                            field<&SyncResult::host_count>("hostCount", json::as_u64),
                            field<&SyncResult::synced_at>("syncedAt", json::as_text));

// One pass in progress: the steps' outcomes so far, in step order.
struct Pass {
    SyncTarget target;
    SyncDone done;
    std::vector<SyncStepOutcome> outcomes;
};

void next_step(std::shared_ptr<Pass> pass);

StepDone then_next(std::shared_ptr<Pass> pass) {
    return [pass = std::move(pass)](Result<SyncStepOutcome> outcome) mutable {
        if (!outcome) return pass->done(std::unexpected(outcome.error()));
        pass->outcomes.push_back(std::move(*outcome));
        next_step(std::move(pass));
    };
}

bool any(const std::vector<SyncStepOutcome>& outcomes, std::string_view action) {
    return std::ranges::any_of(outcomes, [&](const auto& o) { return o.action == action; });
}

void end_pass(const std::shared_ptr<Pass>& pass) {
    const auto& outcomes = pass->outcomes;
    const bool pulled = any(outcomes, "pulled");
    // The page reloads its lists; nobody listening is no failure.
    if (pulled && pass->target.events) pass->target.events->emit(page_events::kSyncPulled, "null");
    const UtcTime latest =
        std::ranges::max(outcomes, {}, [](const SyncStepOutcome& o) { return o.time; }).time;
    std::string text = sync_time_text(latest);
    pass->target.client->with_state([&](AccountState& s) { s.last_sync_at = text; });
    save_settings(*pass->target.client);
    const char* action = pulled ? "pulled" : any(outcomes, "pushed") ? "pushed" : "upToDate";
    pass->done(SyncResult{action, outcomes.front().count, std::move(text)});
}

void next_step(std::shared_ptr<Pass> pass) {
    const SyncTarget& t = pass->target;
    Collection next;
    switch (pass->outcomes.size()) {
        case 0:
            next = hosts_collection(t.hosts);
            break;
        case 1:
            next = keys_collection(t.keys, sync_account(*t.client));
            break;
        case 2:
            next = forwards_collection(t.forwards);
            break;
        case 3:
            next = snippets_collection(t.snippets);
            break;
        default:
            return end_pass(pass);
    }
    auto client = t.client;
    sync_collection_step(std::move(client), std::move(next), then_next(std::move(pass)));
}

}  // namespace

Json to_json(const SyncResult& result) {
    return json::to_value(kResultFields, result);
}

void run_sync(SyncTarget target, SyncDone done) {
    next_step(std::make_shared<Pass>(Pass{std::move(target), std::move(done), {}}));
}

}  // namespace corvane::shell
