/*
 * Test client that speaks the bridge's WebSocket protocol to a running serve process: it connects
 * with the process's port and token, takes its window label from the first message, and sends JSON
 * commands. read_frame is where every frame comes in: text frames become messages that ReadStreams
 * either claims for a stream or lets through to a queue, and binary frames are either stream
 * pieces or named data records, which get acknowledged. next pops the queue, reading frames until
 * something is there, so call and connect block until their answer arrives. Sent input is counted
 * per id against the bridge's budget and reduced by its answers.
 */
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
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "files/listing_pieces.h"
#include "ipc/page_input.h"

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
    // Records repeat until the frame ends: a one-byte name length, the name, a four-byte
    // little-endian count, then that many bytes; e.g. 02 'a' 'b' 03 00 00 00 'x' 'y' 'z' calls
    // record("ab", "xyz") and returns true.
    std::size_t at = 0;
    while (at < frame.size()) {
        const std::size_t name_size = frame[at++];
        // Measured as what is left after at, which never passes the frame's size, so the check
        // cannot overflow.
        if (frame.size() - at < name_size + 4) return false;
        const std::string_view name(reinterpret_cast<const char*>(frame.data() + at), name_size);
        at += name_size;
        // The top byte is widened to 32 bits unsigned before its shift of 24, so it is not shifted
        // as a signed int.
        const std::uint32_t count = frame[at] | frame[at + 1] << 8 | frame[at + 2] << 16 |
                                    static_cast<std::uint32_t>(frame[at + 3]) << 24;
        at += 4;
        // A cut-off record fails the whole frame, though records before it have already been
        // passed on.
        if (frame.size() - at < count) return false;
        record(name, frame.subspan(at, count));
        at += count;
    }
    return true;
}

bool ReadStreams::open(const json& message) {
    if (!message.is_object() || !message.contains("stream")) return false;
    // An opening without "id" throws from at; reusing an open stream number replaces that stream
    // and drops its pieces.
    streams_[message.at("stream").get<std::uint32_t>()] = Stream{message.at("id"), {}};
    return true;
}

bool ReadStreams::piece(std::span<const std::uint8_t> frame) {
    // Only frames with a leading zero byte are pieces; then come a little-endian stream number and
    // the payload, and every other binary frame is left for data-frame reading.
    if (frame.empty() || frame[0] != 0) return false;
    if (frame.size() < 5) throw std::runtime_error("a short stream piece");
    const std::uint32_t stream =
        frame[1] | frame[2] << 8 | frame[3] << 16 | static_cast<std::uint32_t>(frame[4]) << 24;
    auto it = streams_.find(stream);
    if (it == streams_.end()) throw std::runtime_error("a piece of no open stream");
    it->second.pieces.emplace_back(frame.begin() + 5, frame.end());
    return true;
}

// Bytes fetched over HTTP are added like a piece; at throws if the stream is not open.
void ReadStreams::fetched(std::uint32_t stream, std::span<const std::uint8_t> bytes) {
    streams_.at(stream).pieces.emplace_back(bytes.begin(), bytes.end());
}

// Streams are matched by the message's id, not by stream number; nullopt means the message ends no
// stream.
std::optional<ReadStreams::Pieces> ReadStreams::end(const json& message) {
    if (!message.is_object() || !message.contains("id")) return std::nullopt;
    for (auto it = streams_.begin(); it != streams_.end(); ++it) {
        if (it->second.id != message.at("id")) continue;
        auto pieces = std::move(it->second.pieces);
        streams_.erase(it);
        return pieces;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> joined(const ReadStreams::Pieces& pieces) {
    std::vector<std::uint8_t> out;
    for (const auto& p : pieces) out.insert(out.end(), p.begin(), p.end());
    return out;
}

bool is_listing_answer(const json& message) {
    const auto answer = message.find("ok");
    return answer != message.end() && answer->is_object() && answer->contains("prefix");
}

// Replaces the answer object with the decoded entries; a piece that fails to read, or a total that
// differs from "count", throws.
void take_listing(json& message, const ReadStreams::Pieces& pieces) {
    json& answer = message.at("ok");
    const auto prefix = answer.at("prefix").get<std::string>();
    std::vector<files::SftpEntry> entries;
    for (const auto& p : pieces) {
        if (auto read = files::read_piece(p, prefix, entries); !read)
            throw std::runtime_error(read.error().to_string());
    }
    if (entries.size() != answer.at("count").get<std::size_t>())
        throw std::runtime_error("a listing of another count than its answer's");
    json out = json::array();
    for (const auto& e : entries) out.push_back(json(files::to_json(e)));
    answer = std::move(out);
}

// The bytes go under ok.data as a JSON array of numbers.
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

BridgeClient::BridgeClient(const ServeProcess& app)
    : socket_(std::make_unique<Socket>()), app_(app) {
    auto& ws = socket_->ws;
    ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), app.port()));
    // As browsers do: a page's small messages (a typed key, an acknowledgement)
    // go out at once.
    ws.next_layer().set_option(tcp::no_delay(true));
    // A read that waits longer than 60 seconds fails instead of blocking forever.
    timeval tv{60, 0};
    ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string host = "127.0.0.1:" + std::to_string(app.port());
    ws.set_option(websocket::stream_base::decorator(
        [origin = "http://" + host](websocket::request_type& req) {
            req.set(http::field::origin, origin);
        }));
    // Zero removes beast's limit on incoming message size.
    ws.read_message_max(0);
    ws.handshake(host, "/__bridge?token=" + app.token());
    // The first message must carry "window"; it passes through the usual frame handling.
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
    if (s.ws.got_text())
        return take_text(std::string_view(reinterpret_cast<const char*>(bytes), frame.size()));
    if (streams_.piece(frame)) return;
    // Sizes are summed per name, so each name is acknowledged once per frame.
    std::map<std::string, std::uint64_t> taken;
    const bool whole = read_data_frame(frame, [&](std::string_view name, auto data) {
        if (on_data) on_data(name, data);
        taken[std::string(name)] += data.size();
    });
    if (!whole) throw std::runtime_error("malformed data frame");
    acknowledge(taken);
}

