/*
 * Tests the page bridge, which turns JSON text from a page into command calls, answers, event
 * subscriptions and acknowledgements. A Page bundles an event hub, a dispatcher with plugin
 * doubles and, optionally, the test commands, and a bridge host that runs main-thread work inline,
 * so each message is fully handled when handle_page_message returns. Answers go to the PageReply
 * callbacks: text always, and byte replies or streamed pieces only where the transport supplies
 * those callbacks. The tests cover message validation limits, byte encoding of names that are not
 * UTF-8, event delivery, read streaming, window budgets, and the app, dialog, clipboard and opener
 * doubles.
 */
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "files/file_read_result.h"
#include "ipc/bridge.h"
#include "ipc/dispatcher.h"
#include "ipc/event_hub.h"
#include "ipc/page_frames.h"
#include "ipc/plugins.h"
#include "ipc/read_answer.h"
#include "platform/test_commands.h"

using namespace corvane::shell;
using nlohmann::json;

namespace {

// A page of window "main" talking to a dispatcher with the test commands;
// the main thread's work runs inline.
struct Page {
    EventHub hub;
    Dispatcher dispatcher;
    TestPlugins doubles;
    // The posted work runs at once on the calling thread, so answers exist when a send returns.
    BridgeHost host{hub, dispatcher, [](std::move_only_function<void()> f) { f(); }};
    // Opens the page's window and keeps the label the hub assigned; every message and event batch
    // is addressed by it.
    std::string label = hub.open_window({});
    std::vector<std::string> replies;
    // Ids start at 1 and increase with each call(), so the first call in a fresh Page answers id
    // 1.
    int next_id = 1;

