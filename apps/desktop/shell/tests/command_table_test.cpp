#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/setup.h"
#include "command_fixture.h"
#include "commands/output_pump.h"
#include "commands/register_commands.h"
#include "commands/transfer_progress.h"
#include "forward/forward_manager.h"
#include "ipc/dispatcher.h"
#include "ipc/file_thread.h"
#include "ipc/plugins.h"
#include "json_type.h"
#include "trust/host_key_prompt.h"
#include "util/page_events.h"

using namespace corvane::shell;
using corvane::SessionOutput;
using corvane::test::CommandFixture;
using corvane::test::json_type;
using nlohmann::json;

namespace {

constexpr auto S = CommandMode::Synchronous;
constexpr auto Y = TakesState::Yes;
constexpr auto N = TakesState::No;

// One row of the command list: what the page may call, and how.
struct Row {
    std::string name;
    TakesState state;
    CommandMode mode;
    std::vector<std::pair<std::string, std::string>> args;  // name, type, in reading order
    bool built;
    // Synchronous commands marked "thread": "file" run on the file thread,
    // "thread": "records" on the record thread; spawned ones marked
    // "thread": "transport" on the thread that dispatches them.
    RunsOn runs_on;
};

// The one command list of the repository, shared with the page's typed API.
const std::vector<Row>& command_list() {
    static const std::vector<Row> rows = [] {
        std::ifstream in(CORVANE_COMMAND_LIST);
        const auto list = nlohmann::ordered_json::parse(in);
        std::vector<Row> out;
        for (const auto& c : list) {
            Row row{c.at("name"),
                    c.at("state").get<bool>() ? Y : N,
                    c.at("mode") == "sync" ? S : CommandMode::Spawned,
                    {},
                    c.value("built", true),
                    c.value("thread", "") == "file"        ? RunsOn::FileThread
                    : c.value("thread", "") == "records"   ? RunsOn::RecordThread
                    : c.value("thread", "") == "transport" ? RunsOn::Transport
                                                           : RunsOn::Caller};
            for (const auto& [key, type] : c.at("args").items()) row.args.emplace_back(key, type);
            out.push_back(std::move(row));
        }
        return out;
    }();
    return rows;
}

std::string state_missing(const std::string& name) {
    return "err \"state not managed for field `state` on command `" + name +
           "`. You must call `.manage()` before using this command\"";
}

// One call's answer and the thread that gave it.
struct CallAnswer {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::string> text;
    std::thread::id thread;
    bool from_file_thread = false;
    bool from_record_thread = false;

    Responder responder() {
        return Responder([this](bool ok, std::string json_text) {
            std::lock_guard lock(mu);
            text = (ok ? "ok " : "err ") + json_text;
            thread = std::this_thread::get_id();
            from_file_thread = on_file_thread();
            from_record_thread = on_record_thread();
            cv.notify_all();
        });
    }
    bool wait() {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return text.has_value(); });
    }
};

// The commands of the list: the application's, and the plugins' over
// their doubles.
void register_listed(Dispatcher& d) {
    static TestPlugins plugins;
    register_commands(d);
    register_plugin_commands(d, plugins, {"corvane", "com.corvane.app", "1"});
}

// Every row of the list says what the table can hold: one row per name
// ("name_2", or "plugin:NAME|COMMAND" for a plugin's), a mode of the two,
// the file or record thread only for a synchronous command and the
// transport's only for a spawned one, and argument types the argument
// readers know.
TEST(CommandTable, EveryRowIsOneCommandTheTableCanHold) {
    std::ifstream in(CORVANE_COMMAND_LIST);
    const auto list = nlohmann::ordered_json::parse(in);
    const std::set<std::string> types = {"string",         "bool",         "u32",         "u64",
                                         "bytes",          "HostEntry",    "ForwardRule", "Snippet",
                                         "ConnectRequest", "DialogOptions"};
    const std::regex name_rule("[a-z0-9_]+|plugin:[a-z-]+\\|[a-z_]+");
    std::set<std::string> names;
    for (const auto& c : list) {
        const std::string name = c.at("name");
        SCOPED_TRACE(name);
        EXPECT_TRUE(names.insert(name).second) << "listed twice";
        EXPECT_TRUE(std::regex_match(name, name_rule));
        const std::string mode = c.at("mode");
        EXPECT_TRUE(mode == "sync" || mode == "spawned") << mode;
        if (c.contains("thread")) {
            const std::string thread = c.at("thread");
            EXPECT_EQ(mode, thread == "transport" ? "spawned" : "sync") << thread;
            EXPECT_TRUE(thread == "file" || thread == "records" || thread == "transport") << thread;
        }
        EXPECT_TRUE(c.at("state").is_boolean());
        for (const auto& [key, type] : c.at("args").items()) {
            std::string base = type.get<std::string>();
            if (base.ends_with('?')) base.pop_back();
            EXPECT_TRUE(types.contains(base)) << key << ": " << type;
        }
    }
    EXPECT_EQ(names.size(), command_list().size());
}

