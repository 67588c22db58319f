#pragma once

// `corvane --serve` as its own process and a page's bridge connection to it,
// shared by the browser-transport and package suites.

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace corvane::testing {

// `BINARY --serve [--test-mode]` with a fresh data directory, stopped with
// SIGTERM.
class ServeProcess {
  public:
    ServeProcess(const std::string& binary, bool test_mode);
    ~ServeProcess();
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    // SIGTERM; gives the exit status.
    int stop();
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

// Gives a blocking read on `s` a 10 s limit.
void set_receive_timeout(boost::asio::ip::tcp::socket& s);

struct Handshake {
    std::string host, target, origin;
};

// One page's bridge connection.
class Page {
  public:
    explicit Page(const ServeProcess& p);
    Page(const ServeProcess& p, const Handshake& h);
    bool connected() const { return !error_; }

    // The next app->page message (frames holding a batch are split).
    nlohmann::json next();
    void send(const nlohmann::json& m);
    // Invokes a command; gives its answer, which must be the next message.
    nlohmann::json call(const std::string& cmd, nlohmann::json args = nlohmann::json::object());
    void close();

  private:
    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
    boost::beast::websocket::response_type response_;
    boost::beast::error_code error_;
    std::deque<nlohmann::json> queue_;
    int next_id_ = 1;
};

}  // namespace corvane::testing