    explicit Page(bool test_mode = true) {
        // Always answers false, which gives each test one command known to succeed.
        dispatcher.add({"local_sandboxed", CommandMode::Synchronous, TakesState::No,
                        [](Call& c) { c.ok(false); }});
        // The identity triple is what the plugin:app queries answer, as
        // AppQueriesAnswerTheIdentity checks.
        register_plugin_commands(dispatcher, doubles, {"corvane", "com.corvane.app", "1.0.14"});
        if (test_mode) register_test_commands(dispatcher, hub, doubles);
    }
    Handled send_text(std::string_view text) {
        // Only the text callback is set, so this Page behaves like a transport with neither byte
        // replies nor streaming.
        return handle_page_message(host, label, text,
                                   {[this](std::string m) { replies.push_back(std::move(m)); }});
    }
    PageMessage send(const json& message) { return send_text(message.dump()).kind; }
    // Invokes a command and gives its answer message.
    std::string call(const std::string& cmd, json args = json::object()) {
        const auto before = replies.size();
        const int id = next_id++;
        EXPECT_EQ(send({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}), PageMessage::Call);
        return replies.size() == before + 1 ? replies.back() : "<no single answer>";
    }
    std::vector<std::string> events() {
        std::vector<std::string> out;
        // Drains every pending batch for this window until the hub hands back an empty one,
        // keeping the messages' JSON in order.
        for (auto b = hub.next_batch(label); !b.empty(); b = hub.next_batch(label))
            for (auto& m : b.messages) out.push_back(m->json);
        return out;
    }
};

// Names match exactly, so a different case is unknown. Window plugin commands are not registered,
// and a message with no "args" still calls the command.
TEST(Bridge, CallsAreAnsweredWithTheirId) {
    Page p;
    EXPECT_EQ(p.call("local_sandboxed"), R"({"id":1,"ok":false})");
    EXPECT_EQ(p.call("Local_sandboxed"), R"({"id":2,"err":"Command Local_sandboxed not found"})");
    EXPECT_EQ(p.call("plugin:window|set_title", {{"title", "x"}}),
              R"({"id":3,"err":"Command plugin:window|set_title not found"})");
    EXPECT_EQ(p.send({{"id", 4}, {"cmd", "local_sandboxed"}}), PageMessage::Call)
        << "args may be left out";
    EXPECT_EQ(p.replies.back(), R"({"id":4,"ok":false})");
}

// Builds depth levels of arrays around inner; nested(2, "x") gives "[[x]]".
std::string nested(int depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Every malformed message is answered "invalid message: ..." when its id
// can be read, and refused otherwise (the transport then drops the page);
// nothing else happens, and the next call is answered.
TEST(Bridge, MalformedMessagesAreAnsweredOrRefused) {
    const std::string deep_args =
        R"({"id":7,"cmd":"local_sandboxed","args":{"entry":)" + nested(70000) + "}}";
    const struct {
        std::string text;
        PageMessage kind;
        std::string reply;  // for Answered
        std::string error;
    } cases[] = {
        {deep_args, PageMessage::Answered, R"({"id":7,"err":"invalid message: nesting too deep"})",
         "invalid message: nesting too deep"},
        // The id may stand after the deep part.
        {R"({"args":)" + nested(200) + R"(,"cmd":"x","id":8})", PageMessage::Answered,
         R"({"id":8,"err":"invalid message: nesting too deep"})",
         "invalid message: nesting too deep"},
        {nested(70000), PageMessage::Refused, "", "invalid message: nesting too deep"},
        {std::string(64 << 10, '['), PageMessage::Refused, "", "invalid message: nesting too deep"},
        {R"({"id":3,"cmd":"local_sandboxed","args":{)", PageMessage::Answered,
         R"({"id":3,"err":"invalid message: not JSON"})", "invalid message: not JSON"},
        {"not json", PageMessage::Refused, "", "invalid message: not JSON"},
        {"", PageMessage::Refused, "", "invalid message: not JSON"},
        {"{\"id\":1,\"cmd\":\"local_sandboxed\"}\x01", PageMessage::Answered,
         R"({"id":1,"err":"invalid message: not JSON"})", "invalid message: not JSON"},
        {"{\"id\":2,\"cmd\":\"a\xFF\"}", PageMessage::Answered,
         R"({"id":2,"err":"invalid message: not JSON"})", "invalid message: not JSON"},
        {"[]", PageMessage::Refused, "", "invalid message: not an object"},
        {R"("x")", PageMessage::Refused, "", "invalid message: not an object"},
        {R"({"cmd":"local_sandboxed"})", PageMessage::Refused, "", "invalid message: no id"},
        {R"({"listen":1})", PageMessage::Refused, "", "invalid message: no id"},
        {R"({"id":{"n":1},"cmd":"local_sandboxed"})", PageMessage::Refused, "",
         "invalid message: no id"},
        {R"({"id":"1","cmd":"local_sandboxed"})", PageMessage::Answered,
         R"({"id":"1","err":"invalid message: id must be a number"})",
         "invalid message: id must be a number"},
        {R"({"id":1,"cmd":5})", PageMessage::Answered,
         R"({"id":1,"err":"invalid message: cmd must be a string"})",
         "invalid message: cmd must be a string"},
        {R"({"id":1})", PageMessage::Answered,
         R"({"id":1,"err":"invalid message: cmd must be a string"})",
         "invalid message: cmd must be a string"},
        {std::string(kMaxPageMessage + 1, ' '), PageMessage::Refused, "",
         "invalid message: message too large"},
    };
    Page p;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        const auto before = p.replies.size();
        const Handled h = p.send_text(c.text);
        EXPECT_EQ(h.kind, c.kind);
        EXPECT_EQ(h.error, c.error);
        if (c.kind == PageMessage::Answered) {
            ASSERT_EQ(p.replies.size(), before + 1);
            EXPECT_EQ(p.replies.back(), c.reply);
        } else {
            EXPECT_EQ(p.replies.size(), before);
        }
        // After every case, good or bad, the next call on the same page is answered normally.
        EXPECT_EQ(json::parse(p.call("local_sandboxed"))["ok"], false);
    }
}

// Nesting up to the strict reader's limit is read; one level more is not.
TEST(Bridge, MessagesNestUpToTheReadersLimit) {
    // at(depth) gives a message nested depth levels deep in total: at(128) has 126 array levels
    // inside the message and args objects.
    const auto at = [](int depth) {
        // The message object and "args" are two levels.
        return R"({"id":1,"cmd":"local_sandboxed","args":{"x":)" + nested(depth - 2) + "}}";
    };
    EXPECT_EQ(read_page_message(at(128)).fault, "");
    EXPECT_EQ(read_page_message(at(129)).fault, "nesting too deep");
    // Even when too deep, the id is still recovered for the answer.
    EXPECT_EQ(read_page_message(at(129)).id, json(1));
    // A repeated key keeps its last value, so id 5 becomes 6.
    const auto read = read_page_message(R"({"id":5,"id":6,"cmd":"c","args":{"a":[1,{"b":null}]}})");
    EXPECT_EQ(read.fault, "");
    EXPECT_EQ(read.value, json::parse(R"({"id":6,"cmd":"c","args":{"a":[1,{"b":null}]}})"));
}

// A byte that is not UTF-8 travels as a lone surrogate from U+DC80 to
// U+DCFF and is read back as the byte; any other lone surrogate is no JSON.
// Answers write such bytes the same way.
TEST(Bridge, NamesThatAreNotUtf8TravelAsLoneSurrogates) {
    const auto read = read_page_message(R"({"id":1,"cmd":"c","args":{"path":"/d/x\udcff.txt"}})");
    EXPECT_EQ(read.fault, "");
    EXPECT_EQ(read.value["args"]["path"], "/d/x\xff.txt");
    for (const char* lone : {R"(\ud800)", R"(\udc41)", R"(\udd00)"}) {
        SCOPED_TRACE(lone);
        const auto bad =
            read_page_message(std::string(R"({"id":2,"cmd":"c","args":{"p":")") + lone + "\"}}");
        EXPECT_EQ(bad.fault, "not JSON");
        EXPECT_EQ(bad.id, json(2));
    }

    Page p;
    p.dispatcher.add({"echo_path", CommandMode::Synchronous, TakesState::No, [](Call& c) {
                          if (auto args = c.read(arg::Path{"path"})) c.ok(std::get<0>(*args));
                      }});
    // Failing with the text puts it into "err", so the reply shows how it was decoded.
    p.dispatcher.add({"echo_text", CommandMode::Synchronous, TakesState::No, [](Call& c) {
                          if (auto args = c.read(arg::Text{"text"})) c.fail(std::get<0>(*args));
                      }});
    EXPECT_EQ(p.send_text(R"({"id":9,"cmd":"echo_path","args":{"path":"x\udcff\udc80"}})").kind,
              PageMessage::Call);
    EXPECT_EQ(p.replies.back(), R"({"id":9,"ok":"x\udcff\udc80"})");
    // A text that is not a path holds UTF-8 only.
    p.send_text(R"({"id":10,"cmd":"echo_text","args":{"text":"x\udcff"}})");
    EXPECT_EQ(
        p.replies.back(),
        R"({"id":10,"err":"invalid args `text` for command `echo_text`: invalid unicode code point"})");
    // A real U+FFFD is valid UTF-8 and is written as its raw three bytes, not escaped.
    p.send_text(R"({"id":11,"cmd":"echo_text","args":{"text":"x\ufffd"}})");
    EXPECT_EQ(p.replies.back(), "{\"id\":11,\"err\":\"x\xef\xbf\xbd\"}");
    // An unknown name is answered with its bytes as they came.
    p.send_text(R"({"id":12,"cmd":"n\udcff"})");
    EXPECT_EQ(p.replies.back(), R"({"id":12,"err":"Command n\udcff not found"})");
}

TEST(Bridge, UnknownNamesAreCutInTheAnswer) {
    Page p;
    const std::string name = std::string(300, 'n');
    // Names are cut to 200 bytes in the answer. With the 7-byte "plugin:" prefix that leaves 193
    // n's, and a plain 300-byte name keeps 200.
    EXPECT_EQ(json::parse(p.call(name))["err"], "Command " + std::string(200, 'n') + " not found");
    EXPECT_EQ(json::parse(p.call("plugin:" + name))["err"],
              "Command plugin:" + std::string(193, 'n') + " not found");
}

TEST(Bridge, EventsReachThePageOnlyWhileItListens) {
    Page p;
    // Emitting before any listen is answered but delivers nothing.
    EXPECT_EQ(p.call("test_emit", {{"event", "probe"}, {"payload", {{"n", 1}}}}),
              R"({"id":1,"ok":null})");
    EXPECT_TRUE(p.events().empty());
    EXPECT_EQ(p.send({{"listen", "probe"}}), PageMessage::Listen);
    p.call("test_emit", {{"event", "probe"}, {"payload", {{"n", 2}}}});
    // An event without a payload arrives with payload null.
    p.call("test_emit", {{"event", "probe"}});
    EXPECT_EQ(p.events(), (std::vector<std::string>{R"({"event":"probe","payload":{"n":2}})",
                                                    R"({"event":"probe","payload":null})"}));
    EXPECT_EQ(p.send({{"unlisten", "probe"}}), PageMessage::Unlisten);
    p.call("test_emit", {{"event", "probe"}, {"payload", 3}});
    EXPECT_TRUE(p.events().empty());
    // The call id is 5 because this Page's four earlier call()s used ids 1 to 4; listen and
    // unlisten messages take none.
    EXPECT_EQ(p.call("test_emit", {{"event", "bad name"}}),
              R"({"id":5,"err":"invalid event name"})");
}

// A read whose bytes are handed in bit by bit: where the transport streams,
// the stream opens before the bytes, which go in pieces of at most
// kStreamPiece, and the call's answer ends it; elsewhere the bytes gather
// into one answer. A failure after some bytes is the call's error alone.
TEST(Bridge, AReadsBytesStreamWhereTheTransportStreamsAndAFailureIsAnError) {
    // The adds give 1000, then kStreamPiece - 500, then the last 3 bytes. After the second add,
    // kStreamPiece + 500 bytes are in, enough for one whole piece with 500 left over, which is why
    // a failure at that point has sent exactly one piece.
    const std::size_t n = kStreamPiece + 503;
    std::vector<std::uint8_t> file(n);
    // Each byte depends on its position, so a lost, repeated or reordered piece changes the joined
    // result.
    for (std::size_t i = 0; i < n; ++i) file[i] = static_cast<std::uint8_t>(i * 7);
    enum class Kind { Streams, Bytes, Text };
    for (const Kind kind : {Kind::Streams, Kind::Bytes, Kind::Text}) {
        for (const bool fails : {false, true}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(kind) << (fails ? " failing" : ""));
            Page p;
            p.dispatcher.add({"read_probe", CommandMode::Synchronous, TakesState::No, [&](Call& c) {
                                  // The read answer owns the call's responder, and expect(n)
                                  // announces the total size before any bytes.
                                  ReadAnswer answer(c.take_responder());
                                  answer.expect(n);
                                  const std::span<const std::uint8_t> all(file);
                                  answer.add(all.first(1000));
                                  answer.add(all.subspan(1000, kStreamPiece - 500));
                                  // Failing returns before the last add and before finish, so the
                                  // leftover 500 bytes are never sent.
                                  if (fails) return answer.fail("io error: connection lost");
                                  answer.add(all.subspan(kStreamPiece + 500));
                                  answer.finish(true);
                              }});
            std::vector<std::vector<std::uint8_t>> pieces, gathered;
            PageReply reply{[&](std::string m) { p.replies.push_back(std::move(m)); }};
            // The Text kind sets neither bytes nor piece, standing for a transport that takes text
            // only.
            if (kind != Kind::Text) {
                reply.bytes = [&](std::string m, std::vector<std::uint8_t> bytes) {
                    p.replies.push_back(std::move(m));
                    gathered.push_back(std::move(bytes));
                };
            }
            std::uint32_t streamed = 0;
            if (kind == Kind::Streams) {
                reply.piece = [&](std::uint32_t stream, std::vector<std::uint8_t> piece) {
                    streamed = stream;
                    pieces.push_back(std::move(piece));
                };
            }
            const std::string call = R"({"id":9,"cmd":"read_probe"})";
            ASSERT_EQ(handle_page_message(p.host, p.label, call, reply).kind, PageMessage::Call);
            const std::string failed = R"({"id":9,"err":"io error: connection lost"})";
            if (kind == Kind::Streams) {
                ASSERT_EQ(p.replies.size(), 2u);
                // The stream's opening message carries the stream number the pieces used, the call
                // id and the announced size, and comes before the answer.
                EXPECT_EQ(p.replies[0], R"({"stream":)" + std::to_string(streamed) +
                                            R"(,"id":9,"size":)" + std::to_string(n) + "}");
                EXPECT_EQ(p.replies[1], fails ? failed : R"({"id":9,"ok":{"truncated":true}})");
                std::vector<std::uint8_t> joined;
                for (const auto& piece : pieces) {
                    EXPECT_LE(piece.size(), kStreamPiece);
                    joined.insert(joined.end(), piece.begin(), piece.end());
                }
                if (fails) {
                    EXPECT_EQ(pieces.size(), 1u) << "only whole pieces went before the failure";
                } else {
                    EXPECT_EQ(joined, file);
                }
                // When streaming, the bytes callback is never used, even on success.
                EXPECT_TRUE(gathered.empty());
            } else if (fails) {
                EXPECT_EQ(p.replies, (std::vector<std::string>{failed}));
                EXPECT_TRUE(gathered.empty());
            } else if (kind == Kind::Bytes) {
                EXPECT_EQ(p.replies,
                          (std::vector<std::string>{R"({"id":9,"ok":{"truncated":true}})"}));
                ASSERT_EQ(gathered.size(), 1u);
                EXPECT_EQ(gathered[0], file);
            } else {
                ASSERT_EQ(p.replies.size(), 1u);
                // Without a bytes callback the bytes go inside the JSON answer, built the same way
                // as file_read_result_json.
                EXPECT_EQ(p.replies[0], corvane::files::file_read_result_json(file, true)
                                                .insert(0, R"({"id":9,"ok":)") +
                                            "}");
            }
        }
    }
}

