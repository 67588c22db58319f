// The output pump without a network: event texts, holding events until
// their names are listened to, dropping them once the session is gone, and
// the bounded path from the queue through the hub.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "commands/output_pump.h"
#include "ipc/event_hub.h"
#include "util/page_events.h"
#include "wait_until.h"

namespace corvane::shell {

using namespace std::chrono_literals;

namespace {

SessionOutput data_of(std::string_view text) {
    return {SessionOutput::Data{{text.begin(), text.end()}}};
}

// A data event as "NAME bytes", any other message as its JSON text.
std::string text_of(const OutgoingMessage& m) {
    return m.is_data() ? m.data_name + " " + std::string(m.data.begin(), m.data.end()) : m.json;
}

// A window of the hub as a test reads it: every message delivered so far.
struct TestWindow {
    std::shared_ptr<EventHub> hub;
    std::string label = "test";

    explicit TestWindow(std::shared_ptr<EventHub> h,
                        EventHub::Budget budget = EventHub::Budget::Fixed)
        : hub(std::move(h)) {
        hub->open_window_as(
            label, [] {}, budget);
    }
    // Takes what is queued (counting earlier batches as delivered).
    std::vector<std::string> take() {
        std::vector<std::string> out;
        for (auto batch = hub->next_batch(label); !batch.empty(); batch = hub->next_batch(label))
            for (const auto& m : batch.messages) out.push_back(text_of(*m));
        return out;
    }
    // Waits (bounded) until `n` more messages arrived.
    std::vector<std::string> take(std::size_t n) {
        std::vector<std::string> out;
        corvane::test::wait_until([&] {
            for (auto& m : take()) out.push_back(std::move(m));
            return out.size() >= n;
        });
        return out;
    }
};

std::string message(std::string_view name, std::string_view payload) {
    return event_message(name, payload);
}

}  // namespace

TEST(OutputPump, EventPayloads) {
    const struct {
        SessionOutput item;
        std::string payload;
    } cases[] = {
        {{SessionOutput::Eof{}}, R"("eof")"},
        {{SessionOutput::Exit{0}}, R"("exit:0")"},
        {{SessionOutput::Exit{4294967295u}}, R"("exit:4294967295")"},
        {{SessionOutput::Closed{}}, R"("closed")"},
        {{SessionOutput::Error{"bad \"x\"\n"}}, R"("error:bad \"x\"\n")"},
        // Not UTF-8: each ill-formed sequence reads as U+FFFD.
        {{SessionOutput::Error{"a\xff\xe2\x82"
                               "b"}},
         "\"error:a\xef\xbf\xbd\xef\xbf\xbd"
         "b\""},
    };
    for (const auto& c : cases) EXPECT_EQ(session_event_payload(c.item), c.payload);
    EXPECT_EQ(page_events::ssh_data(12), "ssh-data:12");
    EXPECT_EQ(page_events::ssh_event(12), "ssh-event:12");
}

TEST(OutputPump, EachEventWaitsForItsOwnListenerAndOrderHoldsAcrossNames) {
    auto hub = std::make_shared<EventHub>();
    TestWindow window(hub);
    auto queue = std::make_shared<SessionOutputQueue>();
    queue->push(data_of("banner"));
    queue->push({SessionOutput::Eof{}});
    queue->push(data_of("late"));
    start_output_pump(hub, std::make_shared<FloodBudgets>(hub), 7, queue);
    queue->push({SessionOutput::Exit{3}});
    queue->push({SessionOutput::Closed{}});
    queue->close();

    std::this_thread::sleep_for(50ms);
    hub->listen(window.label, "ssh-data:7");
    // The data before the "eof" goes out; the "eof" waits for its own
    // listener, and the data behind it waits too.
    EXPECT_EQ(window.take(1), std::vector<std::string>{"ssh-data:7 banner"});
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(window.take().empty());

    hub->listen(window.label, "ssh-event:7");
    const std::vector<std::string> rest = {
        message("ssh-event:7", R"("eof")"),
        "ssh-data:7 late",
        message("ssh-event:7", R"("exit:3")"),
        message("ssh-event:7", R"("closed")"),
    };
    EXPECT_EQ(window.take(rest.size()), rest);
    // Drained and closed: the pump lets go of the queue.
    EXPECT_TRUE(corvane::test::wait_until([&] { return queue.use_count() == 1; }));
}

TEST(OutputPump, OnceTheSessionIsGoneWhatNobodyListensToIsDropped) {
    auto hub = std::make_shared<EventHub>();
    TestWindow window(hub);
    auto queue = std::make_shared<SessionOutputQueue>();
    auto token = queue->release_token();
    queue->push(data_of("unseen"));
    start_output_pump(hub, std::make_shared<FloodBudgets>(hub), 3, queue);
    std::this_thread::sleep_for(30ms);

    token.reset();  // the registry let go of the session
    queue->push({SessionOutput::Closed{}});
    queue->close();
    EXPECT_TRUE(corvane::test::wait_until([&] { return queue.use_count() == 1; }));
    hub->listen(window.label, "ssh-data:3");
    hub->listen(window.label, "ssh-event:3");
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(window.take().empty());
}

TEST(OutputPump, ASlowWindowHoldsTheReaderBackWithoutLosingAnything) {
    // Small bounds, so the test fills them quickly: the budget, not the
    // window's queue, is what holds the pump.
    auto hub = std::make_shared<EventHub>(EventHub::Limits{8192, 1024, 4096});
    TestWindow window(hub);
    hub->listen(window.label, "ssh-data:1");
    hub->listen(window.label, "ssh-event:1");
    auto queue = std::make_shared<SessionOutputQueue>(SessionOutputQueue::Limits{2048, 512});

    // The producer plays the connection: it stops while there is no room
    // and goes on when the queue resumes it.
    std::mutex mu;
    std::condition_variable cv;
    bool resumed = false;
    std::atomic<int> pauses{0};
    queue->set_resume([&] {
        std::lock_guard lock(mu);
        resumed = true;
        cv.notify_all();
    });
    start_output_pump(hub, std::make_shared<FloodBudgets>(hub), 1, queue);

    constexpr int kMessages = 3000;
    std::string sent;
    std::atomic<std::size_t> sent_bytes{0};
    std::atomic<bool> waiting{false};
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 0; i < kMessages; ++i) {
            if (!queue->has_room()) {
                ++pauses;
                waiting = true;
                std::unique_lock lock(mu);
                ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return resumed; }));
                resumed = false;
                waiting = false;
            }
            const std::string text = std::to_string(i) + ",";
            sent += text;
            sent_bytes += text.size();
            queue->push(data_of(text));
        }
        queue->push({SessionOutput::Closed{}});
        queue->close();
        done = true;
    });

    // Nobody reads for a while: the window fills to its bound, then the
    // queue to its own, and the producer stops.
    ASSERT_TRUE(corvane::test::wait_until([&] { return pauses.load() > 0; }));
    std::this_thread::sleep_for(100ms);
    const std::size_t held = sent_bytes.load();
    EXPECT_LE(held, 2048u + 4096u + 64u) << "queue, budget and one message over each";
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sent_bytes.load(), held);

    // Then a slow reader that acknowledges what it took gets everything,
    // in order. It takes a batch only while the producer waits (or is done),
    // so the producer always fills the room it is given and waits again: the
    // hold-back is exercised more than once whichever thread runs first.
    std::string received;
    bool closed = false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!closed && std::chrono::steady_clock::now() < deadline) {
        if (!waiting.load() && !done.load()) {
            std::this_thread::sleep_for(200us);
            continue;
        }
        for (const auto& m : hub->next_batch(window.label).messages) {
            if (!m->is_data()) {
                closed = true;
                continue;
            }
            received.append(m->data.begin(), m->data.end());
            hub->acknowledge(window.label, m->data_name, m->data.size());
        }
        std::this_thread::sleep_for(200us);
    }
    producer.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(received, sent);
    EXPECT_GT(pauses.load(), 1);
}

