// The desktop window's events on their own thread, against an extension
// played by the test: scripts until the extension connects, then its
// socket, never overtaking what went before, and scripts again once it is
// gone; its acknowledgements reach the hub. The test never runs the
// default main context (the GTK main thread's): only a script's evaluation
// is handed there.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "extension_peer.h"
#include "ipc/event_hub.h"
#include "platform/window_events.h"
#include "wait_until.h"

namespace corvane::shell {
namespace {

using namespace std::chrono_literals;
using namespace test;
using corvane::test::wait_until;

// The GTK main thread as the test plays it: the scripts it was handed, and
// their evaluations, which end when the test says.
struct MainThread {
    std::mutex mu;
    std::vector<std::string> scripts;
    std::vector<std::function<void()>> running;

    WindowEvents::Evaluate evaluate() {
        return [this](std::string script, std::function<void()> done) {
            std::lock_guard lock(mu);
            scripts.push_back(std::move(script));
            running.push_back(std::move(done));
        };
    }
    std::vector<std::string> handed() {
        std::lock_guard lock(mu);
        return scripts;
    }
    void finish() {
        std::vector<std::function<void()>> done;
        {
            std::lock_guard lock(mu);
            done.swap(running);
        }
        for (auto& d : done) d();
    }
};

std::string script_of(const std::string& messages) {
    return "window.__corvaneDesktop.receive([" + messages + "]);";
}

// A window "main" of `hub` carried by `events`, listening to `names`.
std::unique_ptr<WindowEvents> open_window(EventHub& hub, MainThread& main,
                                          const std::vector<std::string>& names) {
    auto events = std::make_unique<WindowEvents>(
        hub, WindowEvents::Options{.label = "main",
                                   .evaluate = main.evaluate(),
                                   .ack = [&hub](std::string_view name, std::uint32_t bytes) {
                                       hub.acknowledge("main", name, bytes);
                                   }});
    hub.open_window_as("main", [e = events.get()] { e->wake(); });
    for (const auto& n : names) hub.listen("main", n);
    return events;
}

void close_window(EventHub& hub, MainThread& main, std::unique_ptr<WindowEvents>& events) {
    main.finish();
    hub.close_window("main");
    events.reset();
}

TEST(WindowEvents, ScriptsUntilTheExtensionConnectsThenItsSocketNeverOvertakingThenScriptsAgain) {
    EventHub hub;
    MainThread main;
    auto events = open_window(hub, main, {"e", "ssh-data:1"});
    const EventSocket& socket = *events->socket();

    hub.publish("e", "1");
    ASSERT_TRUE(wait_until([&] { return main.handed().size() == 1; }, 20s));
    EXPECT_EQ(main.handed()[0], script_of(R"({"event":"e","payload":1})"));

    Peer ext(socket, socket.key());
    ASSERT_TRUE(wait_until([&] { return socket.connected(); }, 20s));
    hub.publish("e", "2");
    // Behind the script still being evaluated, nothing goes on the socket.
    std::this_thread::sleep_for(50ms);
    ext.read_some();
    EXPECT_EQ(ext.got, "");
    main.finish();
    ASSERT_TRUE(wait_until(
        [&] {
            ext.read_some();
            return frames_of(ext.got).size() == 1;
        },
        20s));
    EXPECT_EQ(frames_of(ext.got), std::vector<std::string>{R"([{"event":"e","payload":2}])"});

    // Output at its budget is held back until the extension acknowledges it.
    const std::size_t budget = hub.limits().data_budget;
    hub.publish_data("ssh-data:1", std::vector<std::uint8_t>(budget, 7));
    EXPECT_FALSE(hub.has_room("ssh-data:1"));
    ASSERT_TRUE(wait_until(
        [&] {
            ext.read_some();
            return frames_of(ext.got).size() == 2;
        },
        20s));
    EXPECT_EQ(frames_of(ext.got)[1], "ssh-data:1:" + std::to_string(budget) + ":7");
    const std::string ack = frame(5, ack_body("ssh-data:1", static_cast<std::uint32_t>(budget)));
    ASSERT_EQ(::write(ext.fd, ack.data(), ack.size()), ssize_t(ack.size()));
    ASSERT_TRUE(wait_until([&] { return hub.has_room("ssh-data:1"); }, 20s));

    // The extension gone, what follows goes as scripts again.
    ::close(ext.fd);
    ext.fd = -1;
    hub.publish("e", "3");
    ASSERT_TRUE(wait_until([&] { return main.handed().size() == 2; }, 20s));
    EXPECT_EQ(main.handed()[1], script_of(R"({"event":"e","payload":3})"));
    EXPECT_FALSE(socket.connected());
    close_window(hub, main, events);
}

}  // namespace
}  // namespace corvane::shell