// A file read's answer goes to the transport's bytes reply as its message
// without the bytes, and the bytes as they are; a transport without one
// gets the answer's JSON text, the same value with `data` as numbers.
TEST(Bridge, AFileReadsBytesGoAsBytesWhereTheTransportTakesThem) {
    for (const bool takes_bytes : {true, false}) {
        SCOPED_TRACE(takes_bytes ? "bytes reply" : "text only");
        Page p;
        p.dispatcher.add({"read_probe", CommandMode::Synchronous, TakesState::No, [](Call& c) {
                              // Three bytes, 0, 'a' and 255, with truncated set.
                              c.take_responder().ok_read({{0, 'a', 255}, true});
                          }});
        std::vector<std::pair<std::string, std::vector<std::uint8_t>>> with_bytes;
        PageReply reply{[&](std::string m) { p.replies.push_back(std::move(m)); }};
        if (takes_bytes) {
            reply.bytes = [&](std::string m, std::vector<std::uint8_t> bytes) {
                with_bytes.emplace_back(std::move(m), std::move(bytes));
            };
        }
        const std::string call = R"({"id":9,"cmd":"read_probe"})";
        EXPECT_EQ(handle_page_message(p.host, p.label, call, reply).kind, PageMessage::Call);
        if (takes_bytes) {
            EXPECT_TRUE(p.replies.empty());
            ASSERT_EQ(with_bytes.size(), 1u);
            EXPECT_EQ(with_bytes[0].first, R"({"id":9,"ok":{"truncated":true}})");
            EXPECT_EQ(with_bytes[0].second, (std::vector<std::uint8_t>{0, 'a', 255}));
        } else {
            // In text, data is a JSON array of byte values, with 'a' as 97.
            EXPECT_EQ(p.replies, (std::vector<std::string>{
                                     R"({"id":9,"ok":{"data":[0,97,255],"truncated":true}})"}));
        }
        // Failures stay text either way.
        EXPECT_EQ(handle_page_message(p.host, p.label, R"({"id":10,"cmd":"no_such"})", reply).kind,
                  PageMessage::Call);
        EXPECT_EQ(p.replies.back(), R"({"id":10,"err":"Command no_such not found"})");
    }
}