TEST(OutputPump, AFloodThePageTakesGrowsTheBudgetAndAPauseInTheOutputEndsIt) {
    auto hub = std::make_shared<EventHub>(EventHub::Limits{.data_budget = 100});
    TestWindow window(hub, EventHub::Budget::GrowsInFloods);
    hub->listen(window.label, "ssh-data:1");
    auto queue = std::make_shared<SessionOutputQueue>();
    start_output_pump(hub, std::make_shared<FloodBudgets>(hub, 400), 1, queue);
    const std::string name = "ssh-data:1";
    const std::string chunk(50, 'x');
    constexpr std::size_t kChunks = 40;
    for (std::size_t i = 0; i < kChunks; ++i) queue->push(data_of(chunk));

    // The page takes and acknowledges batch after batch while the rest waits.
    std::size_t received = 0;
    std::size_t largest_batch = 0;
    ASSERT_TRUE(corvane::test::wait_until([&] {
        const auto batch = hub->next_batch(window.label, hub->largest_data_budget());
        std::size_t n = 0;
        for (const auto& m : batch.messages) n += m->data.size();
        largest_batch = std::max(largest_batch, n);
        received += n;
        if (n) hub->acknowledge(window.label, name, n);
        return received == kChunks * chunk.size();
    }));
    EXPECT_EQ(hub->data_budget(name), 400u);
    EXPECT_GT(largest_batch, 100u) << "batches of the grown budget";

    // Output after a pause is not the flood.
    std::this_thread::sleep_for(150ms);
    queue->push(data_of("prompt"));
    EXPECT_EQ(window.take(1), (std::vector<std::string>{"ssh-data:1 prompt"}));
    EXPECT_EQ(hub->data_budget(name), 100u);
    queue->close();
}

}  // namespace corvane::shell
