#pragma once

// The browser transport as the end-to-end tests meet it: `corvane --serve`
// run as its own process with a fresh data folder, and pages driving it
// over WebSockets, as scripted clients.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "read_streams.h"

namespace corvane::testing {

class ServeProcess {
  public:
    explicit ServeProcess(bool test_mode = true);
    // Another build of the program, an installed one for instance.
    ServeProcess(const std::string& binary, bool test_mode);
    // On a data home (XDG_DATA_HOME) the caller owns, which other processes
    // may share; it is left in place.
    explicit ServeProcess(const std::filesystem::path& shared_data_home);
    ~ServeProcess();
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    // SIGTERM; gives the exit status.
    int stop();
    bool ready() const { return port_ != 0; }
    // Still running (not exited, not killed by a signal).
    bool alive() const;
    const std::string& first_line() const { return first_line_; }
    std::uint16_t port() const { return port_; }
    const std::string& token() const { return token_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string origin() const { return "http://" + host(); }
    pid_t pid() const { return pid_; }
    // The application's data directory.
    std::filesystem::path data_dir() const;

    // From /proc: the peak resident size (VmHWM), the CPU time used so far,
    // the open descriptors.
    long peak_rss_kib() const;
    std::chrono::milliseconds cpu_time() const;
    std::size_t open_fds() const;
    // Lowers (or raises) the process's descriptor limit.
    bool set_fd_limit(unsigned long limit) const;

  private:
    void start(const std::string& binary, bool test_mode);

    std::string data_home_;
    bool owns_home_ = true;
    pid_t pid_ = -1;
    mutable bool stopped_ = false;
    mutable int status_ = 0;
    std::string first_line_;
    std::uint16_t port_ = 0;
    std::string token_;
};

struct Handshake {
    std::string host, target, origin;
};

// One page's bridge connection. Reads wait at most `read_limit`.
class Page {
  public:
    explicit Page(const ServeProcess& p);
    Page(const ServeProcess& p, const Handshake& h);
    bool connected() const { return !error_; }
    // The port of this page's end of the connection.
    std::uint16_t local_port() const;
    // The window label, read from the first message.
    std::string label();

    // The next app->page message (frames holding a batch are split).
    nlohmann::json next();
    void send(const nlohmann::json& m);
    // Sends one text frame as given; false when the connection failed.
    bool send_text(const std::string& text);
    // Sends only the header of a text frame that announces `size` bytes.
    bool send_frame_header(std::uint64_t size);
    // Invokes a command; gives its answer. Events that arrive before it are
    // handed to `on_event` (or dropped), and so are answers of calls that
    // `on_event` started.
    nlohmann::json call(const std::string& cmd, nlohmann::json args = nlohmann::json::object());
    // Sends a call without waiting; gives its id.
    int start(const std::string& cmd, nlohmann::json args = nlohmann::json::object());
    // The answer of call `id`, handing events on meanwhile.
    nlohmann::json answer(int id);
    // Whether a message from the app has arrived and waits to be read.
    bool has_pending();
    // Waits for the app to close the connection; gives its close code.
    std::optional<unsigned> close_code();
    void close();

    // The binary frames taken that were pieces of a stream.
    std::uint64_t stream_pieces() const { return stream_pieces_; }

    std::function<void(const nlohmann::json& event)> on_event;
    std::chrono::seconds read_limit{10};

  private:
    boost::beast::error_code read_frame(boost::beast::flat_buffer& buf);
    void take_text(const std::string& text);

    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
    boost::beast::websocket::response_type response_;
    boost::beast::error_code error_;
    std::deque<nlohmann::json> queue_;
    const ServeProcess& app_;
    ReadStreams streams_;
    std::uint64_t stream_pieces_ = 0;
    int next_id_ = 1;
};

// One plain HTTP request on a connection of its own.
boost::beast::http::response<boost::beast::http::string_body> request(
    const ServeProcess& p, boost::beast::http::request<boost::beast::http::empty_body> req);

// The bytes served at a read's address `url`, fetched as the page does:
// all of them, or those that came before the answer was cut short.
struct FetchedRead {
    std::vector<std::uint8_t> bytes;
    bool whole = false;
};
FetchedRead fetch_read_bytes(const ServeProcess& app, const std::string& url,
                             const std::string& token);

}  // namespace corvane::testing