TEST(Bridge, AcknowledgementsFreeTheWindowsBudget) {
    Page p;
    p.send({{"listen", "ssh-data:1"}});
    // Publishing exactly the window's data budget on a channel the page listens to leaves no room.
    // An acknowledgement of the same count restores it.
    const std::size_t budget = p.hub.limits().data_budget;
    p.hub.publish_data("ssh-data:1", std::vector<std::uint8_t>(budget, 'x'));
    EXPECT_FALSE(p.hub.has_room("ssh-data:1"));
    EXPECT_EQ(p.send({{"ack", "ssh-data:1"}, {"bytes", budget}}), PageMessage::Ack);
    EXPECT_TRUE(p.hub.has_room("ssh-data:1"));
    // Refused acknowledgements: bytes missing, negative, fractional or a string, or a channel name
    // that is not a string.
    for (json bad : {json{{"ack", "ssh-data:1"}}, json{{"ack", "ssh-data:1"}, {"bytes", -1}},
                     json{{"ack", "ssh-data:1"}, {"bytes", 1.5}},
                     json{{"ack", "ssh-data:1"}, {"bytes", "1"}}, json{{"ack", 1}, {"bytes", 1}}})
        EXPECT_EQ(p.send(bad), PageMessage::Refused) << bad.dump();
    EXPECT_TRUE(p.replies.empty()) << "acknowledgements are not answered";
}

