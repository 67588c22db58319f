#include "keys/ssh_wire.h"

namespace corvane::wire {

std::string_view mpint_magnitude(std::string_view bytes) {
    while (!bytes.empty() && bytes.front() == '\0') bytes.remove_prefix(1);
    return bytes;
}

void Writer::mpint(std::string_view magnitude) {
    magnitude = mpint_magnitude(magnitude);
    const bool top_bit = !magnitude.empty() && (static_cast<unsigned char>(magnitude[0]) & 0x80);
    u32(static_cast<std::uint32_t>(magnitude.size() + (top_bit ? 1 : 0)));
    if (top_bit) u8(0);
    raw(magnitude);
}

std::optional<std::uint8_t> Reader::u8() {
    if (remaining() < 1) return std::nullopt;
    return static_cast<std::uint8_t>(data_[pos_++]);
}

std::optional<std::uint32_t> Reader::u32() {
    if (remaining() < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(data_[pos_++]);
    return v;
}

std::optional<std::string_view> Reader::raw(std::size_t n) {
    if (remaining() < n) return std::nullopt;
    auto out = data_.substr(pos_, n);
    pos_ += n;
    return out;
}

std::optional<std::string_view> Reader::string() {
    const std::size_t start = pos_;
    auto n = u32();
    if (!n) return std::nullopt;
    auto s = raw(*n);
    if (!s) pos_ = start;
    return s;
}

std::optional<std::string_view> Reader::mpint() {
    auto s = string();
    if (s && !s->empty() && (static_cast<unsigned char>((*s)[0]) & 0x80)) return std::nullopt;
    return s;
}

}  // namespace corvane::wire
