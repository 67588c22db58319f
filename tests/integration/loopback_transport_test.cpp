// The browser transport as the end-to-end tests meet it: `corvane --serve`
// run as its own process, driven by a scripted WebSocket client.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "serve_process.h"
#include "socket_probe.h"
#include "ssh_test_support.h"

#ifdef CORVANE_BINARY

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using nlohmann::json;

namespace {

using corvane::testing::Handshake;
using corvane::testing::Page;
using corvane::testing::request;
using corvane::testing::ServeProcess;

http::response<http::string_body> get(const ServeProcess& p, const std::string& target,
                                      const std::string& host) {
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, host);
    req.set(http::field::origin, "http://evil.example");
    return request(p, std::move(req));
}

// The status of a WebSocket upgrade request to the bridge.
unsigned upgrade_status(const ServeProcess& p, const Handshake& h) {
    http::request<http::empty_body> req{http::verb::get, h.target, 11};
    req.set(http::field::host, h.host);
    if (!h.origin.empty()) req.set(http::field::origin, h.origin);
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    req.set(http::field::sec_websocket_version, "13");
    return request(p, std::move(req)).result_int();
}

TEST(LoopbackTransport, PrintsOneLineWithAddressAndToken) {
    ServeProcess p(true);
    ASSERT_TRUE(p.ready()) << p.first_line();
    EXPECT_EQ(p.token().size(), 32u);
    EXPECT_EQ(p.token().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(p.stop(), 0) << "SIGTERM runs the exit clean-up and ends cleanly";
}

// Serving needs no window: the served process maps neither GTK nor WebKit,
// whose pages were most of its memory.
TEST(LoopbackTransport, ServesWithoutTheWindowsLibraries) {
    ServeProcess p(true);
    ASSERT_TRUE(p.ready()) << p.first_line();
    std::ifstream maps("/proc/" + std::to_string(p.pid()) + "/maps");
    std::set<std::string> found;
    for (std::string line; std::getline(maps, line);) {
        for (const char* name : {"libgtk-3", "libwebkit2gtk", "libjavascriptcoregtk"}) {
            if (line.find(name) != std::string::npos) found.insert(name);
        }
    }
    EXPECT_EQ(found, std::set<std::string>{});
}

TEST(LoopbackTransport, PageGetsItsLabelAndCommandsAreAnswered) {
    ServeProcess p(true);
    ASSERT_TRUE(p.ready()) << p.first_line();
    Page page(p);
    ASSERT_TRUE(page.connected());
    EXPECT_EQ(page.next(), (json{{"window", "main"}}));
    EXPECT_EQ(page.call("local_sandboxed"), (json{{"id", 1}, {"ok", false}}));
    EXPECT_EQ(page.call("local_Sandboxed"),
              (json{{"id", 2}, {"err", "Command local_Sandboxed not found"}}));
    EXPECT_EQ(page.call("test_opened"), (json{{"id", 3}, {"ok", json::array()}}));
    page.send({{"id", "x"}, {"cmd", "local_sandboxed"}});  // answered, and nothing else
    EXPECT_EQ(page.next(), (json{{"id", "x"}, {"err", "invalid message: id must be a number"}}));
    EXPECT_EQ(page.call("platform_ios_on_mac", json::array()), (json{{"id", 4}, {"ok", false}}));
    EXPECT_EQ(page.call("plugin:app|version"), (json{{"id", 5}, {"ok", "1.0.14"}}));
}

TEST(LoopbackTransport, EventsArriveOnlyWhileListened) {
    ServeProcess p(true);
    ASSERT_TRUE(p.ready()) << p.first_line();
    Page page(p);
    page.next();
    page.send({{"listen", "probe"}});
    // The event is emitted while the command runs, so it comes before the answer.
    page.send(
        {{"id", 1}, {"cmd", "test_emit"}, {"args", {{"event", "probe"}, {"payload", {{"n", 1}}}}}});
    EXPECT_EQ(page.next(), (json{{"event", "probe"}, {"payload", {{"n", 1}}}}));
    EXPECT_EQ(page.next(), (json{{"id", 1}, {"ok", nullptr}}));

    page.send({{"unlisten", "probe"}});
    page.send({{"id", 2}, {"cmd", "test_emit"}, {"args", {{"event", "probe"}, {"payload", 2}}}});
    // Answers and events share one ordered queue: the event would have
    // arrived before this answer.
    EXPECT_EQ(page.next(), (json{{"id", 2}, {"ok", nullptr}}));
}

TEST(LoopbackTransport, EveryPageIsAWindowOfItsOwn) {
    ServeProcess p(true);
    ASSERT_TRUE(p.ready()) << p.first_line();
    // A window exists once its label has arrived.
    Page first(p);
    const auto a = first.next()["window"].get<std::string>();
    Page second(p);
    const auto b = second.next()["window"].get<std::string>();
    EXPECT_EQ(a, "main");
    EXPECT_NE(a, b);
    // Events go to every window that listens, whoever caused them.
    second.send({{"listen", "shared"}});
    second.call("local_sandboxed");  // the listen has been handled
    first.call("test_emit", {{"event", "shared"}, {"payload", "x"}});
    EXPECT_EQ(second.next(), (json{{"event", "shared"}, {"payload", "x"}}));
    // A closed page frees its window.
    first.close();
    second.call("local_sandboxed");
    Page third(p);
    const auto c = third.next()["window"].get<std::string>();
    EXPECT_NE(c, b);
}

// Every socket the server accepts has TCP_NODELAY: a frame that follows
// another (an answer, then a terminal's echo) must not wait for the page's
// delayed acknowledgement. The bridge's socket is the one its upgrade came on.
TEST(LoopbackTransport, AcceptedSocketsSendSmallFramesAtOnce) {
    ServeProcess p(true);
    ASSERT_TRUE(p.ready()) << p.first_line();
    Page page(p);
    ASSERT_EQ(page.next(), (json{{"window", "main"}}));
    EXPECT_EQ(corvane::testing::no_delay_of(p.pid(), p.port(), page.local_port()),
              std::optional<bool>(true));
}

// A big folder's listing comes as a stream of binary pieces, which
// Chromium takes in one at a time, and read together they are the listing;
// the next answer is a text frame again.
TEST(LoopbackTransport, ABigListingComesInPieces) {
    corvane::testing::TempDir dir;
    std::set<std::string> names;
    for (int i = 0; i < 6000; ++i) {
        const std::string name = std::to_string(i) + " \"é名前\\" + std::string(150, 'n');
        std::ofstream(dir.path() / name).put('x');
        names.insert(name);
    }
    ServeProcess p(true);
    ASSERT_TRUE(p.ready()) << p.first_line();
    Page page(p);
    ASSERT_EQ(page.next(), (json{{"window", "main"}}));
    const json listed = page.call("local_list_dir", {{"path", dir.path().string()}});
    ASSERT_TRUE(listed.contains("ok")) << listed.dump().substr(0, 200);
    std::set<std::string> got;
    for (const auto& e : listed["ok"]) got.insert(e.at("name").get<std::string>());
    EXPECT_EQ(got, names);
    // About 1 MiB of names in pieces of 256 KiB.
    const auto pieces = page.stream_pieces();
    EXPECT_GE(pieces, 3u);
    EXPECT_EQ(page.call("local_sandboxed"), (json{{"id", 2}, {"ok", false}}));
    EXPECT_EQ(page.stream_pieces(), pieces);
}

TEST(LoopbackTransport, RefusesForeignOrUnauthenticatedBridgeConnections) {
    ServeProcess p(true);
    ASSERT_TRUE(p.ready()) << p.first_line();
    std::string wrong = p.token();
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    struct Case {
        const char* what;
        Handshake h;
    };
    const Case cases[] = {
        {"no token", {p.host(), "/__bridge", p.origin()}},
        {"empty token", {p.host(), "/__bridge?token=", p.origin()}},
        {"wrong token", {p.host(), "/__bridge?token=" + wrong, p.origin()}},
        {"token with a tail", {p.host(), "/__bridge?token=" + p.token() + "0", p.origin()}},
        {"foreign origin", {p.host(), "/__bridge?token=" + p.token(), "http://evil.example"}},
        {"origin on another port",
         {p.host(), "/__bridge?token=" + p.token(), "http://127.0.0.1:1"}},
        {"no origin", {p.host(), "/__bridge?token=" + p.token(), ""}},
        {"foreign host",
         {"evil.example:" + std::to_string(p.port()), "/__bridge?token=" + p.token(), p.origin()}},
        {"localhost by name",
         {"localhost:" + std::to_string(p.port()), "/__bridge?token=" + p.token(), p.origin()}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(upgrade_status(p, c.h), 403u) << c.what;
        EXPECT_FALSE(Page(p, c.h).connected()) << c.what;
    }

    // None of them took a window: the next real page is "main".
    Page page(p);
    EXPECT_EQ(page.next()["window"], "main");
    EXPECT_EQ(upgrade_status(p, {p.host(), "/__bridge?token=" + p.token(), p.origin()}), 101u);
}

TEST(LoopbackTransport, ServesTheEmbeddedPageWithoutCors) {
    ServeProcess p(false);
    ASSERT_TRUE(p.ready()) << p.first_line();
    auto index = get(p, "/", p.host());
    EXPECT_EQ(index.result_int(), 200u);
    EXPECT_EQ(index[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_NE(index.body().find("<title>corvane</title>"), std::string::npos);
    EXPECT_EQ(index.count(http::field::access_control_allow_origin), 0u);
    EXPECT_EQ(get(p, "/index.html?x=1", p.host()).body(), index.body());
    // The page's icon is the application's.
    const std::string link = R"(<link rel="icon" type="image/svg+xml" href=".)";
    const auto at = index.body().find(link);
    ASSERT_NE(at, std::string::npos) << index.body();
    const auto from = at + link.size();
    auto icon = get(p, index.body().substr(from, index.body().find('"', from) - from), p.host());
    EXPECT_EQ(icon.result_int(), 200u);
    EXPECT_EQ(icon[http::field::content_type], "image/svg+xml");
    EXPECT_TRUE(icon.body().starts_with("<svg ")) << icon.body();
    EXPECT_EQ(get(p, "/nothing.js", p.host()).result_int(), 404u);
    EXPECT_EQ(get(p, "/../../etc/passwd", p.host()).result_int(), 404u);
    EXPECT_EQ(get(p, "/", "evil.example").result_int(), 403u);

    // Without --test-mode the test commands do not exist.
    Page page(p);
    page.next();
    EXPECT_EQ(page.call("test_emit", {{"event", "x"}})["err"], "Command test_emit not found");
}

}  // namespace

#endif  // CORVANE_BINARY
