/*
 * Builds the byte heads and JSON text that carry data events and call streams to a page. The
 * binary record and stream-piece heads write their 32-bit numbers low byte first, and the two
 * base64 forms share one helper that writes the bytes and closes the JSON object. Stream numbers
 * come from a single process-wide atomic counter, so no two streams get the same number until it
 * wraps.
 */
#include "ipc/page_frames.h"

#include <atomic>
#include <string_view>

#include "util/base64.h"

namespace corvane::shell {

void append_data_record_head(std::string& out, const OutgoingMessage& m) {
    const auto count = static_cast<std::uint32_t>(m.data.size());
    // One byte holds the name's length, which is why names are limited to kMaxDataNameBytes.
    out += static_cast<char>(m.data_name.size());
    out += m.data_name;
    // Little-endian: a count of 300 (0x12C) is written as 0x2C, 0x01, 0x00, 0x00.
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((count >> shift) & 0xff);
}

std::string stream_piece_head(const OutgoingMessage& m) {
    return stream_piece_head(m.stream);
}

std::string stream_piece_head(std::uint32_t stream) {
    // The leading 0 byte marks a stream piece, which a data record never starts with, since its
    // first byte is a nonzero name length.
    std::string out(1, '\0');
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((stream >> shift) & 0xff);
    return out;
}

std::uint32_t new_stream_number() {
    static std::atomic<std::uint32_t> last{0};
    // Pre-increment, so the first number handed out is 1, and 0 is not returned until the counter
    // wraps.
    return ++last;
}

std::string stream_opening(std::uint32_t stream, std::string_view id, std::uint64_t size,
                           std::string_view url) {
    std::string out = R"({"stream":)" + std::to_string(stream) + R"(,"id":)";
    // The id is already JSON text, so it goes in unquoted, as it stands.
    out += id;
    out += R"(,"size":)" + std::to_string(size);
    // The transport's own path: nothing in it needs escaping.
    if (!url.empty()) out += R"(,"url":")" + std::string(url) + '"';
    return out + "}";
}

namespace {

// The message's bytes in base64, then the end of the message.
void append_base64_end(std::string& out, const OutgoingMessage& m) {
    base64::append_encoded(
        out, std::string_view(reinterpret_cast<const char*>(m.data.data()), m.data.size()));
    out += "\"}";
}

}  // namespace

void append_data_message_base64(std::string& out, const OutgoingMessage& m) {
    // Valid event names need no escaping.
    out += R"({"event":")";
    out += m.data_name;
    out += R"(","base64":")";
    append_base64_end(out, m);
}

void append_stream_piece_base64(std::string& out, const OutgoingMessage& m) {
    out += R"({"stream":)" + std::to_string(m.stream) + R"(,"base64":")";
    append_base64_end(out, m);
}

}  // namespace corvane::shell
