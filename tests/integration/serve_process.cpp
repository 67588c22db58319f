/*
 * Drives a served corvane process for tests: it starts the process and parses its first line,
 * reads the child's memory, CPU time and open descriptors from /proc, and can lower its descriptor
 * limit. Page reads frames asynchronously under a time limit. It hands binary pieces and stream
 * messages to streams_ and replaces an ended stream's answer with one built from its pieces. It
 * keeps events apart from command answers, so a command can be started and answered separately.
 * Free functions make single HTTP requests to the same process, including a POST that fetches a
 * read's bytes.
 */
#include "serve_process.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>

#include "bridge_client.h"
#include "ipc/bridge.h"
#include "json/json_text.h"

namespace corvane::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using nlohmann::json;

#ifdef CORVANE_BINARY
ServeProcess::ServeProcess(bool test_mode) : ServeProcess(CORVANE_BINARY, test_mode) {}
#else
// Without a compiled-in binary the path is empty, so the child exits 127 at once and ready() stays
// false.
ServeProcess::ServeProcess(bool test_mode) : ServeProcess(std::string(), test_mode) {}
#endif

ServeProcess::ServeProcess(const std::string& binary, bool test_mode) {
    char tmpl[] = "/tmp/corvane-serve-XXXXXX";
    data_home_ = ::mkdtemp(tmpl);
    start(binary, test_mode);
}

// The destructor leaves this data home in place, so its data outlives the process; without
// CORVANE_BINARY nothing is started.
ServeProcess::ServeProcess(const std::filesystem::path& shared_data_home)
    : data_home_(shared_data_home.string()), owns_home_(false) {
#ifdef CORVANE_BINARY
    start(CORVANE_BINARY, true);
#endif
}

void ServeProcess::start(const std::string& binary, bool test_mode) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
        const char* mode = test_mode ? "--test-mode" : nullptr;
        // An empty binary skips exec, and the child exits 127.
        if (!binary.empty())
            ::execl(binary.c_str(), binary.c_str(), "--serve", mode, static_cast<char*>(nullptr));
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
    port_ =
        static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size(), slash - prefix.size())));
    token_ = line.substr(slash + 8);
}

ServeProcess::~ServeProcess() {
    if (pid_ > 0 && !stopped_) stop();
    std::error_code ec;
    if (owns_home_) std::filesystem::remove_all(data_home_, ec);
}

// A second call, or one after alive() has seen the exit, returns the status already stored without
// signalling again.
int ServeProcess::stop() {
    if (!stopped_) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, &status_, 0);
        stopped_ = true;
    }
    return status_;
}

bool ServeProcess::alive() const {
    if (stopped_ || pid_ <= 0) return false;
    // Reaps the child without blocking if it has exited, and stores its status so that stop() will
    // not signal or wait again.
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        stopped_ = true;
        return false;
    }
    return true;
}

std::filesystem::path ServeProcess::data_dir() const {
    return std::filesystem::path(data_home_) / "com.corvane.app";
}

long ServeProcess::peak_rss_kib() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

std::chrono::milliseconds ServeProcess::cpu_time() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name (which may hold spaces), counted from 3.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    // utime and stime are fields 14 and 15, in clock ticks. Example: 150 + 50 ticks at 100 ticks
    // per second gives 2000 ms.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return std::chrono::milliseconds((utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK));
}

