#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "sync_world.h"

using corvane::test::AccountServer;
using corvane::test::AccountWorld;
using corvane::test::CommandFixture;
using corvane::test::SyncWorld;
using corvane::test::wait_until;
using nlohmann::json;

namespace {

constexpr auto kPassLimit = std::chrono::seconds(20);
const std::string kFirstGet = "GET /api/v1/sync/hosts";

// A record change through the commands, which asks for a background sync.
void change(CommandFixture& f) {
    EXPECT_TRUE(
        f.call("snippet_save", json{{"snippet", {{"id", ""}, {"name", "n"}, {"command", "ls"}}}})
            .starts_with("ok "));
}

bool idle(CommandFixture& f) {
    return wait_until([&] { return !f.state->sync.running(); }, kPassLimit);
}

std::size_t passes(SyncWorld& w) {
    const auto r = w.requests();
    return static_cast<std::size_t>(std::count(r.begin(), r.end(), kFirstGet));
}

TEST(BackgroundSync, ChangesDuringAPassCostOneMorePass) {
    SyncWorld w;
    w.server.hold("GET", "/api/v1/sync/hosts");
    change(w.f);
    ASSERT_TRUE(wait_until([&] { return passes(w) == 1; }));
    for (int i = 0; i < 5; ++i) change(w.f);
    w.server.release("GET", "/api/v1/sync/hosts");
    ASSERT_TRUE(idle(w.f));
    EXPECT_EQ(passes(w), 2u);
    EXPECT_EQ(w.f.syncs(), 6u);
    EXPECT_NE(w.last_sync_at(), "null");
}

TEST(BackgroundSync, AChangeWhileSignedOutSendsNothing) {
    AccountWorld w;
    change(w.f);
    EXPECT_EQ(w.f.syncs(), 1u);
    ASSERT_TRUE(idle(w.f));
    EXPECT_TRUE(w.server.log().empty());
}

TEST(BackgroundSync, StartUpSignedInRunsOnePass) {
    AccountServer server;
    server.add_user("me@example.com", "pw", "tok-1");
    const json settings = {
        {"serverUrl", server.url()}, {"email", "me@example.com"}, {"token", "tok-1"}};
    CommandFixture f(settings.dump(2), server.url());  // waits until the task is idle
    EXPECT_EQ(server.lines(),
              (std::vector<std::string>{"GET /api/v1/sync/hosts", "GET /api/v1/sync/keys",
                                        "GET /api/v1/sync/forwards", "GET /api/v1/sync/snippets"}));
    EXPECT_TRUE(json::parse(f.call("account_status", "{}").substr(3))["lastSyncAt"].is_string());
}

// A request that comes while the ending task has found no rerun asked for
// but has not yet cleared its running flag is not lost.
TEST(BackgroundSync, ARequestAtTheTasksEndLeadsToOneMorePass) {
    SyncWorld w;
    struct Gate {
        std::atomic<bool> first{true};
        std::promise<void> entered;
        std::promise<void> release;
    };
    auto gate = std::make_shared<Gate>();
    auto released = gate->release.get_future().share();
    w.f.state->sync.set_end_hook([gate, released] {
        if (!gate->first.exchange(false)) return;
        gate->entered.set_value();
        released.wait_for(kPassLimit);
    });
    auto entered = gate->entered.get_future();
    change(w.f);
    ASSERT_EQ(entered.wait_for(kPassLimit), std::future_status::ready);
    EXPECT_EQ(passes(w), 1u);
    change(w.f);
    gate->release.set_value();
    ASSERT_TRUE(wait_until([&] { return passes(w) == 2; }, kPassLimit));
    ASSERT_TRUE(idle(w.f));
    EXPECT_EQ(passes(w), 2u);
}

TEST(BackgroundSync, AFailedPassDoesNotStopTheNext) {
    SyncWorld w;
    w.server.inject("GET", "/api/v1/sync/hosts", 500, "");
    change(w.f);
    ASSERT_TRUE(idle(w.f));
    EXPECT_EQ(w.requests(), std::vector<std::string>{kFirstGet});
    EXPECT_EQ(w.last_sync_at(), "null");
    change(w.f);
    ASSERT_TRUE(idle(w.f));
    EXPECT_EQ(passes(w), 2u);
    EXPECT_EQ(w.requests().back(), "PUT /api/v1/sync/snippets");
    EXPECT_NE(w.last_sync_at(), "null");
}

}  // namespace
