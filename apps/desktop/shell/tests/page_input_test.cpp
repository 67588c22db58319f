// A session's input from the page: its frames and message form, the
// answers, the budget, and the calls that run on the transport's thread.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ipc/bridge.h"
#include "ipc/dispatcher.h"
#include "ipc/event_hub.h"
#include "ipc/page_input.h"
#include "util/base64.h"

using namespace corvane::shell;
using corvane::CoreError;
using corvane::Result;

namespace {

// A piece as the taker got it, and the way to say it was taken.
struct Taken {
    std::uint64_t id;
    std::string bytes;
    std::function<void(Result<void>)> done;
};

// A page of one window whose main thread runs nothing until told to, and
// whose input goes to a recording taker.
struct Page {
    EventHub hub;
    Dispatcher dispatcher;
    std::vector<std::move_only_function<void()>> on_main;
    std::vector<Taken> taken;
    BridgeHost host{
        hub, dispatcher,
        [this](std::move_only_function<void()> f) { on_main.push_back(std::move(f)); },
        std::make_shared<PageInput>(hub, [this](std::uint64_t id, std::vector<std::uint8_t> bytes,
                                                std::function<void(Result<void>)> done) {
            taken.push_back({id, {bytes.begin(), bytes.end()}, std::move(done)});
        })};
    std::string label = hub.open_window({});
    std::vector<std::string> replies;

    Handled frame(std::string_view bytes) {
        return handle_page_input(
            host, label, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    }
    Handled text(std::string_view message) {
        return handle_page_message(host, label, message,
                                   {[this](std::string m) { replies.push_back(std::move(m)); }});
    }
    // What the window's page has been sent, in order.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (auto b = hub.next_batch(label); !b.empty(); b = hub.next_batch(label))
            for (auto& m : b.messages) out.push_back(m->json);
        return out;
    }
};

std::string input_frame(std::uint64_t id, std::string_view bytes) {
    std::string out(1, '\1');
    for (int i = 0; i < 8; ++i) out += static_cast<char>((id >> (8 * i)) & 0xff);
    return out + std::string(bytes);
}

TEST(PageInput, FramesAndTheMessageFormHandTheirBytesOnInOrder) {
    Page p;
    const std::uint64_t big_id = (1ull << 40) + 7;
    EXPECT_EQ(p.frame(input_frame(3, "ls\r")).kind, PageMessage::Input);
    EXPECT_EQ(p.text(R"({"input":3,"base64":")" +
                     corvane::base64::encode(std::string("\0\xff", 2)) + R"("})")
                  .kind,
              PageMessage::Input);
    EXPECT_EQ(p.frame(input_frame(big_id, "x")).kind, PageMessage::Input);
    EXPECT_EQ(p.frame(input_frame(3, "")).kind, PageMessage::Input);
    ASSERT_EQ(p.taken.size(), 4u);
    EXPECT_EQ(p.taken[0].id, 3u);
    EXPECT_EQ(p.taken[0].bytes, "ls\r");
    EXPECT_EQ(p.taken[1].bytes, std::string("\0\xff", 2));
    EXPECT_EQ(p.taken[2].id, big_id);
    EXPECT_EQ(p.taken[3].bytes, "");
    EXPECT_TRUE(p.on_main.empty()) << "input never waits for the main thread";
}

TEST(PageInput, WhatIsNoInputIsRefusedAndGoesNowhere) {
    Page p;
    for (const std::string& bad :
         {std::string(), std::string("\1\0\0\0", 4), std::string(9, '\2'), std::string("\0", 1)})
        EXPECT_EQ(p.frame(bad).kind, PageMessage::Refused) << bad.size();
    for (const char* bad : {R"({"input":"3","base64":""})", R"({"input":-1,"base64":""})",
                            R"({"input":3})", R"({"input":3,"base64":"not base64!"})"}) {
        const Handled h = p.text(bad);
        EXPECT_EQ(h.kind, PageMessage::Refused) << bad;
        EXPECT_TRUE(h.error.starts_with("invalid message: ")) << h.error;
    }
    EXPECT_TRUE(p.taken.empty());
    EXPECT_TRUE(p.replies.empty());
}