std::size_t ServeProcess::open_fds() const {
    std::error_code ec;
    std::size_t n = 0;
    // Counts the entries of /proc/PID/fd. An error while opening or stepping ends the count, which
    // then gives what was counted so far, or 0 if the directory cannot be opened.
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

bool ServeProcess::set_fd_limit(unsigned long limit) const {
    // Sets both the soft and the hard RLIMIT_NOFILE of the running child.
    const rlimit r{limit, limit};
    return ::prlimit(pid_, RLIMIT_NOFILE, &r, nullptr) == 0;
}

Page::Page(const ServeProcess& p)
    : Page(p, {p.host(), "/__bridge?token=" + p.token(), p.origin()}) {}

Page::Page(const ServeProcess& p, const Handshake& h) : ws_(io_), app_(p) {
    // A failed connect is kept in error_ and the handshake is skipped, so connected() reports it.
    ws_.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), p.port()), error_);
    if (error_) return;
    ws_.set_option(
        websocket::stream_base::decorator([origin = h.origin](websocket::request_type& req) {
            if (!origin.empty()) req.set(http::field::origin, origin);
        }));
    // 0 lifts the message size limit, so large messages are read whole.
    ws_.read_message_max(0);
    ws_.handshake(response_, h.host, h.target, error_);
}

std::uint16_t Page::local_port() const {
    beast::error_code ec;
    return ws_.next_layer().local_endpoint(ec).port();
}

std::string Page::label() {
    // The next message's window field, or an empty string when it has none.
    return next().value("window", "");
}

beast::error_code Page::read_frame(beast::flat_buffer& buf) {
    // Asio's blocking reads ignore SO_RCVTIMEO: read asynchronously and give
    // up once the limit has passed.
    beast::error_code ec;
    bool done = false;
    ws_.async_read(buf, [&](beast::error_code e, std::size_t) {
        ec = e;
        done = true;
    });
    // restart is needed because an earlier run leaves the context stopped.
    io_.restart();
    io_.run_for(read_limit);
    // On a timeout the socket's operations are cancelled and the context is run to completion. The
    // aborted handler therefore fires before buf and the captured locals go out of scope.
    if (!done) {
        beast::error_code ignored;
        ws_.next_layer().cancel(ignored);
        io_.restart();
        io_.run();
        return net::error::timed_out;
    }
    return ec;
}

json Page::next() {
    while (queue_.empty()) {
        beast::flat_buffer buf;
        if (auto ec = read_frame(buf)) throw beast::system_error(ec);
        // Binary frames are stream pieces; each is counted but queues no message, so the loop
        // keeps reading.
        if (ws_.got_binary()) {
            const auto* bytes = static_cast<const std::uint8_t*>(buf.data().data());
            if (!streams_.piece({bytes, buf.size()}))
                throw std::runtime_error("a binary frame that is no piece of a stream");
            ++stream_pieces_;
            continue;
        }
        take_text(beast::buffers_to_string(buf.data()));
    }
    json m = std::move(queue_.front());
    queue_.pop_front();
    return m;
}

void Page::take_text(const std::string& text) {
    // Read as the page reads it: a name that is not UTF-8 comes as its bytes.
    auto read = shell::read_page_message(text);
    if (!read.fault.empty()) throw std::runtime_error("bad message: " + read.fault);
    auto frame = std::move(read.value);
    // A single message is wrapped in an array, so batches and single messages take one path.
    if (!frame.is_array()) frame = json::array({std::move(frame)});
    for (auto& m : frame) {
        // A stream-opening message is consumed and never queued. When it names a url and an id,
        // its bytes are fetched over HTTP at once and handed to the stream.
        if (streams_.open(m)) {
            if (m.contains("url") && m.contains("id"))
                streams_.fetched(
                    m.at("stream").get<std::uint32_t>(),
                    fetch_read_bytes(app_, m.at("url").get<std::string>(), app_.token()).bytes);
            continue;
        }
        // An answer with ok that ends a stream gets that stream's pieces. Listings go to
        // take_listing; any other answer is replaced by a bytes answer built from its own text and
        // the joined pieces.
        if (auto pieces = streams_.end(m); pieces && m.contains("ok")) {
            if (is_listing_answer(m)) {
                take_listing(m, *pieces);
            } else {
                const std::string message = m.dump();
                m = bytes_answer_json({message, joined(*pieces)});
            }
        }
        queue_.push_back(std::move(m));
    }
}

