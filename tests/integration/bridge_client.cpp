#include "bridge_client.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace corvane::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using nlohmann::json;

// --- frames ---

bool read_data_frame(
    std::span<const std::uint8_t> frame,
    const std::function<void(std::string_view, std::span<const std::uint8_t>)>& record) {
    std::size_t at = 0;
    while (at < frame.size()) {
        const std::size_t name_size = frame[at++];
        if (frame.size() - at < name_size + 4) return false;
        const std::string_view name(reinterpret_cast<const char*>(frame.data() + at), name_size);
        at += name_size;
        const std::uint32_t count = frame[at] | frame[at + 1] << 8 | frame[at + 2] << 16 |
                                    static_cast<std::uint32_t>(frame[at + 3]) << 24;
        at += 4;
        if (frame.size() - at < count) return false;
        record(name, frame.subspan(at, count));
        at += count;
    }
    return true;
}

std::optional<BytesAnswerHead> read_bytes_answer_head(std::span<const std::uint8_t> frame) {
    if (frame.size() < 9 || frame[0] != 0) return std::nullopt;
    const auto count = [&](std::size_t at) {
        return frame[at] | frame[at + 1] << 8 | frame[at + 2] << 16 |
               static_cast<std::size_t>(frame[at + 3]) << 24;
    };
    const std::size_t size = count(1);
    if (frame.size() - 9 != size) return std::nullopt;
    return BytesAnswerHead{{reinterpret_cast<const char*>(frame.data() + 9), size}, count(5)};
}

void BytesAnswerHead::take(std::span<const std::uint8_t> frame) {
    if (frame.size() > bytes - data.size())
        throw std::runtime_error("a file read's bytes beyond their count");
    data.insert(data.end(), frame.begin(), frame.end());
}

json bytes_answer_json(const BytesAnswer& answer) {
    json m = json::parse(answer.message);
    m.at("ok")["data"] = std::vector<std::uint8_t>(answer.bytes.begin(), answer.bytes.end());
    return m;
}

// --- BridgeClient ---

struct BridgeClient::Socket {
    net::io_context io;
    websocket::stream<tcp::socket> ws{io};
    beast::flat_buffer in;
};

BridgeClient::BridgeClient(const ServeProcess& app) : socket_(std::make_unique<Socket>()) {
    auto& ws = socket_->ws;
    ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), app.port()));
    // As browsers do: a page's small messages (a typed key, an acknowledgement)
    // go out at once.
    ws.next_layer().set_option(tcp::no_delay(true));
    timeval tv{60, 0};
    ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string host = "127.0.0.1:" + std::to_string(app.port());
    ws.set_option(websocket::stream_base::decorator(
        [origin = "http://" + host](websocket::request_type& req) {
            req.set(http::field::origin, origin);
        }));
    ws.read_message_max(0);
    ws.handshake(host, "/__bridge?token=" + app.token());
    label_ = next().at("window").get<std::string>();
}

BridgeClient::~BridgeClient() {
    beast::error_code ec;
    socket_->ws.close(websocket::close_code::normal, ec);
}

void BridgeClient::send(const json& message) {
    socket_->ws.text(true);
    socket_->ws.write(net::buffer(message.dump()));
}

void BridgeClient::listen(const std::string& name) {
    send({{"listen", name}});
}

void BridgeClient::read_frame() {
    auto& s = *socket_;
    s.in.clear();
    s.ws.read(s.in);
    ++frames_;
    const auto* bytes = static_cast<const std::uint8_t*>(s.in.data().data());
    const std::span<const std::uint8_t> frame(bytes, s.in.size());
    if (s.ws.got_text()) {
        if (on_text && on_text({reinterpret_cast<const char*>(bytes), frame.size()})) return;
        auto message = json::parse(frame.begin(), frame.end());
        if (message.is_array()) {
            for (auto& m : message) queue_.push_back(std::move(m));
        } else {
            queue_.push_back(std::move(message));
        }
        return;
    }
    if (auto head = read_bytes_answer_head(frame)) {
        head->data.reserve(head->bytes);
        while (!head->whole()) {
            s.in.clear();
            s.ws.read(s.in);
            ++frames_;
            if (s.ws.got_text()) throw std::runtime_error("a text frame among a file read's bytes");
            head->take({static_cast<const std::uint8_t*>(s.in.data().data()), s.in.size()});
        }
        const BytesAnswer answer{head->message, head->data};
        if (!on_bytes_answer || !on_bytes_answer(answer))
            queue_.push_back(bytes_answer_json(answer));
        return;
    }
    std::map<std::string, std::uint64_t> taken;
    const bool whole = read_data_frame(frame, [&](std::string_view name, auto data) {
        if (on_data) on_data(name, data);
        taken[std::string(name)] += data.size();
    });
    if (!whole) throw std::runtime_error("malformed data frame");
    acknowledge(taken);
}

void BridgeClient::acknowledge(const std::map<std::string, std::uint64_t>& bytes) {
    for (const auto& [name, n] : bytes) {
        if (!acknowledging_) {
            held_[name] += n;
        } else if (n > 0) {
            send({{"ack", name}, {"bytes", n}});
        }
    }
}

void BridgeClient::set_acknowledging(bool on) {
    acknowledging_ = on;
    if (!on) return;
    auto held = std::move(held_);
    held_.clear();
    acknowledge(held);
}

json BridgeClient::next() {
    while (queue_.empty()) read_frame();
    json m = std::move(queue_.front());
    queue_.pop_front();
    return m;
}

json BridgeClient::call(const std::string& cmd, json args,
                        const std::function<void(const json&)>& other) {
    const int id = next_id_++;
    send({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    for (;;) {
        json m = next();
        if (m.value("id", -1) == id) return m;
        if (other) other(m);
    }
}

std::uint64_t BridgeClient::connect(const json& request) {
    listen("host-key-prompt");
    const int id = next_id_++;
    send({{"id", id},
          {"cmd", "ssh_connect"},
          {"args", {{"windowLabel", label_}, {"request", request}}}});
    for (;;) {
        json m = next();
        if (m.value("event", "") == "host-key-prompt") {
            send({{"id", next_id_++},
                  {"cmd", "resolve_host_key"},
                  {"args", {{"requestId", m["payload"]["requestId"]}, {"accept", true}}}});
        } else if (m.value("id", -1) == id) {
            return m.contains("ok") ? m["ok"].get<std::uint64_t>() : 0;
        }
    }
}

}  // namespace corvane::testing
