// The transfer task frame: its event name, one event per report in order,
// exactly one final event, and the page's room passed back to the body.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "commands/transfer_progress.h"
#include "ipc/event_hub.h"
#include "util/page_events.h"
#include "wait_until.h"

namespace corvane::shell {

namespace {

std::vector<std::string> drain_json(EventHub& hub, const std::string& label) {
    std::vector<std::string> out;
    for (auto b = hub.next_batch(label); !b.empty(); b = hub.next_batch(label))
        for (const auto& m : b.messages) out.push_back(m->json);
    return out;
}

TEST(TransferProgress, PayloadsAreCompactWithTheirMembersInOrder) {
    EXPECT_EQ(
        to_json_text({"upload", 32768, 65537, false, std::nullopt}),
        R"({"direction":"upload","transferred":32768,"total":65537,"done":false,"error":null})");
    EXPECT_EQ(
        to_json_text({"relay", 0, 0, true, "io error: \"x\"\n\x01"}),
        R"({"direction":"relay","transferred":0,"total":0,"done":true,"error":"io error: \"x\"\n\u0001"})");
    EXPECT_EQ(
        to_json_text({"download", 18446744073709551615ull, 0, false, std::nullopt}),
        R"({"direction":"download","transferred":18446744073709551615,"total":0,"done":false,"error":null})");
    EXPECT_EQ(page_events::sftp_progress(7), "sftp-progress:7");
}

TEST(TransferProgress, EveryReportIsOneEventThenOneFinalEvent) {
    auto hub = std::make_shared<EventHub>();
    const auto page = hub->open_window({});
    hub->listen(page, "sftp-progress:7");
    for (const bool fails : {false, true}) {
        std::atomic<bool> ended{false};
        spawn_transfer(hub, 7, "download", [&, fails](auto reporter, auto done) {
            (*reporter)(1, 3);
            (*reporter)(1, 3);  // repeated values are not merged
            (*reporter)(4, 3);  // nor checked against the total
            reporter.reset();
            done(fails ? Result<void>(fail(CoreError::io("gone"))) : Result<void>());
            ended = true;
        });
        ASSERT_TRUE(test::wait_until([&] { return ended.load(); }));
        const auto prefix = std::string(R"({"event":"sftp-progress:7","payload":)");
        EXPECT_EQ(drain_json(*hub, page),
                  (std::vector<std::string>{
                      prefix + to_json_text({"download", 1, 3, false, std::nullopt}) + "}",
                      prefix + to_json_text({"download", 1, 3, false, std::nullopt}) + "}",
                      prefix + to_json_text({"download", 4, 3, false, std::nullopt}) + "}",
                      prefix +
                          to_json_text({"download", 0, 0, true,
                                        fails ? std::optional<std::string>("io error: gone")
                                              : std::nullopt}) +
                          "}"}));
    }
}

TEST(TransferProgress, AReportWithoutRoomSaysSoAndTheRoomCallsBack) {
    auto hub = std::make_shared<EventHub>(EventHub::Limits{.queue_bytes = 300});
    const auto page = hub->open_window({});
    hub->listen(page, "sftp-progress:1");
    TransferProgressCallback reporter(hub, "sftp-progress:1", "upload");
    EXPECT_TRUE(reporter.report(1, 10));
    EXPECT_TRUE(reporter.report(2, 10));
    EXPECT_FALSE(reporter.report(3, 10));  // over the window's bound
    std::atomic<int> resumed{0};
    reporter.when_room([&] { ++resumed; });
    EXPECT_EQ(resumed, 0);
    drain_json(*hub, page);
    EXPECT_EQ(resumed, 1);
    // Without a listener there is always room, and nothing is kept.
    TransferProgressCallback unheard(hub, "sftp-progress:2", "upload");
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(unheard.report(i, 100));
    EXPECT_TRUE(drain_json(*hub, page).empty());
}

}  // namespace

}  // namespace corvane::shell
