#pragma once

// One call from the page as a transport hands it to the dispatcher, and the
// single-use channel its answer goes back through.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/file_read_result.h"
#include "util/core_error.h"

namespace corvane::shell {

using Json = nlohmann::ordered_json;

// A raw byte payload, which no command accepts where it reads an argument.
struct RawBytes {
    std::vector<std::uint8_t> bytes;
};

using Payload = std::variant<nlohmann::json, RawBytes>;

class Responder {
  public:
    // Receives the answer: on success the result as compact JSON text, on
    // failure the error as JSON text (a JSON string).
    using Sink = std::function<void(bool ok, std::string json_text)>;
    // Receives a file read's answer where the transport carries bytes: the
    // answer's value without its `data` ({"truncated":false}) and the bytes
    // that are its `data`.
    using BytesSink = std::function<void(std::string value_json, std::vector<std::uint8_t> bytes)>;

    // Where the transport streams a file read's bytes (ipc/page_frames.h):
    // `open` announces a stream of about `size` bytes and names it, `piece`
    // sends the next piece of it.
    struct StreamSink {
        std::function<std::uint32_t(std::uint64_t size)> open;
        std::function<void(std::uint32_t stream, std::vector<std::uint8_t> piece)> piece;
    };

    Responder() = default;
    // Without a bytes sink, a file read's answer comes to `sink` as its JSON
    // text ({"data":[97,98],"truncated":false}). `listing`, where the
    // transport carries a listing's pieces (files/listing_pieces.h), opens
    // their stream and sends them, in order with the answer.
    explicit Responder(Sink sink, BytesSink bytes = {}, StreamSink stream = {},
                       StreamSink listing = {});
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    // A call dropped without an answer is answered with an error, so the
    // page never waits forever.
    ~Responder();

    // Answer functions; only the first answer of a responder is delivered.
    void ok(const Json& result);
    void ok_text(std::string json_text);
    void ok_read(files::FileReadResult result);
    void error(std::string_view text);

    // A streamed read (see ReadAnswer): whether the transport streams, the
    // stream's opening and pieces (before the answer), and its successful
    // end, whose value is {"truncated":...} without the data.
    bool streams() const;
    std::uint32_t open_stream(std::uint64_t size);
    void stream_piece(std::uint32_t stream, std::vector<std::uint8_t> piece);
    void ok_streamed(bool truncated);
    // A listing in pieces (see ListingAnswer): whether the transport carries
    // them, the stream's opening and its pieces, before the answer.
    bool carries_listing() const;
    std::uint32_t open_listing();
    void listing_piece(std::uint32_t stream, std::vector<std::uint8_t> piece);
    // Where a failure becomes the text the page reads.
    void error(const CoreError& e) { error(e.to_string()); }
    // Gives up the call without answering (the transport answers itself).
    void release();

    bool answered() const;

  private:
    struct Slot {
        Sink sink;
        BytesSink bytes;
        StreamSink stream;
        StreamSink listing;
        std::atomic<bool> answered{false};
    };
    bool claim();
    std::shared_ptr<Slot> slot_;
};

// What the transport knows about the call; passed through untouched.
struct BridgeContext {
    std::string window_label;
};

struct Invocation {
    std::string command;
    Payload payload;
    Responder responder;
    BridgeContext context;
};

}  // namespace corvane::shell
