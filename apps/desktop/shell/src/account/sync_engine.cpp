/*
 * Runs one sync pass as a chain of four asynchronous steps: hosts, keys, forward rules, snippets.
 * A shared Pass carries the client, stores, event sink and outcomes. Each step's callback, built
 * by then_next, appends its outcome and calls next_step, which picks the next step from how many
 * outcomes exist. A failed step calls done at once and skips end_pass, so no event is emitted and
 * no sync time is stored. After the fourth outcome, end_pass emits, stores and reports the result.
 */
#include "account/sync_engine.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "account/account_status.h"
#include "account/collection_sync.h"
#include "account/host_sync.h"
#include "account/key_sync.h"

namespace corvane::shell {

namespace {

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The proleptic Gregorian date of a day count from 1970-01-01.
Civil civil_from_days(std::int64_t z) {
    // Counts days in 400-year eras of 146097 days from a March-based origin, so the leap day ends
    // each shifted year. Tracing z = 0: era 4, doe 135080, yoe 369, doy 306, mp 10, giving day 1,
    // month 1 and year 369 + 1600 + 1 = 1970.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// One pass in progress: the steps' outcomes so far, in step order.
struct Pass {
    AccountClientPtr client;
    SyncStores stores;
    std::shared_ptr<EventSink> events;
    SyncDone done;
    std::vector<SyncStepOutcome> outcomes;
};

void next_step(std::shared_ptr<Pass> pass);

// Each continuation holds the pass, which keeps it alive while its step runs.
StepDone then_next(std::shared_ptr<Pass> pass) {
    return [pass = std::move(pass)](AccountResult<SyncStepOutcome> outcome) mutable {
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
    if (pulled && pass->events) pass->events->emit("sync-pulled", "null");
    // By this point outcomes holds four entries, one per step, so max and front have an element;
    // the last sync is the latest step time.
    const UtcTime latest =
        std::ranges::max(outcomes, {}, [](const SyncStepOutcome& o) { return o.time; }).time;
    std::string text = sync_time_text(latest);
    pass->client->with_state([&](AccountState& s) { s.last_sync_at = text; });
    save_settings(*pass->client);
    const char* action = pulled ? "pulled" : any(outcomes, "pushed") ? "pushed" : "upToDate";
    // host_count comes from the first outcome, which is the hosts step's.
    pass->done(SyncResult{action, outcomes.front().count, std::move(text)});
}

void next_step(std::shared_ptr<Pass> pass) {
    auto client = pass->client;
    const SyncStores& stores = pass->stores;
    switch (pass->outcomes.size()) {
        case 0:
            return sync_hosts_step(std::move(client), stores.hosts, then_next(pass));
        case 1: {
            // The account is read when the keys step starts, after the hosts step has ended.
            auto keys = keys_collection(stores.keys.dir, sync_account(*client));
            return sync_collection_step(std::move(client), std::move(keys), then_next(pass));
        }
        case 2:
            return sync_collection_step(std::move(client), forwards_collection(stores.forwards),
                                        then_next(pass));
        case 3:
            return sync_collection_step(std::move(client), snippets_collection(stores.snippets),
                                        then_next(pass));
        default:
            return end_pass(pass);
    }
}

}  // namespace

Json to_json(const SyncResult& result) {
    Json j = Json::object();
    j["action"] = result.action;
    j["hostCount"] = result.host_count;
    j["syncedAt"] = result.synced_at;
    return j;
}

std::string sync_time_text(UtcTime time) {
    // Floors toward negative infinity: seconds = -1 gives days -1 and second_of_day 86399, that is
    // 1969-12-31T23:59:59.
    const std::int64_t days = (time.seconds >= 0 ? time.seconds : time.seconds - 86399) / 86400;
    const std::int64_t second_of_day = time.seconds - days * 86400;
    const Civil date = civil_from_days(days);
    // Four digits; a year outside 0-9999 (only an odd server time gives
    // one) with its sign.
    const auto year = static_cast<long long>(date.year);
    char buf[64];
    // For example, year -5 prints "-0005" and year 12345 prints "+12345".
    int n = year < 0      ? std::snprintf(buf, sizeof buf, "-%04lld", -year)
            : year > 9999 ? std::snprintf(buf, sizeof buf, "+%lld", year)
                          : std::snprintf(buf, sizeof buf, "%04lld", year);
    std::string text(buf, static_cast<std::size_t>(n));
    n = std::snprintf(buf, sizeof buf, "-%02u-%02uT%02d:%02d:%02d", date.month, date.day,
                      static_cast<int>(second_of_day / 3600),
                      static_cast<int>(second_of_day / 60 % 60),
                      static_cast<int>(second_of_day % 60));
    text.append(buf, static_cast<std::size_t>(n));
    if (time.nanos != 0) {
        // Uses the shortest width that fits: nanos 500000000 gives ".500", 1000 gives ".000001"
        // and 1 gives ".000000001".
        if (time.nanos % 1'000'000 == 0)
            n = std::snprintf(buf, sizeof buf, ".%03u", time.nanos / 1'000'000);
        else if (time.nanos % 1'000 == 0)
            n = std::snprintf(buf, sizeof buf, ".%06u", time.nanos / 1'000);
        else
            n = std::snprintf(buf, sizeof buf, ".%09u", time.nanos);
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text + "+00:00";
}

void run_sync(AccountClientPtr client, SyncStores stores, std::shared_ptr<EventSink> events,
              SyncDone done) {
    // An empty outcome list makes next_step begin with the hosts step.
    next_step(std::make_shared<Pass>(
        Pass{std::move(client), std::move(stores), std::move(events), std::move(done), {}}));
}

}  // namespace corvane::shell