TEST(CommandTable, EveryRegisteredCommandIsARowWithItsModeAndStateFlag) {
    Dispatcher d;
    register_listed(d);
    std::set<std::string> rows;
    std::size_t not_built = 0;
    for (const auto& row : command_list()) {
        rows.insert(row.name);
        const CommandEntry* entry = d.find(row.name);
        if (!row.built) {
            ++not_built;
            EXPECT_EQ(entry, nullptr) << row.name << " is registered: mark it built in the list";
            continue;
        }
        ASSERT_NE(entry, nullptr) << row.name;
        EXPECT_EQ(entry->mode, row.mode) << row.name;
        EXPECT_EQ(entry->takes_state, row.state) << row.name;
        EXPECT_EQ(entry->runs_on, row.runs_on) << row.name;
    }
    d.for_each([&](const CommandEntry& e) { EXPECT_TRUE(rows.contains(e.name)) << e.name; });
    EXPECT_EQ(d.size(), rows.size() - not_built);
}

// Without a registered state: a command that takes it answers the state
// text before reading anything, the others run. A synchronous command has
// answered on the calling thread when dispatch returns, and so has a
// spawned one of the transport's thread; another spawned one answers from
// a runtime worker.
TEST(CommandTable, EveryRegisteredCommandAnswersInItsMode) {
    Dispatcher d;
    register_listed(d);
    for (const auto& row : command_list()) {
        if (!d.find(row.name)) continue;
        SCOPED_TRACE(row.name);
        CallAnswer a;
        ASSERT_TRUE(d.dispatch_command(Invocation{row.name, json::object(), a.responder(), {}}));
        if (row.mode == S && row.runs_on != RunsOn::Caller) {
            ASSERT_TRUE(a.wait());
            EXPECT_NE(a.thread, std::this_thread::get_id());
            EXPECT_EQ(a.from_file_thread, row.runs_on == RunsOn::FileThread);
            EXPECT_EQ(a.from_record_thread, row.runs_on == RunsOn::RecordThread);
        } else if (row.mode == S || row.runs_on == RunsOn::Transport) {
            std::lock_guard lock(a.mu);
            ASSERT_TRUE(a.text) << "not answered inside the dispatch";
            EXPECT_EQ(a.thread, std::this_thread::get_id());
        } else {
            ASSERT_TRUE(a.wait());
            EXPECT_NE(a.thread, std::this_thread::get_id());
        }
        if (row.state == Y) {
            EXPECT_EQ(*a.text, state_missing(row.name));
        } else {
            EXPECT_NE(*a.text, state_missing(row.name));
        }
    }
}

// A value of the argument's type, and one of the wrong type, for the
// plain kinds; records are checked by their own readers.
std::optional<std::pair<json, json>> sample_of(const std::string& type) {
    const std::string base = type.ends_with("?") ? type.substr(0, type.size() - 1) : type;
    if (base == "string") return std::pair{json("x"), json(7)};
    if (base == "bool") return std::pair{json(true), json("x")};
    if (base == "u32" || base == "u64") return std::pair{json(1), json("x")};
    if (base == "bytes") return std::pair{json::array(), json("x")};
    return std::nullopt;
}

