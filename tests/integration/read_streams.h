#pragma once

// The streamed bytes of file reads, as a page's bridge gathers them from
// `corvane --serve`: {"stream":K,"id":N,"size":S} opens stream K for call
// N, binary frames [0][u32 LE stream][bytes] are its pieces (or, when the
// opening names a "url", the bytes are fetched from there), and call N's
// answer ends it. A long message comes the same way: {"stream":K,"size":S}
// without an id, then its S bytes of JSON text in pieces.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::testing {

// Gathers the streamed bytes of file reads as the page's bridge does.
class ReadStreams {
  public:
    // True when `message` opened a stream (it is then no message for the
    // caller).
    bool open(const nlohmann::json& message);
    // Bytes of stream `stream` that came by its address instead of in
    // pieces.
    void fetched(std::uint32_t stream, std::span<const std::uint8_t> bytes);
    // A binary frame that starts with 0: a piece of an open stream (throws
    // when no such stream is open). False for any other frame.
    bool piece(std::span<const std::uint8_t> frame);
    // An answer of a call whose stream is open: the stream's bytes (the
    // stream ends, whether the answer is a success or an error).
    std::optional<std::vector<std::uint8_t>> end(const nlohmann::json& message);
    // Whether a file read's stream is open.
    bool any() const { return !streams_.empty(); }
    // The text of a long message whose last piece has just come.
    std::optional<std::string> whole_message();

  private:
    struct Stream {
        nlohmann::json id;
        std::vector<std::uint8_t> bytes;
    };
    std::map<std::uint32_t, Stream> streams_;
    // Long messages by stream: the text so far, and the size announced.
    std::map<std::uint32_t, std::string> messages_;
    std::map<std::uint32_t, std::size_t> message_sizes_;
    std::optional<std::string> whole_;
};

}  // namespace corvane::testing