void Page::send(const json& m) {
    ws_.write(net::buffer(corvane::json::write_compact(m)));
}

bool Page::send_text(const std::string& text) {
    beast::error_code ec;
    ws_.text(true);
    ws_.write(net::buffer(text), ec);
    return !ec;
}

// Writes only a header claiming size bytes, leaving the payload to the caller. Example: size 300
// gives 0x81 0xff, then the eight length bytes 00 00 00 00 00 00 01 2c, then four zero mask bytes.
bool Page::send_frame_header(std::uint64_t size) {
    // FIN and text; masked, with a 64-bit length; a zero mask.
    std::string header = {'\x81', '\xff'};
    for (int shift = 56; shift >= 0; shift -= 8)
        header += static_cast<char>((size >> shift) & 0xff);
    header += std::string(4, '\0');
    beast::error_code ec;
    net::write(ws_.next_layer(), net::buffer(header), ec);
    return !ec;
}

// Sends without waiting; the returned id lets answer() pick out the reply later.
int Page::start(const std::string& cmd, json args) {
    const int id = next_id_++;
    send({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    return id;
}

json Page::answer(int id) {
    for (;;) {
        json m = next();
        // Events go to on_event when it is set and are otherwise dropped.
        if (m.contains("event")) {
            if (on_event) on_event(m);
            continue;
        }
        // Answers of calls started from `on_event` are not waited for.
        if (m.contains("id") && m["id"] != id && m["id"].is_number() && m["id"] > id) continue;
        // Any other message, including an answer with a lower id, fails the expectation and is
        // still returned.
        EXPECT_EQ(m.value("id", -1), id) << m.dump();
        return m;
    }
}

bool Page::has_pending() {
    beast::error_code ec;
    // Pending means queued messages or unread bytes on the socket; bytes of a partly received
    // frame also count.
    return !queue_.empty() || ws_.next_layer().available(ec) > 0;
}

json Page::call(const std::string& cmd, json args) {
    return answer(start(cmd, std::move(args)));
}

std::optional<unsigned> Page::close_code() {
    // Reads and discards frames until the server's close frame arrives, then gives its code; any
    // other error, or a timeout, gives nullopt.
    for (;;) {
        beast::flat_buffer buf;
        const auto ec = read_frame(buf);
        if (ec == websocket::error::closed) return ws_.reason().code;
        if (ec) return std::nullopt;
    }
}

void Page::close() {
    beast::error_code ec;
    ws_.close(websocket::close_code::normal, ec);
}

http::response<http::string_body> request(const ServeProcess& p,
                                          http::request<http::empty_body> req) {
    net::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), p.port()));
    const timeval tv{10, 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    http::write(s, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res);
    return res;
}

FetchedRead fetch_read_bytes(const ServeProcess& app, const std::string& url,
                             const std::string& token) {
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), app.port()));
    // The whole exchange is bounded to 60 s.
    stream.expires_after(std::chrono::seconds(60));
    const std::string host = "127.0.0.1:" + std::to_string(app.port());
    http::request<http::empty_body> req{http::verb::post, url + "?token=" + token, 11};
    req.set(http::field::host, host);
    req.set(http::field::origin, "http://" + host);
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::vector_body<std::uint8_t>> parser;
    // No body limit, so large reads come back whole.
    parser.body_limit(boost::none);
    beast::error_code ec;
    // Cut short when the read fails: what came so far.
    http::read(stream, buffer, parser, ec);
    // Only a non-OK status with a complete header throws. A response that is cut short comes back
    // with what arrived, marked incomplete.
    if (parser.get().result() != http::status::ok && parser.is_header_done())
        throw std::runtime_error("fetching a read's bytes: " +
                                 std::to_string(parser.get().result_int()));
    return {std::move(parser.get().body()), !ec && parser.is_done()};
}

}  // namespace corvane::testing