// Every built command reads the list's arguments under their names, in the
// list's order: with the ones before it well formed, an argument of the
// wrong type is the one reported.
TEST(CommandTable, EveryBuiltCommandReadsTheListedArgumentsInOrder) {
    CommandFixture f;
    for (const auto& row : command_list()) {
        if (!row.built) continue;
        json args = json::object();
        for (const auto& [key, type] : row.args) {
            const auto sample = sample_of(type);
            if (!sample) break;
            SCOPED_TRACE(row.name + " " + key);
            json call = args;
            call[key] = sample->second;
            CallAnswer a;
            ASSERT_TRUE(
                f.dispatcher.dispatch_command(Invocation{row.name, call, a.responder(), {}}));
            ASSERT_TRUE(a.wait());
            EXPECT_TRUE(a.text->starts_with("err \"invalid args `" + key + "` for command `" +
                                            row.name + "`"))
                << *a.text;
            args[key] = sample->first;
        }
    }
}

// The commands of the file thread answer from it, off the calling thread,
// one after another in dispatch order: a slow key generation first holds
// back the quick calls behind it, and the dispatch never waits for it.
TEST(CommandTable, FileThreadCommandsAnswerInDispatchOrder) {
    CommandFixture f;
    std::vector<std::pair<std::string, json>> calls;
    for (const auto& row : command_list()) {
        if (row.runs_on != RunsOn::FileThread) continue;
        json args = json::object();
        if (row.name == "keys_generate")
            args = {{"name", "slow"}, {"kind", "rsa"}, {"rsaBits", 3072}};
        if (row.name == "keys_import") args = {{"name", "n"}, {"path", "/nonexistent/key"}};
        if (row.name == "keys_export") args = {{"id", "nope"}, {"destPath", "/nonexistent/k"}};
        calls.emplace_back(row.name, std::move(args));
    }
    ASSERT_GE(calls.size(), 3u);
    std::rotate(calls.begin(),
                std::find_if(calls.begin(), calls.end(),
                             [](const auto& c) { return c.first == "keys_generate"; }),
                calls.end());
    for (int round = 0; round < 2; ++round)
        for (std::size_t i = 0, n = calls.size(); i < n; ++i)
            if (calls[i].first != "keys_generate") calls.push_back(calls[i]);

    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::size_t> order;
    bool all_from_file_thread = true;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        Responder r([&, i](bool, std::string) {
            std::lock_guard lock(mu);
            order.push_back(i);
            all_from_file_thread = all_from_file_thread && on_file_thread();
            cv.notify_all();
        });
        ASSERT_TRUE(f.dispatcher.dispatch_command(
            Invocation{calls[i].first, calls[i].second, std::move(r), {}}));
    }
    std::unique_lock lock(mu);
    EXPECT_TRUE(order.empty()) << "the dispatch waited for a file-thread command";
    ASSERT_TRUE(
        cv.wait_for(lock, std::chrono::seconds(120), [&] { return order.size() == calls.size(); }));
    std::vector<std::size_t> expected(calls.size());
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(all_from_file_thread);
}

// The record commands answer from the record thread, in dispatch order,
// also while the file thread is held by a long job.
TEST(CommandTable, RecordCommandsAnswerInOrderWhileTheFileThreadIsBusy) {
    CommandFixture f;
    std::vector<std::string> calls;
    for (const auto& row : command_list())
        if (row.runs_on == RunsOn::RecordThread) calls.push_back(row.name);
    ASSERT_GE(calls.size(), 8u);

    // The file thread held until the records have answered.
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    post_file_work([gate] {
        std::unique_lock lock(gate->mu);
        gate->cv.wait(lock, [&] { return gate->open; });
    });
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::size_t> order;
    bool all_from_record_thread = true;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        Responder r([&, i](bool, std::string) {
            std::lock_guard lock(mu);
            order.push_back(i);
            all_from_record_thread = all_from_record_thread && on_record_thread();
            cv.notify_all();
        });
        ASSERT_TRUE(
            f.dispatcher.dispatch_command(Invocation{calls[i], json::object(), std::move(r), {}}));
    }
    std::unique_lock lock(mu);
    const bool answered =
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return order.size() == calls.size(); });
    {
        std::lock_guard open(gate->mu);
        gate->open = true;
    }
    gate->cv.notify_all();
    ASSERT_TRUE(answered);
    std::vector<std::size_t> expected(calls.size());
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(all_from_record_thread);
}

