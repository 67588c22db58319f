/*
 * Tests EventHub, which routes event messages to windows by label: a window opens with a wake
 * callback, listens to event names, and its transport takes queued messages in batches through
 * next_batch. A batch stays in flight until the next next_batch call, and an empty batch marks the
 * transport idle again. Publishing reports whether there is room: a window's queue bytes, or for
 * data events the bytes each listening window has not yet acknowledged, hold back the event names
 * it listens to. when_room and when_listened register callbacks that run once the condition holds
 * and return a nonzero id, or 0 when they ran at once.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ipc/event_hub.h"

using namespace corvane::shell;

namespace {

// Messages are held by pointer, so several windows can share one; data messages show as their
// name, a space and their bytes.
std::vector<std::string> texts(const EventHub::Batch& b) {
    std::vector<std::string> out;
    for (const auto& m : b.messages)
        out.push_back(m->is_data()
                          ? m->data_name + " " + std::string(m->data.begin(), m->data.end())
                          : m->json);
    return out;
}

// Everything queued for a window, batch after batch.
std::vector<std::string> drain(EventHub& hub, const std::string& label) {
    // Calls next_batch until it returns an empty batch, which also finishes the last batch and
    // leaves the transport idle.
    std::vector<std::string> out;
    for (auto b = hub.next_batch(label); !b.empty(); b = hub.next_batch(label))
        for (auto& t : texts(b)) out.push_back(t);
    return out;
}

// Emitted events, wrapped as {"event":...,"payload":...} with the payload text as is, and direct
// sends share one queue per window in order; "z" reaches nobody.
TEST(EventHub, DeliversToListeningWindowsInEmissionOrder) {
    EventHub hub;
    const auto a = hub.open_window({});
    const auto b = hub.open_window({});
    hub.listen(a, "x");
    hub.listen(a, "y");
    hub.listen(b, "y");
    hub.emit("x", "1");
    hub.emit("y", R"({"k":2})");
    hub.send_to(a, R"({"id":1,"ok":null})");
    hub.emit("x", "3");
    hub.emit("z", "4");  // nobody listens
    EXPECT_EQ(drain(hub, a),
              (std::vector<std::string>{R"({"event":"x","payload":1})",
                                        R"({"event":"y","payload":{"k":2}})",
                                        R"({"id":1,"ok":null})", R"({"event":"x","payload":3})"}));
    EXPECT_EQ(drain(hub, b), (std::vector<std::string>{R"({"event":"y","payload":{"k":2}})"}));

    hub.unlisten(a, "x");
    hub.emit("x", "5");
    hub.emit("y", "6");
    EXPECT_EQ(drain(hub, a), (std::vector<std::string>{R"({"event":"y","payload":6})"}));
    EXPECT_EQ(drain(hub, b), (std::vector<std::string>{R"({"event":"y","payload":6})"}));
    hub.unlisten_all(b);
    hub.emit("y", "7");
    EXPECT_TRUE(drain(hub, b).empty());
}

// The first label is "main", and other labels are never reused; "main" comes back once closed,
// open_window_as refuses a label that is open, and send_to an unknown label returns false.
TEST(EventHub, LabelsAreMainFirstThenUnique) {
    EventHub hub;
    const auto first = hub.open_window({});
    const auto second = hub.open_window({});
    const auto third = hub.open_window({});
    EXPECT_EQ(first, "main");
    EXPECT_NE(second, first);
    EXPECT_NE(third, second);
    EXPECT_NE(third, first);
    hub.close_window(second);
    EXPECT_FALSE(hub.window_open(second));
    EXPECT_NE(hub.open_window({}), second) << "a label is never handed out twice";
    hub.close_window(first);
    EXPECT_EQ(hub.open_window({}), "main");
    EXPECT_FALSE(hub.open_window_as("main", {}));
    EXPECT_FALSE(hub.send_to("nowhere", "{}"));
}

// The wake callback runs only when an idle transport gets its first message; it stays busy until
// next_batch returns an empty batch.
TEST(EventHub, WakesAnIdleTransportOnce) {
    EventHub hub;
    int wakes = 0;
    const auto w = hub.open_window([&] { ++wakes; });
    hub.listen(w, "e");
    hub.emit("e", "1");
    hub.emit("e", "2");
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(hub.next_batch(w).messages.size(), 2u);
    hub.emit("e", "3");  // the transport is still busy with the batch
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(hub.next_batch(w).messages.size(), 1u);
    EXPECT_TRUE(hub.next_batch(w).empty());  // idle from here
    hub.emit("e", "4");
    EXPECT_EQ(wakes, 2);
}

// Each message is 38 bytes and the bound is inclusive: 76 and 113 take two, 114 takes three then
// one, and a bound of 1 still takes one.
TEST(EventHub, BatchesUpToTheBoundTheTransportAsksFor) {
    // Four messages of 38 bytes; a batch holds at least one.
    struct Case {
        std::size_t max_bytes;
        std::vector<std::size_t> sizes;  // the batches, in messages
    } cases[] = {
        {1, {1, 1, 1, 1}}, {76, {2, 2}}, {113, {2, 2}}, {114, {3, 1}}, {1u << 20, {4}},
    };
    for (const auto& c : cases) {
        EventHub hub;
        const auto w = hub.open_window({});
        hub.listen(w, "e");
        for (int i = 0; i < 4; ++i) hub.publish_message("e", std::string(38, 'm'));
        std::vector<std::size_t> got;
        for (auto b = hub.next_batch(w, c.max_bytes); !b.empty();
             b = hub.next_batch(w, c.max_bytes))
            got.push_back(b.messages.size());
        EXPECT_EQ(got, c.sizes) << c.max_bytes;
    }
}

// Empty names, spaces, quotes, braces and non-ASCII are refused; digits, hyphens, colons, slashes
// and underscores pass.
TEST(EventHub, RejectsInvalidEventNames) {
    EventHub hub;
    for (const char* bad : {"", "has space", "quote\"", "brace}", "é"})
        EXPECT_FALSE(hub.emit(bad, "1")) << bad;
    for (const char* good : {"ssh-data:12", "host-key-prompt", "a/b_c"})
        EXPECT_TRUE(hub.emit(good, "1")) << good;
}

// when_listened returns a nonzero id while it waits and 0 when the name already has a listener, in
// which case the callback runs at once; it fires once, on the first listener only, and a cancelled
// one never fires.
TEST(EventHub, TellsWhenANameGetsItsFirstListener) {
    EventHub hub;
    const auto w = hub.open_window({});
    int fired = 0, cancelled_fired = 0;
    EXPECT_FALSE(hub.has_listener("ssh-data:1"));
    EXPECT_NE(hub.when_listened("ssh-data:1", [&] { ++fired; }), 0u);
    const auto cancelled = hub.when_listened("ssh-data:1", [&] { ++cancelled_fired; });
    hub.cancel(cancelled);
    hub.listen(w, "ssh-data:2");
    EXPECT_EQ(fired, 0);
    hub.listen(w, "ssh-data:1");
    EXPECT_TRUE(hub.has_listener("ssh-data:1"));
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(cancelled_fired, 0);
    hub.listen(hub.open_window({}), "ssh-data:1");
    EXPECT_EQ(fired, 1) << "fires once";
    EXPECT_EQ(hub.when_listened("ssh-data:1", [&] { ++fired; }), 0u);
    EXPECT_EQ(fired, 2) << "an already listened name fires at once";
}

TEST(EventHub, FullQueueHoldsBackItsSourceUntilThereIsRoom) {
    // Each message below is 38 bytes: two fit under the bound, the third
    // fills it; a batch carries one.
    EventHub hub(EventHub::Limits{.queue_bytes = 90, .batch_bytes = 60});
    const auto slow = hub.open_window({});
    const auto idle = hub.open_window({});
    hub.listen(slow, "ssh-data:1");
    hub.listen(idle, "other");
    const std::string payload = "\"xxx\"";
    auto p1 = hub.publish("ssh-data:1", payload);
    // 32 bytes of envelope before the payload, 5 for "xxx" with its quotes and 1 for the closing
    // brace make 38.
    const auto size =
        std::string(R"({"event":"ssh-data:1","payload":)").size() + payload.size() + 1;
    ASSERT_EQ(size, 38u);
    EXPECT_TRUE(p1.room);
    EXPECT_TRUE(hub.publish("ssh-data:1", payload).room);
    // 38 + 38 = 76 is under 90, but the third makes 114, which reaches the bound, so the publish
    // reports no room although the message is still queued.
    EXPECT_FALSE(hub.publish("ssh-data:1", payload).room) << "114 bytes >= 90";
    EXPECT_FALSE(hub.has_room("ssh-data:1"));
    EXPECT_TRUE(hub.has_room("other")) << "only the names the full window listens to are held";

    int resumed = 0;
    ASSERT_NE(hub.when_room("ssh-data:1", [&] { ++resumed; }), 0u);
    // The batch in flight still counts toward the queue.
    auto b1 = hub.next_batch(slow);  // one message in flight, two queued: still 114
    EXPECT_EQ(b1.messages.size(), 1u);
    EXPECT_EQ(resumed, 0);
    // Taking the next batch delivers the first, leaving 76 under 90, so the when_room callback
    // runs.
    auto b2 = hub.next_batch(slow);  // first delivered; 76 left
    EXPECT_EQ(resumed, 1);
    EXPECT_TRUE(hub.has_room("ssh-data:1"));

    // Nothing is dropped: every message arrives.
    EXPECT_EQ(b2.messages.size() + hub.next_batch(slow).messages.size(), 2u);

    // A window that goes away no longer holds anyone back.
    for (int i = 0; i < 3; ++i) hub.publish("ssh-data:1", payload);
    ASSERT_FALSE(hub.has_room("ssh-data:1"));
    hub.when_room("ssh-data:1", [&] { ++resumed; });
    // Closing the full window frees its queue and runs the waiting callback, so resumed reaches 2.
    hub.close_window(slow);
    EXPECT_EQ(resumed, 2);
}

std::vector<std::uint8_t> bytes(std::size_t n) {
    return std::vector<std::uint8_t>(n, 'x');
}

// A data message is shared by every listening window and counted against its name's budget of 100
// until each of them acknowledges it.
TEST(EventHub, DataEventsAreSharedBytesCountedUntilAcknowledged) {
    EventHub hub(EventHub::Limits{.data_budget = 100});
    const auto a = hub.open_window({});
    const auto b = hub.open_window({});
    hub.listen(a, "ssh-data:1");
    hub.listen(b, "ssh-data:1");
    hub.listen(a, "ssh-data:2");
    EXPECT_TRUE(hub.publish_data("ssh-data:1", {'h', 'i'}).room);
    const auto ba = hub.next_batch(a);
    const auto bb = hub.next_batch(b);
    ASSERT_EQ(ba.messages.size(), 1u);
    EXPECT_EQ(texts(ba), (std::vector<std::string>{"ssh-data:1 hi"}));
    EXPECT_EQ(ba.messages[0], bb.messages[0]) << "one message, shared";

    // 2 + 97 = 99 is under 100; one more byte reaches the budget.
    EXPECT_TRUE(hub.publish_data("ssh-data:1", bytes(97)).room) << "99 of 100";
    EXPECT_FALSE(hub.publish_data("ssh-data:1", bytes(1)).room) << "the budget is reached";
    EXPECT_FALSE(hub.has_room("ssh-data:1"));
    EXPECT_TRUE(hub.has_room("ssh-data:2")) << "the budget is per event name";
    drain(hub, a);
    drain(hub, b);
    EXPECT_FALSE(hub.has_room("ssh-data:1")) << "delivered is not acknowledged";

    int resumed = 0;
    ASSERT_NE(hub.when_room("ssh-data:1", [&] { ++resumed; }), 0u);
    // a clears its 100 bytes but b still holds 100; b's ack of 1 leaves 99 under 100, so the
    // callback runs.
    hub.acknowledge(a, "ssh-data:1", 100);
    EXPECT_EQ(resumed, 0) << "window b has acknowledged nothing";
    hub.acknowledge(b, "ssh-data:1", 1);
    EXPECT_EQ(resumed, 1);
    EXPECT_TRUE(hub.has_room("ssh-data:1"));

    // Acknowledging more than is outstanding, or what a window does not
    // listen to, changes nothing else.
    hub.acknowledge(a, "ssh-data:1", 1000);
    hub.acknowledge(a, "ssh-data:9", 5);
    hub.acknowledge("nowhere", "ssh-data:1", 5);
    // b still holds 99, so 99 more makes 198; a, the only listener of ssh-data:2, has nothing
    // outstanding there.
    EXPECT_FALSE(hub.publish_data("ssh-data:1", bytes(99)).room) << "b: 99 + 99";
    EXPECT_TRUE(hub.publish_data("ssh-data:2", bytes(99)).room);

    EXPECT_FALSE(hub.publish_data("bad name", {}).valid);
    // Names may be 255 bytes at most; empty data is accepted.
    EXPECT_FALSE(hub.publish_data(std::string(256, 'n'), {}).valid);
    EXPECT_TRUE(hub.publish_data(std::string(255, 'n'), {}).valid);
}

// Closing, dropping every listen, or dropping the one name each release the window's outstanding
// bytes and run the waiting callback.
TEST(EventHub, AWindowThatLeavesOrForgetsReleasesItsBudget) {
    struct Case {
        const char* what;
        void (*leave)(EventHub&, const std::string&);
    };
    const Case cases[] = {
        {"closed", [](EventHub& h, const std::string& w) { h.close_window(w); }},
        {"reloaded", [](EventHub& h, const std::string& w) { h.unlisten_all(w); }},
        {"unlistened", [](EventHub& h, const std::string& w) { h.unlisten(w, "ssh-data:1"); }},
    };
    for (const auto& c : cases) {
        EventHub hub(EventHub::Limits{.data_budget = 10});
        const auto quiet = hub.open_window({});
        hub.listen(quiet, "ssh-data:1");
        // 10 bytes reach a budget of 10, so the name is held at once.
        EXPECT_FALSE(hub.publish_data("ssh-data:1", bytes(10)).room) << c.what;
        int resumed = 0;
        hub.when_room("ssh-data:1", [&] { ++resumed; });
        c.leave(hub, quiet);
        EXPECT_EQ(resumed, 1) << c.what;
        // Listening again starts from nothing.
        if (hub.window_open(quiet)) {
            hub.listen(quiet, "ssh-data:1");
            EXPECT_TRUE(hub.publish_data("ssh-data:1", bytes(9)).room) << c.what;
        }
    }
}

}  // namespace
