#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/flood_budget.h"
#include "ipc/event_hub.h"

using namespace corvane::shell;

namespace {

std::vector<std::uint8_t> bytes(std::size_t n) {
    return std::vector<std::uint8_t>(n, 'x');
}

// A source as the output pump runs one: it publishes until it is held back,
// then waits for room, and tells the budgets both.
struct Source {
    EventHub& hub;
    FloodBudgets& floods;
    std::string name;
    bool room = true;
    int resumed = 0;

    void write(std::vector<std::uint8_t> piece) {
        room = hub.publish_data(name, std::move(piece)).room;
        if (room) return;
        floods.held_back(name);
        hub.when_room(name, [this] {
            room = true;
            ++resumed;
            floods.room(name);
        });
    }
    void flood(std::size_t piece) {
        do write(bytes(piece));
        while (room);
    }
};

// What the window was sent since it last asked, in bytes.
std::size_t take_all(EventHub& hub, const std::string& w) {
    std::size_t n = 0;
    for (auto b = hub.next_batch(w); !b.empty(); b = hub.next_batch(w))
        for (const auto& m : b.messages) n += m->data.size();
    return n;
}

TEST(FloodBudgets, GrowWhileThePageTakesAFloodUntilAKeyIsTypedOrTheOutputPauses) {
    auto hub = std::make_shared<EventHub>(EventHub::Limits{.data_budget = 10});
    FloodBudgets floods(hub, 40);
    const std::string w = "desktop";
    ASSERT_TRUE(hub->open_window_as(w, {}, EventHub::Budget::GrowsInFloods));
    hub->listen(w, "ssh-data:1");
    hub->listen(w, "ssh-data:2");
    Source one{*hub, floods, "ssh-data:1"};
    const std::string& name = one.name;

    one.flood(5);
    EXPECT_EQ(take_all(*hub, w), 10u);
    EXPECT_EQ(hub->data_budget(name), 10u) << "nothing acknowledged yet";
    hub->acknowledge(w, name, 10);
    EXPECT_EQ(one.resumed, 1);
    EXPECT_EQ(hub->data_budget(name), 20u);
    hub->acknowledge(w, name, 0);
    EXPECT_EQ(hub->data_budget(name), 20u) << "grows once per wait";
    for (std::size_t expected : {40u, 40u}) {
        one.flood(5);
        hub->acknowledge(w, name, take_all(*hub, w));
        EXPECT_EQ(hub->data_budget(name), expected);
    }
    one.flood(5);
    EXPECT_EQ(take_all(*hub, w), 40u);
    EXPECT_EQ(hub->largest_data_budget(), 40u);
    EXPECT_EQ(hub->data_budget("ssh-data:2"), 10u) << "per event name";

    // A typed key: the small budget at once, and it stays small while the
    // flood goes on.
    floods.typed(name);
    EXPECT_EQ(hub->data_budget(name), 10u);
    EXPECT_FALSE(hub->has_room(name)) << "what is outstanding is over the small budget";
    hub->acknowledge(w, name, 40);
    one.flood(5);
    hub->acknowledge(w, name, take_all(*hub, w));
    EXPECT_EQ(hub->data_budget(name), 10u);

    // A pause ends the flood; the next one grows again.
    floods.paused(name);
    one.flood(5);
    hub->acknowledge(w, name, take_all(*hub, w));
    EXPECT_EQ(hub->data_budget(name), 20u);

    // A key typed while nothing floods does not hold a later flood small.
    Source two{*hub, floods, "ssh-data:2"};
    floods.typed(two.name);
    two.flood(5);
    hub->acknowledge(w, two.name, take_all(*hub, w));
    EXPECT_EQ(hub->data_budget(two.name), 20u);

    // A window whose budget does not grow holds its source at the small one.
    const auto fixed = hub->open_window({});
    hub->listen(fixed, "ssh-data:3");
    Source three{*hub, floods, "ssh-data:3"};
    three.flood(10);
    hub->acknowledge(fixed, three.name, 10);
    EXPECT_EQ(hub->data_budget(three.name), 20u);
    EXPECT_FALSE(hub->publish_data(three.name, bytes(10)).room);
}

// A page that acknowledges only whole steps of what it processed (the
// desktop window's) keeps a flood moving, in order, whatever its budget
// does meanwhile; one that stops acknowledging holds the source at the
// budget.
TEST(FloodBudgets, APageThatAcknowledgesInStepsKeepsAFloodMovingUntilItStops) {
    struct Case {
        const char* what;
        EventHub::Budget budget;
        bool types;  // a key typed every few rounds
    };
    const Case cases[] = {
        {"fixed budget", EventHub::Budget::Fixed, false},
        {"growing budget", EventHub::Budget::GrowsInFloods, false},
        {"growing budget, keys typed", EventHub::Budget::GrowsInFloods, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto hub = std::make_shared<EventHub>(EventHub::Limits{.data_budget = 64});
        FloodBudgets floods(hub, 256);
        const std::string w = "desktop";
        ASSERT_TRUE(hub->open_window_as(w, {}, c.budget));
        Source source{*hub, floods, "ssh-data:1"};
        hub->listen(w, source.name);
        ASSERT_EQ(hub->ack_step(), 32u);
        std::uint8_t next = 0;  // the source's bytes count up
        std::vector<std::uint8_t> taken;
        std::size_t held = 0;  // processed, not yet acknowledged
        for (int round = 0; round < 200; ++round) {
            if (c.types && round % 7 == 3) floods.typed(source.name);
            // The source writes 7-byte pieces until it is held back.
            do {
                std::vector<std::uint8_t> piece(7);
                for (auto& b : piece) b = next++;
                source.write(std::move(piece));
            } while (source.room);
            for (auto b = hub->next_batch(w); !b.empty(); b = hub->next_batch(w))
                for (const auto& m : b.messages) {
                    taken.insert(taken.end(), m->data.begin(), m->data.end());
                    if ((held += m->data.size()) >= hub->ack_step())
                        hub->acknowledge(w, source.name, std::exchange(held, 0));
                }
            ASSERT_TRUE(source.room) << "held at round " << round << " with " << held
                                     << " bytes processed and not acknowledged";
        }
        for (std::size_t i = 0; i < taken.size(); ++i)
            ASSERT_EQ(taken[i], static_cast<std::uint8_t>(i)) << "byte " << i;

        // The page stops acknowledging: the source is held once the budget
        // is out, and stays held however much the window takes.
        std::size_t sent = 0;
        for (source.write(bytes(1)); source.room; source.write(bytes(1))) ++sent;
        const int resumed = source.resumed;
        take_all(*hub, w);
        EXPECT_EQ(source.resumed, resumed);
        const std::size_t budget =
            c.budget == EventHub::Budget::Fixed ? 64 : hub->data_budget(source.name);
        EXPECT_EQ(held + sent + 1, budget);
    }
}

}  // namespace