TEST(CommandTable, NamesMatchByteForByte) {
    Dispatcher d;
    register_listed(d);
    for (const char* name : {"Keys_list", "keys_list ", " keys_list", "keys_lis", "keys_list_",
                             "KEYS_LIST", "local_sandboxed\n"}) {
        CallAnswer a;
        EXPECT_FALSE(d.dispatch_command(Invocation{name, json::object(), a.responder(), {}}))
            << name;
        EXPECT_FALSE(a.text) << name;
    }
}

// The events the back end sends, against the event list the page's typed
// subscriptions are checked against too: every listed pattern is one the
// back end writes, in the list's order, and a session's name is its pattern
// with the id in place. Plugin events come from the platform, not from here.
TEST(EventList, TheBackEndSendsEveryListedEventByItsListedName) {
    std::ifstream in(CORVANE_EVENT_LIST);
    const auto list = nlohmann::ordered_json::parse(in);
    std::vector<std::string> listed;
    for (const auto& e : list) {
        EXPECT_FALSE(e.at("payload").get<std::string>().empty()) << e.dump();
        if (e.value("from", "") != "plugin") listed.push_back(e.at("name"));
    }
    const std::vector<std::string> written(corvane::page_events::kPatterns.begin(),
                                           corvane::page_events::kPatterns.end());
    EXPECT_EQ(listed, written);

    namespace ev = corvane::page_events;
    const std::pair<std::string, std::string> names[] = {
        {ev::ssh_data(42), "ssh-data:{sessionId}"},
        {ev::ssh_event(42), "ssh-event:{sessionId}"},
        {ev::sftp_progress(42), "sftp-progress:{sessionId}"},
        {std::string(ev::kHostKeyPrompt), "host-key-prompt"},
        {std::string(ev::kForwardStatus), "forward-status"},
        {std::string(ev::kSyncPulled), "sync-pulled"},
    };
    for (const auto& [name, pattern] : names) {
        EXPECT_EQ(std::ranges::count(listed, pattern), 1) << pattern;
        std::string filled = pattern;
        if (auto at = filled.find("{sessionId}"); at != std::string::npos)
            filled.replace(at, std::string_view("{sessionId}").size(), "42");
        EXPECT_EQ(name, filled);
    }
}

// How one written payload disagrees with the listed fields ("key?" may be
// left out; "string | null" takes either), as readable lines.
std::vector<std::string> field_faults(const json& listed, const std::string& text) {
    std::vector<std::string> faults;
    const json payload = json::parse(text);
    const std::vector<json> objects =
        payload.is_array() ? payload.get<std::vector<json>>() : std::vector<json>{payload};
    if (objects.empty()) faults.push_back(text + ": no object to check");
    for (const auto& object : objects) {
        if (!object.is_object()) {
            faults.push_back(text + ": not an object");
            continue;
        }
        std::set<std::string> names;
        for (const auto& [key, type] : listed.items()) {
            const bool optional = key.ends_with('?');
            const std::string name = optional ? key.substr(0, key.size() - 1) : key;
            names.insert(name);
            if (!object.contains(name)) {
                if (!optional) faults.push_back(text + ": lacks " + name);
                continue;
            }
            const std::string found = json_type(object[name]);
            if (!(" | " + type.get<std::string>() + " | ").contains(" | " + found + " | "))
                faults.push_back(text + ": " + name + " is " + found + ", listed " +
                                 type.get<std::string>());
        }
        for (const auto& [key, value] : object.items())
            if (!names.contains(key)) faults.push_back(text + ": " + key + " is not listed");
    }
    return faults;
}

// The declared fields of each record of the record list, by its name.
std::map<std::string, json> record_fields() {
    std::ifstream in(CORVANE_RECORD_LIST);
    std::map<std::string, json> out;
    for (const auto& r : json::parse(in))
        if (r.contains("fields")) out[r.at("name")] = r.at("fields");
    return out;
}