// Without test mode, none of the four test commands is registered.
TEST(Bridge, TestCommandsExistOnlyInTestMode) {
    Page p(false);
    for (const char* cmd : {"test_emit", "test_dialog_answers", "test_clipboard", "test_opened"})
        EXPECT_EQ(json::parse(p.call(cmd))["err"], std::string("Command ") + cmd + " not found");
}

TEST(Bridge, PluginCommandsGoToTheDoubles) {
    Page p;
    const json open_one = {{"options", json::object()}};
    const json open_many = {
        {"options",
         {{"multiple", true}, {"filters", {{{"name", "Keys"}, {"extensions", {"pem"}}}}}}}};
    // The dialog double answers from this queue in order, one entry per open or save. null stands
    // for a cancelled dialog, and a multiple open wraps its entry in an array.
    EXPECT_EQ(json::parse(
                  p.call("test_dialog_answers", {{"answers", {"/a", nullptr, "/b", "/c"}}}))["ok"],
              nullptr);
    EXPECT_EQ(json::parse(p.call("plugin:dialog|open", open_one))["ok"], "/a");
    EXPECT_EQ(json::parse(p.call("plugin:dialog|open", open_one))["ok"], nullptr) << "cancelled";
    EXPECT_EQ(json::parse(p.call("plugin:dialog|open", open_many))["ok"], json::array({"/b"}));
    EXPECT_EQ(
        json::parse(p.call("plugin:dialog|save", {{"options", {{"defaultPath", "k.pem"}}}}))["ok"],
        "/c");
    // The queue was used up by the four calls above.
    EXPECT_EQ(json::parse(p.call("plugin:dialog|save", {{"options", json::object()}}))["ok"],
              nullptr)
        << "an empty queue answers cancelled";
    EXPECT_EQ(json::parse(p.call("plugin:dialog|open", json::object()))["err"],
              "invalid args `options` for command `plugin:dialog|open`: "
              "command plugin:dialog|open missing required key options");
    // A non-boolean "multiple" fails argument reading.
    EXPECT_TRUE(json::parse(p.call("plugin:dialog|open", {{"options", {{"multiple", "yes"}}}}))
                    .contains("err"));

    // The clipboard double starts empty. test_clipboard reads it without a text argument and sets
    // it with one.
    EXPECT_EQ(json::parse(p.call("test_clipboard"))["ok"], nullptr);
    p.call("plugin:clipboard-manager|write_text", {{"text", "copied"}});
    EXPECT_EQ(json::parse(p.call("test_clipboard"))["ok"], "copied");
    p.call("test_clipboard", {{"text", "pasted"}});
    EXPECT_EQ(json::parse(p.call("plugin:clipboard-manager|read_text"))["ok"], "pasted");

    EXPECT_EQ(
        json::parse(p.call("plugin:opener|open_url", {{"url", "https://example.org/x"}}))["ok"],
        nullptr);
    // The file URL is refused by opener_allows and, as test_opened shows next, is not recorded.
    EXPECT_EQ(json::parse(p.call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}))["err"],
              "url not allowed: file:///etc/passwd");
    p.call("plugin:opener|open_path", {{"path", "/tmp/x y"}});
    // Both open_url and open_path are recorded, in call order.
    EXPECT_EQ(json::parse(p.call("test_opened"))["ok"],
              json::array({"https://example.org/x", "/tmp/x y"}));
}

TEST(Bridge, AppQueriesAnswerTheIdentity) {
    Page p;
    EXPECT_EQ(p.call("plugin:app|name"), R"({"id":1,"ok":"corvane"})");
    EXPECT_EQ(p.call("plugin:app|identifier"), R"({"id":2,"ok":"com.corvane.app"})");
    EXPECT_EQ(p.call("plugin:app|version"), R"({"id":3,"ok":"1.0.14"})");
    // The app group grants queries only.
    EXPECT_EQ(p.call("plugin:app|app_hide"),
              R"({"id":4,"err":"Command plugin:app|app_hide not found"})");
}

TEST(Opener, AllowsOnlyWebMailAndPhoneAddresses) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://example.org", true},
        {"http://localhost:8080/a?b", true},
        {"HTTPS://EXAMPLE.ORG", true},
        {"mailto:a@b.c", true},
        {"tel:+123", true},
        {"http:example.org", false},
        {"https://", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"corvane://app/index.html", false},
        {"/usr/bin/xterm", false},
        {"", false},
        {":https://x", false},
        {"smb://host/share", false},
    };
    for (const auto& c : cases) EXPECT_EQ(opener_allows(c.url), c.allowed) << c.url;
}

}  // namespace
