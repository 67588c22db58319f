#pragma once

// The streamed bytes of calls, as a page's bridge gathers them from
// `corvane --serve`: {"stream":K,"id":N,"size":S} opens stream K for call
// N, binary frames [0][u32 LE stream][bytes] are its pieces (or, when the
// opening names a "url", a file read's bytes are fetched from there), and
// call N's answer ends it. A file read's pieces are its bytes, a listing's
// each one piece of its binary form (files/listing_pieces.h).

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
    // An answer of a call whose stream is open: the stream's pieces (the
    // stream ends, whether the answer is a success or an error).
    using Pieces = std::vector<std::vector<std::uint8_t>>;
    std::optional<Pieces> end(const nlohmann::json& message);
    // Whether a stream is open.
    bool any() const { return !streams_.empty(); }

  private:
    struct Stream {
        nlohmann::json id;
        Pieces pieces;
    };
    std::map<std::uint32_t, Stream> streams_;
};

// A file read's bytes: its pieces joined.
std::vector<std::uint8_t> joined(const ReadStreams::Pieces& pieces);
// Whether `message` is a successful answer of a listing in pieces
// ({"id":N,"ok":{"count":C,"prefix":P}}).
bool is_listing_answer(const nlohmann::json& message);
// Puts the JSON answer of that listing, an array of entries read from its
// pieces, in place of its value.
void take_listing(nlohmann::json& message, const ReadStreams::Pieces& pieces);

}  // namespace corvane::testing
