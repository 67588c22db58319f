#include "ipc/page_frames.h"

#include <string_view>

#include "util/base64.h"

namespace corvane::shell {

void append_data_record_head(std::string& out, const OutgoingMessage& m) {
    const auto count = static_cast<std::uint32_t>(m.data.size());
    out += static_cast<char>(m.data_name.size());
    out += m.data_name;
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((count >> shift) & 0xff);
}

std::string stream_piece_head(const OutgoingMessage& m) {
    std::string out(1, '\0');
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((m.stream >> shift) & 0xff);
    return out;
}

void append_data_message_base64(std::string& out, const OutgoingMessage& m) {
    // Valid event names need no escaping.
    out += R"({"event":")";
    out += m.data_name;
    out += R"(","base64":")";
    base64::append_encoded(
        out, std::string_view(reinterpret_cast<const char*>(m.data.data()), m.data.size()));
    out += "\"}";
}

}  // namespace corvane::shell
