/*
 * Tests the Dispatcher: commands are added with a name, a mode (synchronous or spawned), whether
 * they need managed AppState, and a body that reads arguments from a Call and answers through it.
 * dispatch_command returns whether the name is known; a known call's Responder then receives one
 * answer, an ok flag with text, possibly on another thread. Answers collects those replies under a
 * mutex so a test can block until enough have come. The tests cover argument reading and its error
 * texts, bytes payloads, the state check, unknown names, answering exactly once, spawned bodies
 * that wait without taking a worker, and dispatch order within a lane.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "app/app_state.h"
#include "ipc/dispatcher.h"
#include "ipc/runtime.h"
#include "records/records.h"
#include "wait_until.h"

namespace corvane::shell {

using namespace std::chrono_literals;

namespace {

// Collects the answers a call receives.
struct Answers {
    // Guards got, because spawned commands answer from runtime threads while the test thread
    // reads.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<bool, std::string>> got;

    // Each answer is stored and wakes every waiter, so wait sees the new count.
    Responder responder() {
        return Responder([this](bool ok, std::string text) {
            std::lock_guard lock(mu);
            got.emplace_back(ok, std::move(text));
            cv.notify_all();
        });
    }
    // Returns false when fewer than n answers arrived within the limit, so callers can EXPECT on
    // it.
    bool wait(std::size_t n, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, limit, [&] { return got.size() >= n; });
    }
    std::size_t count() {
        std::lock_guard lock(mu);
        return got.size();
    }
};

Invocation call(const std::string& name, Payload payload, Answers& answers) {
    return Invocation{name, std::move(payload), answers.responder(), {}};
}

// A command reading one argument of each kind, answering what it read.
void echo_body(Call& c) {
    // Reads one argument of each kind in this order; when any fails, read gives an empty result
    // and the err answer the tests expect comes from the reading code, so the body only returns.
    auto args =
        c.read(arg::Id64{"sessionId"}, arg::Text{"name"}, arg::OptText{"note"}, arg::Flag{"isDir"},
               arg::Count32{"mode"}, arg::OptCount32{"limit"}, arg::OptSize{"rsaBits"},
               arg::Bytes{"data"}, arg::Record<Snippet>{"snippet", read_snippet});
    if (!args) return;
    // The bindings follow the order of the descriptors passed to read.
    auto& [id, name, note, is_dir, mode, limit, bits, data, snippet] = *args;
    Json out = Json::object();
    out["sessionId"] = id;
    out["name"] = name;
    // Optional arguments left out are echoed as JSON null, which the expected texts rely on.
    out["note"] = note ? Json(*note) : Json();
    out["isDir"] = is_dir;
    out["mode"] = mode;
    out["limit"] = limit ? Json(*limit) : Json();
    out["rsaBits"] = bits ? Json(*bits) : Json();
    out["data"] = data;
    out["snippet"] = to_json(snippet);
    c.ok(out);
}

// Passing false leaves AppState unmanaged, which the missing-state test needs.
Dispatcher make_dispatcher(bool with_state) {
    Dispatcher d;
    d.add({"echo", CommandMode::Synchronous, TakesState::Yes, echo_body});
    d.add({"echo_spawned", CommandMode::Spawned, TakesState::Yes, echo_body});
    // Reads no arguments, so any payload reaches its answer.
    d.add({"constant", CommandMode::Synchronous, TakesState::No, [](Call& c) { c.ok(false); }});
    d.add({"throws", CommandMode::Synchronous, TakesState::No,
           [](Call&) { throw std::runtime_error("boom"); }});
    d.add({"silent", CommandMode::Spawned, TakesState::No, [](Call&) {}});
    // Answers three times; only the first may reach the caller.
    d.add({"fails_twice", CommandMode::Synchronous, TakesState::No, [](Call& c) {
               c.fail("first");
               c.fail("second");
               c.ok(true);
           }});
    if (with_state) d.manage(std::make_shared<AppState>());
    return d;
}

// Leaves out the optional note, limit and rsaBits, gives an empty name, and adds "extra", a key no
// command reads, to show unknown keys are ignored.
nlohmann::json good_args() {
    return nlohmann::json::parse(R"({"sessionId":7,"name":"","isDir":true,"mode":420,
        "data":[0,255],"snippet":{"id":"s","name":"n","command":"ls"},"extra":1})");
}

// Requires that the name is known, waits up to 5 s for the answer and returns it with an "ok " or
// "err " prefix; it also checks only one answer has arrived.
std::string answer_of(Dispatcher& d, const std::string& name, Payload payload) {
    Answers a;
    EXPECT_TRUE(d.dispatch_command(call(name, std::move(payload), a)));
    EXPECT_TRUE(a.wait(1));
    std::lock_guard lock(a.mu);
    EXPECT_EQ(a.got.size(), 1u);
    return (a.got[0].first ? "ok " : "err ") + a.got[0].second;
}

}  // namespace

TEST(Dispatcher, ReadsArgumentsWithTheirTexts) {
    auto d = make_dispatcher(true);
    const std::string prefix = "err \"invalid args `";
    // Passing a discarded value removes the key; anything else replaces it.
    auto with = [](const char* key, nlohmann::json value) {
        auto args = good_args();
        if (value.is_discarded()) {
            args.erase(key);
        } else {
            args[key] = value;
        }
        return args;
    };
    const nlohmann::json absent = nlohmann::json(nlohmann::json::value_t::discarded);
    // Error texts quote the inner message as a JSON string, hence the escaped quotes around string
    // values such as \"5\".
    const struct {
        nlohmann::json args;
        std::string expected;
    } cases[] = {
        {good_args(),
         R"(ok {"sessionId":7,"name":"","note":null,"isDir":true,"mode":420,"limit":null,"rsaBits":null,"data":[0,255],"snippet":{"id":"s","name":"n","command":"ls"}})"},
        {with("sessionId", absent),
         prefix + "sessionId` for command `echo`: command echo missing required key sessionId\""},
        {with("sessionId", -1),
         prefix + "sessionId` for command `echo`: invalid value: integer `-1`, expected u64\""},
        {with("sessionId", 5.0),
         prefix +
             "sessionId` for command `echo`: invalid type: floating point `5.0`, expected u64\""},
        {with("sessionId", nlohmann::json::parse("5e0")),
         prefix +
             "sessionId` for command `echo`: invalid type: floating point `5.0`, expected u64\""},
        {with("sessionId", "5"),
         prefix + "sessionId` for command `echo`: invalid type: string \\\"5\\\", expected u64\""},
        {with("name", nullptr),
         prefix + "name` for command `echo`: invalid type: null, expected a string\""},
        {with("note", 3),
         prefix + "note` for command `echo`: invalid type: integer `3`, expected a string\""},
        {with("isDir", "true"),
         prefix +
             "isDir` for command `echo`: invalid type: string \\\"true\\\", expected a boolean\""},
        {with("mode", 4294967296ull),
         prefix + "mode` for command `echo`: invalid value: integer `4294967296`, expected u32\""},
        {with("limit", -2),
         prefix + "limit` for command `echo`: invalid value: integer `-2`, expected u32\""},
        {with("rsaBits", 2048.5),
         prefix +
             "rsaBits` for command `echo`: invalid type: floating point `2048.5`, expected u64\""},
        {with("data", nlohmann::json::parse("[1,256]")),
         prefix + "data` for command `echo`: invalid value: integer `256`, expected u8\""},
        {with("data", nlohmann::json::parse("[1.5]")),
         prefix + "data` for command `echo`: invalid type: floating point `1.5`, expected u8\""},
        {with("data", "AAE="),
         prefix +
             "data` for command `echo`: invalid type: string \\\"AAE=\\\", expected a sequence\""},
        {with("snippet", nlohmann::json::parse(R"({"id":"s","name":"n"})")),
         prefix + "snippet` for command `echo`: missing field `command`\""},
        {with("snippet", nullptr),
         prefix + "snippet` for command `echo`: invalid type: null, expected struct Snippet\""},
        // Only the first bad argument in table order is named.
        {[&] {
             // Both isDir and mode are wrong, but isDir is read first, so only it is named.
             auto a = with("mode", -1);
             a["isDir"] = 1;
             return a;
         }(),
         prefix + "isDir` for command `echo`: invalid type: integer `1`, expected a boolean\""},
        // Keys match exactly: the snake_case form counts as absent.
        {[&] {
             auto a = with("sessionId", absent);
             a["session_id"] = 7;
             return a;
         }(),
         prefix + "sessionId` for command `echo`: command echo missing required key sessionId\""},
        // Values built in code from signed integers read like parsed ones.
        {[&] {
             auto a = good_args();
             // Signed integers built in code must read like the unsigned ones a parse produces.
             a["sessionId"] = std::int64_t{7};
             a["mode"] = 420;
             a["data"] = nlohmann::json::array({std::int64_t{0}, 255});
             return a;
         }(),
         R"(ok {"sessionId":7,"name":"","note":null,"isDir":true,"mode":420,"limit":null,"rsaBits":null,"data":[0,255],"snippet":{"id":"s","name":"n","command":"ls"}})"},
        // A payload that is not an object has no keys.
        {nlohmann::json::array({7}),
         prefix + "sessionId` for command `echo`: command echo missing required key sessionId\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(answer_of(d, "echo", c.args), c.expected) << c.args.dump();
        // The spawned twin reads the same way and names itself.
        std::string spawned = c.expected;
        // Renames both forms of the command name in the expected text; neither replacement
        // contains its search text, so the search from the start ends.
        for (const std::string from : {"`echo`", "command echo "}) {
            const std::string to = from == "`echo`" ? "`echo_spawned`" : "command echo_spawned ";
            for (auto at = spawned.find(from); at != std::string::npos; at = spawned.find(from))
                spawned.replace(at, from.size(), to);
        }
        EXPECT_EQ(answer_of(d, "echo_spawned", c.args), spawned) << c.args.dump();
    }
}

// A bytes payload fails at the first argument read; a command that reads nothing accepts bytes,
// and also a JSON text that is not an object.
TEST(Dispatcher, RawBytesPayloadIsRefusedForArguments) {
    auto d = make_dispatcher(true);
    EXPECT_EQ(answer_of(d, "echo", RawBytes{{1, 2, 3}}),
              "err \"invalid args `sessionId` for command `echo`: command echo expected a value "
              "for key sessionId but the IPC call used a bytes payload\"");
    // A command that reads nothing accepts any payload.
    EXPECT_EQ(answer_of(d, "constant", RawBytes{{1}}), "ok false");
    EXPECT_EQ(answer_of(d, "constant", nlohmann::json("x")), "ok false");
}

// A command that needs state fails on the state check first, whatever the payload; constant needs
// no state and still answers.
TEST(Dispatcher, MissingStateIsReportedBeforeArguments) {
    auto d = make_dispatcher(false);
    const std::string text =
        "err \"state not managed for field `state` on command `echo`. You must call "
        "`.manage()` before using this command\"";
    EXPECT_EQ(answer_of(d, "echo", nlohmann::json::object()), text);
    EXPECT_EQ(answer_of(d, "echo", RawBytes{}), text);
    EXPECT_EQ(answer_of(d, "constant", nlohmann::json::object()), "ok false");
}

// Unknown names are matched exactly, so case and spaces matter, and dispatch returns false with no
// answer sent.
TEST(Dispatcher, UnknownNamesAreNotHandled) {
    auto d = make_dispatcher(true);
    for (const char* name : {"nope", "Echo", "echo ", " echo", "ech", ""}) {
        Answers a;
        EXPECT_FALSE(d.dispatch_command(call(name, nlohmann::json::object(), a))) << name;
        EXPECT_EQ(a.count(), 0u) << name;
    }
    // The name is kept as given, so its trailing space shows as two spaces.
    EXPECT_EQ(not_found_text("Echo "), "Command Echo  not found");
    // A page's name never makes the answer grow: 200 characters at most.
    const std::string long_name = std::string(199, 'x') + "\xC3\xA9" + std::string(5000, 'y');
    // 199 x plus é is 200 characters but 201 bytes; keeping é whole shows the cut counts
    // characters and never splits one.
    EXPECT_EQ(not_found_text(long_name), "Command " + std::string(199, 'x') + "\xC3\xA9 not found");
}

// A thrown exception becomes "command failed:" plus its message, later answers after the first are
// dropped, and a body that ends silently gets an err.
TEST(Dispatcher, EveryCallIsAnsweredExactlyOnce) {
    auto d = make_dispatcher(true);
    EXPECT_EQ(answer_of(d, "throws", nlohmann::json::object()), "err \"command failed: boom\"");
    EXPECT_EQ(answer_of(d, "fails_twice", nlohmann::json::object()), "err \"first\"");
    EXPECT_EQ(answer_of(d, "silent", nlohmann::json::object()),
              "err \"command ended without an answer\"");
}

// Timers that wait until the test opens them.
struct Gate {
    // Guards timers, which bodies add from runtime threads while the test counts and opens them.
    std::mutex mu;
    std::vector<std::shared_ptr<boost::asio::steady_timer>> timers;

    // A timer due at the maximum time point never fires by itself; cancelling it runs the handler,
    // which calls then whatever the error code. The capture and the vector both keep it alive.
    void wait(std::function<void()> then) {
        auto timer = std::make_shared<boost::asio::steady_timer>(
            runtime(), boost::asio::steady_timer::time_point::max());
        timer->async_wait([timer, then = std::move(then)](auto) { then(); });
        std::lock_guard lock(mu);
        timers.push_back(std::move(timer));
    }
    std::size_t waiting() {
        std::lock_guard lock(mu);
        return timers.size();
    }
    // Posts each cancel onto the runtime, so the timers are touched only on its threads.
    void open() {
        std::lock_guard lock(mu);
        for (auto& t : timers) boost::asio::post(runtime(), [t] { t->cancel(); });
    }
};

// Starts four more waiting bodies than there are workers; if a waiting body kept its worker, quick
// could not run.
TEST(Dispatcher, WaitingSpawnedBodiesDoNotHoldWorkers) {
    Dispatcher d;
    // Waits without holding a worker until the gate opens, then answers.
    auto gate = std::make_shared<Gate>();
    d.add({"wait", CommandMode::Spawned, TakesState::No, [gate](Call& c) {
               // Taking the responder stops the dispatcher from answering when the body returns,
               // so no early err arrives; the timer handler answers later.
               gate->wait([r = std::make_shared<Responder>(c.take_responder())] { r->ok(true); });
           }});
    d.add({"quick", CommandMode::Spawned, TakesState::No, [](Call& c) { c.ok(1); }});
    Answers waiting;
    const unsigned n = runtime_workers() + 4;
    for (unsigned i = 0; i < n; ++i)
        ASSERT_TRUE(d.dispatch_command(call("wait", nlohmann::json::object(), waiting)));
    Answers quick;
    ASSERT_TRUE(d.dispatch_command(call("quick", nlohmann::json::object(), quick)));
    ASSERT_TRUE(quick.wait(1, 10s));
    EXPECT_EQ(waiting.count(), 0u);
    // Opens the gate only after all n timers are armed, so none is added after the cancels.
    ASSERT_TRUE(corvane::test::wait_until([&] { return gate->waiting() == n; }, 10s));
    gate->open();
    EXPECT_TRUE(waiting.wait(n, 10s));
}

// Commands sharing a lane must run in dispatch order even when spawned: 2000 calls, every third to
// "second", must be seen exactly as 0 to 1999.
TEST(Dispatcher, CommandsOfALaneRunInDispatchOrder) {
    Dispatcher d;
    std::mutex mu;
    std::vector<int> seen;
    auto record = [&](Call& c) {
        // The payload is always a JSON object here, so get on the variant does not fail.
        const int n = std::get<nlohmann::json>(c.payload()).at("n").get<int>();
        {
            std::lock_guard lock(mu);
            seen.push_back(n);
        }
        c.ok(n);
    };
    // Two commands share one lane, as a session's input and resizes do.
    auto lane = make_command_lane();
    d.add({"first", CommandMode::Spawned, TakesState::No, record, lane});
    d.add({"second", CommandMode::Spawned, TakesState::No, record, lane});
    Answers answers;
    constexpr int kCalls = 2000;
    for (int n = 0; n < kCalls; ++n) {
        ASSERT_TRUE(d.dispatch_command(
            call(n % 3 == 0 ? "second" : "first", nlohmann::json{{"n", n}}, answers)));
    }
    ASSERT_TRUE(answers.wait(kCalls, 20s));
    std::lock_guard lock(mu);
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kCalls));
    for (int n = 0; n < kCalls; ++n) ASSERT_EQ(seen[n], n);
}

}  // namespace corvane::shell
