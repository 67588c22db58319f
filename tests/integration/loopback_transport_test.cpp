// The browser transport as the end-to-end tests meet it: `corvane --serve`
// run as its own process, driven by a scripted WebSocket client.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#ifdef CORVANE_BINARY

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using nlohmann::json;

namespace {

// `corvane --serve` with a fresh data directory, stopped with SIGTERM.
class ServeProcess {
  public:
    explicit ServeProcess(bool test_mode) {
        char tmpl[] = "/tmp/corvane-serve-XXXXXX";
        data_home_ = ::mkdtemp(tmpl);
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
            const char* mode = test_mode ? "--test-mode" : nullptr;
            ::execl(CORVANE_BINARY, CORVANE_BINARY, "--serve", mode, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        first_line_ = line;
        const std::string prefix = "corvane serving http://127.0.0.1:";
        if (!line.starts_with(prefix)) return;
        const auto slash = line.find("/#token=");
        port_ = static_cast<std::uint16_t>(
            std::stoi(line.substr(prefix.size(), slash - prefix.size())));
        token_ = line.substr(slash + 8);
    }
    ~ServeProcess() {
        if (pid_ > 0 && !stopped_) stop();
        std::error_code ec;
        std::filesystem::remove_all(data_home_, ec);
    }
    // SIGTERM; gives the exit status.
    int stop() {
        stopped_ = true;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        return status;
    }
    bool ready() const { return port_ != 0; }
    const std::string& first_line() const { return first_line_; }
    std::uint16_t port() const { return port_; }
    const std::string& token() const { return token_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string origin() const { return "http://" + host(); }

  private:
    std::string data_home_;
    pid_t pid_ = -1;
    bool stopped_ = false;
    std::string first_line_;
    std::uint16_t port_ = 0;
    std::string token_;
};

void set_receive_timeout(tcp::socket& s) {
    timeval tv{10, 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

struct Handshake {
    std::string host, target, origin;
};

// One page's bridge connection.
class Page {
  public:
    Page(const ServeProcess& p) : Page(p, {p.host(), "/__bridge?token=" + p.token(), p.origin()}) {}
    Page(const ServeProcess& p, const Handshake& h) : ws_(io_) {
        ws_.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), p.port()));
        set_receive_timeout(ws_.next_layer());
        ws_.set_option(
            websocket::stream_base::decorator([origin = h.origin](websocket::request_type& req) {
                if (!origin.empty()) req.set(http::field::origin, origin);
            }));
        ws_.handshake(response_, h.host, h.target, error_);
    }
    bool connected() const { return !error_; }

    // The next app->page message (frames holding a batch are split).
    json next() {
        while (queue_.empty()) {
            beast::flat_buffer buf;
            ws_.read(buf);
            auto frame = json::parse(beast::buffers_to_string(buf.data()));
            if (frame.is_array()) {
                for (auto& m : frame) queue_.push_back(std::move(m));
            } else {
                queue_.push_back(std::move(frame));
            }
        }
        json m = std::move(queue_.front());
        queue_.pop_front();
        return m;
    }
    void send(const json& m) { ws_.write(net::buffer(m.dump())); }
    // Invokes a command; gives its answer, which must be the next message.
    json call(const std::string& cmd, json args = json::object()) {
        const int id = next_id_++;
        send({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
        json answer = next();
        EXPECT_EQ(answer.value("id", -1), id) << answer.dump();
        return answer;
    }
    void close() { ws_.close(websocket::close_code::normal); }

  private:
    net::io_context io_;
    websocket::stream<tcp::socket> ws_;
    websocket::response_type response_;
    beast::error_code error_;
    std::deque<json> queue_;
    int next_id_ = 1;
};

http::response<http::string_body> request(const ServeProcess& p,
                                          http::request<http::empty_body> req) {
    net::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), p.port()));
    set_receive_timeout(s);
    http::write(s, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res);
    return res;
}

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
    page.send("not an object");  // ignored
    EXPECT_EQ(page.call("platform_ios_on_mac", json::array()), (json{{"id", 4}, {"ok", false}}));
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
