#pragma once

// A page's bridge connection to `corvane --serve` (ServeProcess) that reads
// what arrives as the page's bridge does: text frames hold JSON messages
// (one, or a batch as an array), binary frames hold data
// events as records ([name length][name][u32 LE count][bytes]), or a piece
// of a file read's bytes ([0][u32 LE stream][bytes]: the stream opened by
// the text message {"stream":K,"id":N,"size":S} and ended by call N's
// answer; an opening that names a "url" has its bytes fetched from there,
// at once and whole, as the page does); the data bytes of each frame are
// acknowledged once they have been handed on. A session's input goes as the
// page sends it: binary frames [1][id][bytes], within the session's budget,
// whose answers ({"input": ID, ...}) are counted here, not queued.

// Used by the suites and by the terminal benchmark.

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "read_streams.h"
#include "serve_process.h"

namespace corvane::testing {

// Calls `record(name, bytes)` for every record of a binary frame; false
// (after the records before it) when the frame is malformed.
bool read_data_frame(
    std::span<const std::uint8_t> frame,
    const std::function<void(std::string_view, std::span<const std::uint8_t>)>& record);

// A file read's answer: its message (the answer without its data) and the
// bytes that are the answer's `data`.
struct BytesAnswer {
    std::string_view message;
    std::span<const std::uint8_t> bytes;
};
// The answer as the page's bridge hands it on, with `data` written as JSON
// numbers (for small answers).
nlohmann::json bytes_answer_json(const BytesAnswer& answer);

class BridgeClient {
  public:
    explicit BridgeClient(const ServeProcess& app);
    ~BridgeClient();

    using DataHandler = std::function<void(std::string_view name, std::span<const std::uint8_t>)>;
    // Receives every data event's bytes, in order with the JSON messages.
    DataHandler on_data;
    // Sees every text frame first, as it arrived; true takes it (it is
    // then not parsed), for answers too large for generic JSON values.
    std::function<bool(std::string_view text)> on_text;
    // Sees every file read's answer first; true takes it. Otherwise it waits
    // for `next` as bytes_answer_json gives it.
    std::function<bool(const BytesAnswer&)> on_bytes_answer;
    // Sees every listing's answer ({"count","prefix"}) and pieces first;
    // true leaves the answer as it came. Otherwise it waits for `next` with
    // the entries as its value, as the JSON form gives them.
    std::function<bool(const nlohmann::json& answer, const ReadStreams::Pieces& pieces)> on_listing;
    // Told how many bytes of a file read had arrived when an error ended
    // its stream (the error itself waits for `next`).
    std::function<void(std::size_t bytes)> on_stream_failed;
    // Sees every read's opening that names an address first; true takes
    // it (its bytes are then not fetched).
    std::function<bool(const nlohmann::json& opening)> on_read_address;
    // Whether the last read's bytes fetched from their address came whole
    // (the answer ended cleanly) or were cut short.
    std::optional<bool> last_fetch_whole;

    const std::string& label() const { return label_; }
    void send(const nlohmann::json& message);
    void listen(const std::string& name);

    // The next JSON message; data events before it go to `on_data`.
    nlohmann::json next();
    // Reads one frame: its JSON messages wait for `next`.
    void read_frame();
    // Invokes a command and gives its answer message; every other JSON
    // message that arrives meanwhile goes to `other`.
    nlohmann::json call(const std::string& cmd, nlohmann::json args,
                        const std::function<void(const nlohmann::json&)>& other = {});
    // `ssh_connect` with `request` (a ConnectRequest), trusting the host
    // key when asked; gives the session id (0 on failure).
    std::uint64_t connect(const nlohmann::json& request);

    // Sends `bytes` as session `id`'s input in frames of at most `piece`
    // bytes, reading what arrives while the session's budget is full;
    // returns once the last frame is sent (not yet taken).
    void send_input(std::uint64_t id, std::span<const std::uint8_t> bytes,
                    std::size_t piece = 64u << 10);
    // Input bytes of session `id` sent and not yet answered.
    std::uint64_t input_untaken(std::uint64_t id) const;
    // The errors the input's answers carried, in order.
    const std::vector<std::string>& input_errors() const { return input_errors_; }

    // False: holds acknowledgements back; true: sends what was held, and
    // acknowledges every frame from then on.
    void set_acknowledging(bool on);
    std::uint64_t frames() const { return frames_; }

  private:
    void acknowledge(const std::map<std::string, std::uint64_t>& bytes);
    void take_text(std::string_view text);
    void take_message(nlohmann::json m);

    struct Socket;
    std::unique_ptr<Socket> socket_;
    const ServeProcess& app_;
    ReadStreams streams_;
    std::string label_;
    std::deque<nlohmann::json> queue_;
    bool acknowledging_ = true;
    std::map<std::string, std::uint64_t> held_;
    int next_id_ = 1;
    std::uint64_t frames_ = 0;
    std::map<std::uint64_t, std::uint64_t> input_untaken_;
    std::vector<std::string> input_errors_;
};

}  // namespace corvane::testing