// The payloads the back end writes, against the fields the record list
// declares for their types (which the page's types are generated from):
// every object payload is written, with those names and types and no
// others.
TEST(EventList, EachPayloadHasTheListedFieldsAndTypes) {
    const std::map<std::string, std::vector<std::string>> written = {
        {"sftp-progress:{sessionId}",
         {to_json_text({"upload", 32768, 65537, false, std::nullopt}),
          to_json_text({"relay", 0, 0, true, "io error: x"})}},
        {"host-key-prompt",
         {corvane::host_key_prompt_payload("id", {"h", 2222, "ssh-ed25519", "SHA256:x", true})
              .text}},
        {"forward-status", {corvane::forward_status_json({{"a", 1}, {"b", 65535}})}},
    };
    std::ifstream in(CORVANE_EVENT_LIST);
    const auto list = json::parse(in);
    const auto records = record_fields();
    std::set<std::string> checked;
    for (const auto& e : list) {
        std::string type = e.at("payload");
        if (type.ends_with("[]")) type.resize(type.size() - 2);
        if (!records.contains(type) || e.value("from", "") == "plugin") continue;
        const std::string name = e.at("name");
        SCOPED_TRACE(name);
        ASSERT_TRUE(written.contains(name)) << "no sample of the payload";
        checked.insert(name);
        for (const auto& text : written.at(name))
            EXPECT_EQ(field_faults(records.at(type), text), std::vector<std::string>{});
    }
    for (const auto& [name, texts] : written) EXPECT_TRUE(checked.contains(name)) << name;

    // A session event's payload is a string.
    for (const SessionOutput& item :
         {SessionOutput{SessionOutput::Eof{}}, SessionOutput{SessionOutput::Exit{3}},
          SessionOutput{SessionOutput::Closed{}}, SessionOutput{SessionOutput::Error{"x"}}})
        EXPECT_TRUE(json::parse(session_event_payload(item)).is_string());

    // The check itself sees a missing, an unlisted and a mistyped field.
    const json listed = {{"a", "string"}, {"b", "number | null"}, {"c?", "boolean"}};
    EXPECT_EQ(field_faults(listed, R"({"a":"x","b":null})"), std::vector<std::string>{});
    EXPECT_EQ(field_faults(listed, R"([{"a":"x","b":1,"c":true,"d":0}])"),
              std::vector<std::string>{R"([{"a":"x","b":1,"c":true,"d":0}]: d is not listed)"});
    EXPECT_EQ(field_faults(listed, R"({"a":1})"),
              (std::vector<std::string>{R"({"a":1}: a is number, listed string)",
                                        R"({"a":1}: lacks b)"}));
}

TEST(PlatformCommands, ConstantAnswers) {
    CommandFixture f;
    for (const char* name : {"local_sandboxed", "platform_ios_on_mac"}) {
        for (const char* payload : {"{}", R"({"x": 1})", "[]", "\"text\"", "null"})
            EXPECT_EQ(f.call(name, payload), "ok false") << name << " " << payload;
        CallAnswer a;
        f.dispatcher.dispatch_command(Invocation{name, RawBytes{{1, 2}}, a.responder(), {}});
        EXPECT_EQ(a.text, "ok false");
    }

    // Folder grants: nothing is granted here, whatever the file holds.
    EXPECT_EQ(f.call("local_grants_list", "{}"), "ok []");
    f.write("local_grants.json", R"([{"path": "/home/u", "bookmark": "b"}])");
    EXPECT_EQ(f.call("local_grants_list", "{}"), "ok []");
}

TEST(PlatformCommands, RefusedAfterTheirArgumentsAreRead) {
    CommandFixture f;
    struct Case {
        const char* name;
        const char* args;
        std::string answer;
    };
    const Case cases[] = {
        {"local_grants_add", R"({"path": 1})",
         "err \"invalid args `path` for command `local_grants_add`: invalid type: integer `1`, "
         "expected a string\""},
        {"local_grants_add", R"({"path": "/home"})",
         R"(err "folder grants are only supported on macOS")"},
    };
    for (const auto& c : cases) EXPECT_EQ(f.call(c.name, c.args), c.answer) << c.args;
    EXPECT_FALSE(f.exists("local_grants.json"));
}

}  // namespace