// Each piece is answered once, in the window's queue: taken, or dropped with
// the reason; the page's budget is free again either way.
TEST(PageInput, EachPieceIsAnsweredTakenOrWithItsError) {
    Page p;
    p.frame(input_frame(5, "abc"));
    p.frame(input_frame(5, "de"));
    ASSERT_EQ(p.taken.size(), 2u);
    EXPECT_TRUE(p.sent().empty()) << "nothing is answered before the connection took it";
    p.taken[0].done({});
    p.taken[1].done(corvane::fail(CoreError::session_closed()));
    EXPECT_EQ(p.sent(),
              (std::vector<std::string>{R"({"input":5,"bytes":3})",
                                        R"({"input":5,"bytes":2,"err":"session is closed"})"}));
}

// A session's page may have a budget of bytes untaken; a piece over it is
// answered with an error at once and goes nowhere. Sessions and windows
// each have their own.
TEST(PageInput, APieceOverTheSessionsBudgetIsRefusedUntilRoomIsTaken) {
    Page p;
    const std::string most(kInputBudget - 1, 'x');
    p.frame(input_frame(1, most));
    p.frame(input_frame(1, "y"));
    p.frame(input_frame(1, "z"));
    p.frame(input_frame(2, "other session"));
    const std::string other = p.hub.open_window({});
    handle_page_input(p.host, other,
                      {reinterpret_cast<const std::uint8_t*>("\1\1\0\0\0\0\0\0\0w"), 10});
    ASSERT_EQ(p.taken.size(), 4u);
    EXPECT_EQ(p.taken[1].bytes, "y");
    EXPECT_EQ(p.taken[2].bytes, "other session");
    EXPECT_EQ(p.taken[3].bytes, "w");
    EXPECT_EQ(p.sent(),
              (std::vector<std::string>{R"({"input":1,"bytes":1,"err":"input over its budget"})"}));
    p.taken[1].done({});
    p.frame(input_frame(1, "z"));
    ASSERT_EQ(p.taken.size(), 5u);
    EXPECT_EQ(p.taken[4].bytes, "z");
}

// A command of the transport's thread runs inside the dispatch, before the
// main thread takes the calls that came before it; the others wait for it.
TEST(PageInput, CallsOfTheTransportsThreadDoNotWaitForTheMainThread) {
    Page p;
    const auto answer = [](const char* text) { return [text](Call& c) { c.ok(Json(text)); }; };
    p.dispatcher.add({"main_one", CommandMode::Synchronous, TakesState::No, answer("main")});
    p.dispatcher.add({"direct_one", CommandMode::Spawned, TakesState::No, answer("direct"), nullptr,
                      RunsOn::Transport});
    bool taken = false;
    EXPECT_EQ(handle_page_message(p.host, p.label, R"({"id":1,"cmd":"main_one"})",
                                  {[&p](std::string m) { p.replies.push_back(std::move(m)); }},
                                  [&] { taken = true; })
                  .kind,
              PageMessage::Call);
    EXPECT_FALSE(taken);
    EXPECT_EQ(handle_page_message(p.host, p.label, R"({"id":2,"cmd":"direct_one"})",
                                  {[&p](std::string m) { p.replies.push_back(std::move(m)); }},
                                  [&] { taken = true; })
                  .kind,
              PageMessage::Call);
    EXPECT_TRUE(taken) << "the transport reads on at once";
    EXPECT_EQ(p.replies, (std::vector<std::string>{R"({"id":2,"ok":"direct"})"}));
    for (auto& f : p.on_main) f();
    EXPECT_EQ(p.replies,
              (std::vector<std::string>{R"({"id":2,"ok":"direct"})", R"({"id":1,"ok":"main"})"}));
}

}  // namespace
