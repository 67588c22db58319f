/*
 * Starts `corvane --serve` as a child process with a temporary XDG_DATA_HOME and reads its first
 * stdout line to learn the port and token. It then connects a WebSocket bridge page to the
 * process. Page::call sends a numbered command and expects its answer as the very next message,
 * and next() splits batched frames into single messages.
 */
#include "serve_client.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace corvane::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using nlohmann::json;

ServeProcess::ServeProcess(const std::string& binary, bool test_mode) {
    // mkdtemp replaces the X's in place; the destructor removes the directory.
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
        // Without test mode, the null pointer ends execl's argument list right after --serve.
        const char* mode = test_mode ? "--test-mode" : nullptr;
        ::execl(binary.c_str(), binary.c_str(), "--serve", mode, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // Blocks until the child prints a newline or closes its stdout. A child that fails to exec
    // exits 127 and leaves the line empty, so ready() stays false.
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
    std::filesystem::remove_all(data_home_, ec);
}

// Sends SIGTERM and reaps the child, returning waitpid's raw status.
int ServeProcess::stop() {
    stopped_ = true;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    return status;
}

void set_receive_timeout(tcp::socket& s) {
    timeval tv{10, 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

Page::Page(const ServeProcess& p)
    : Page(p, {p.host(), "/__bridge?token=" + p.token(), p.origin()}) {}

Page::Page(const ServeProcess& p, const Handshake& h) : ws_(io_) {
    // A failed connect throws here; a failed handshake is kept in error_, which connected()
    // reports.
    ws_.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), p.port()));
    set_receive_timeout(ws_.next_layer());
    ws_.set_option(
        websocket::stream_base::decorator([origin = h.origin](websocket::request_type& req) {
            // An empty origin sends no Origin header, for handshakes that are tested without one.
            if (!origin.empty()) req.set(http::field::origin, origin);
        }));
    ws_.handshake(response_, h.host, h.target, error_);
}

json Page::next() {
    while (queue_.empty()) {
        beast::flat_buffer buf;
        ws_.read(buf);
        auto frame = json::parse(beast::buffers_to_string(buf.data()));
        // A frame holding an array is a batch, and its elements are queued in order.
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

void Page::send(const json& m) {
    ws_.write(net::buffer(m.dump()));
}

json Page::call(const std::string& cmd, json args) {
    const int id = next_id_++;
    send({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    json answer = next();
    EXPECT_EQ(answer.value("id", -1), id) << answer.dump();
    return answer;
}

void Page::close() {
    ws_.close(websocket::close_code::normal);
}

}  // namespace corvane::testing
