#include "util/base64.h"

#include <array>
#include <cstdint>

namespace corvane::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_values() {
    std::array<std::int8_t, 256> v{};
    for (auto& x : v) x = -1;
    for (int i = 0; i < 64; ++i)
        v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return v;
}
constexpr auto kValues = make_values();

bool skipped(char c, Breaks breaks) {
    switch (breaks) {
        case Breaks::Reject:
            return false;
        case Breaks::LineEnds:
            return c == '\r' || c == '\n';
        case Breaks::Blanks:
            return c == '\r' || c == '\n' || c == ' ' || c == '\t';
    }
    return false;
}

}  // namespace

std::string encode(std::string_view bytes, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto at = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = at(i) << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = at(i) << 16 | at(i + 1) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

void append_encoded(std::string& out, std::string_view bytes) {
    const std::size_t at = out.size();
    const std::size_t size = at + (bytes.size() + 2) / 3 * 4;
    // libstdc++ 12 hands the callback the new capacity rather than `size`.
    out.resize_and_overwrite(size, [&](char* p, std::size_t) {
        const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
        char* o = p + at;
        std::size_t i = 0;
        for (; i + 3 <= bytes.size(); i += 3) {
            const std::uint32_t v =
                std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
            o[0] = kAlphabet[v >> 18];
            o[1] = kAlphabet[(v >> 12) & 63];
            o[2] = kAlphabet[(v >> 6) & 63];
            o[3] = kAlphabet[v & 63];
            o += 4;
        }
        if (const std::size_t rest = bytes.size() - i; rest > 0) {
            std::uint32_t v = std::uint32_t{in[i]} << 16;
            if (rest == 2) v |= std::uint32_t{in[i + 1]} << 8;
            o[0] = kAlphabet[v >> 18];
            o[1] = kAlphabet[(v >> 12) & 63];
            o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
            o[3] = '=';
        }
        return size;
    });
}

std::optional<std::string> decode(std::string_view text, Breaks breaks) {
    std::string out;
    // Sized once: key material must not be left behind by a reallocation.
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t acc = 0;
    int have = 0;     // sextets in acc
    int padding = 0;  // "=" seen
    for (char c : text) {
        if (skipped(c, breaks)) continue;
        if (c == '=') {
            // Padding completes the last quantum only: after two or three
            // symbols of it.
            if (have < 2 || have + padding >= 4) return std::nullopt;
            ++padding;
            continue;
        }
        if (padding) return std::nullopt;
        const int v = kValues[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        acc = acc << 6 | static_cast<std::uint32_t>(v);
        if (++have == 4) {
            out += static_cast<char>(acc >> 16);
            out += static_cast<char>((acc >> 8) & 0xFF);
            out += static_cast<char>(acc & 0xFF);
            acc = 0;
            have = 0;
        }
    }
    if (have == 0) return padding ? std::nullopt : std::optional<std::string>(std::move(out));
    if (have + padding != 4) return std::nullopt;
    if (have == 2) {
        out += static_cast<char>(acc >> 4);
    } else {
        out += static_cast<char>(acc >> 10);
        out += static_cast<char>((acc >> 2) & 0xFF);
    }
    return out;
}

}  // namespace corvane::base64