void BridgeClient::take_text(std::string_view text) {
    // A stream's opening and the answer that ends it are the bridge's.
    const bool streaming = streams_.any() || text.starts_with(R"({"stream":)");
    if (!streaming && on_text && on_text(text)) return;
    auto message = json::parse(text);
    // One text can carry several messages as an array, which are handled in order.
    if (message.is_array()) {
        for (auto& m : message) take_message(std::move(m));
    } else {
        take_message(std::move(message));
    }
}

// A stream's opening is the bridge's own; the answer that ends one carries
// its bytes unless it is an error; an input's answer is counted.
void BridgeClient::take_message(json m) {
    if (m.contains("input")) {
        // Undoes the count send_input added for this input; an error is recorded and still reduces
        // the count.
        input_untaken_[m.at("input").get<std::uint64_t>()] -= m.at("bytes").get<std::uint64_t>();
        if (m.contains("err")) input_errors_.push_back(m.at("err").get<std::string>());
        return;
    }
    if (streams_.open(m)) {
        // Neither kind of opening is queued; one with both url and id is fetched here unless
        // on_read_address claims it.
        if (!m.contains("url") || !m.contains("id") || (on_read_address && on_read_address(m)))
            return;
        auto fetched = fetch_read_bytes(app_, m.at("url").get<std::string>(), app_.token());
        last_fetch_whole = fetched.whole;
        streams_.fetched(m.at("stream").get<std::uint32_t>(), fetched.bytes);
        return;
    }
    // A successful ending carries its pieces: a listing is decoded in place unless on_listing
    // takes it, and any other answer gets its joined bytes unless on_bytes_answer takes it. An
    // ending without ok reports its byte count to on_stream_failed and is queued as is.
    if (auto pieces = streams_.end(m); pieces && m.contains("ok")) {
        if (is_listing_answer(m)) {
            if (!on_listing || !on_listing(m, *pieces)) take_listing(m, *pieces);
            return queue_.push_back(std::move(m));
        }
        const std::string message = m.dump();
        const auto bytes = joined(*pieces);
        const BytesAnswer answer{message, bytes};
        if (!on_bytes_answer || !on_bytes_answer(answer))
            queue_.push_back(bytes_answer_json(answer));
        return;
    } else if (pieces && on_stream_failed) {
        on_stream_failed(joined(*pieces).size());
    }
    queue_.push_back(std::move(m));
}

void BridgeClient::send_input(std::uint64_t id, std::span<const std::uint8_t> bytes,
                              std::size_t piece) {
    std::vector<std::uint8_t> frame;
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), piece);
        // While a piece would push the unacknowledged bytes past the budget, frames are read, and
        // their answers lower the count, before it is sent. With 10 bytes and piece 4, frames
        // carry 4, 4, then 2.
        if (input_untaken_[id] + n > shell::kInputBudget) {
            read_frame();
            continue;
        }
        // Layout: kind byte, eight-byte little-endian id, payload.
        frame.assign(1, shell::kInputFrameKind);
        for (int i = 0; i < 8; ++i) frame.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
        frame.insert(frame.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        socket_->ws.binary(true);
        socket_->ws.write(net::buffer(frame));
        input_untaken_[id] += n;
        bytes = bytes.subspan(n);
    }
}

std::uint64_t BridgeClient::input_untaken(std::uint64_t id) const {
    const auto it = input_untaken_.find(id);
    return it == input_untaken_.end() ? 0 : it->second;
}

void BridgeClient::acknowledge(const std::map<std::string, std::uint64_t>& bytes) {
    for (const auto& [name, n] : bytes) {
        // When acknowledging is off, counts build up per name and are sent later by
        // set_acknowledging(true); zero counts are never sent.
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
    // Cleared after the move so held_ is known to be empty before the held counts are sent.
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
    // Ids rise per client; any message with another id, or none, goes to other.
    const int id = next_id_++;
    send({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    for (;;) {
        json m = next();
        if (m.value("id", -1) == id) return m;
        if (other) other(m);
    }
}

std::uint64_t BridgeClient::connect(const json& request) {
    // Listening first lets a prompt that arrives during connect be seen; each prompt is accepted
    // under a new id, and that answer is skipped by this loop.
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
            // Returns the ok number, or 0 when the answer is an error.
            return m.contains("ok") ? m["ok"].get<std::uint64_t>() : 0;
        }
    }
}

}  // namespace corvane::testing
