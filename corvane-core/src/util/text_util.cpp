#include "util/text_util.h"

#include <cstdint>

namespace corvane::text {

namespace {

bool is_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The code point starting `s` and its length; a byte that does not start a
// well-formed sequence counts as one non-space character.
std::pair<std::uint32_t, std::size_t> code_point(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (len == 0 || s.size() < len) return {0xFFFD, 1};
    std::uint32_t c = b0 & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
        c = c << 6 | (b & 0x3F);
    }
    return {c, len};
}

}  // namespace

std::size_t space_at(std::string_view s) {
    if (s.empty()) return 0;
    auto [c, len] = code_point(s);
    return is_space(c) ? len : 0;
}

std::string_view trim_unicode_space(std::string_view s) {
    while (std::size_t n = space_at(s)) s.remove_prefix(n);
    // From the end: find the last character that is not white space.
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size();) {
        if (std::size_t n = space_at(s.substr(i))) {
            i += n;
        } else {
            i += code_point(s.substr(i)).second;
            end = i;
        }
    }
    return s.substr(0, end);
}

std::vector<std::string_view> split_unicode_space(std::string_view s, std::size_t max_fields) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < s.size()) {
        while (std::size_t n = space_at(s.substr(i))) i += n;
        if (i >= s.size()) break;
        if (max_fields && fields.size() == max_fields) break;
        const std::size_t start = i;
        while (i < s.size() && !space_at(s.substr(i))) i += code_point(s.substr(i)).second;
        fields.push_back(s.substr(start, i - start));
    }
    return fields;
}

std::string utf8_lossy(std::string_view s) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            out.push_back(static_cast<char>(b0));
            ++i;
            continue;
        }
        // The length the lead byte announces and the range its second byte
        // must fall in (which rules out overlong forms, surrogates and code
        // points above U+10FFFF).
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        }
        std::size_t j = i + 1;
        if (len != 0) {
            for (; j < i + len && j < s.size(); ++j) {
                const auto b = static_cast<unsigned char>(s[j]);
                if (b < lo || b > hi) break;
                lo = 0x80;
                hi = 0xBF;
            }
        }
        if (len != 0 && j == i + len) {
            out.append(s.substr(i, len));
        } else {
            out.append(kReplacement);
        }
        i = j;
    }
    return out;
}

bool unsafe_in_name(std::string_view name) {
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == ' ' || c == ',') return true;
    }
    return false;
}

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

enum class QuoteRules { Json, Debug };

// The text quoted, with `"`, `\` and control characters escaped: as JSON
// writes them, or as the JSON reader's error texts describe a string
// (NUL as \0, other controls and DEL as \u{hex}).
std::string quote(std::string_view text, QuoteRules rules) {
    const auto* hex = kHexDigits;
    const bool json = rules == QuoteRules::Json;
    std::string out = "\"";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        if (json && ch == '\b') {
            out += "\\b";
        } else if (json && ch == '\f') {
            out += "\\f";
        } else if (json && c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else if (!json && c == 0) {
            out += "\\0";
        } else if (!json && (c < 0x20 || c == 0x7F)) {
            out += "\\u{";
            if (c >> 4) out += hex[c >> 4];
            out += hex[c & 15];
            out += '}';
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::string json_quote(std::string_view s) {
    return quote(utf8_lossy(s), QuoteRules::Json);
}

std::string debug_quote(std::string_view s) {
    return quote(s, QuoteRules::Debug);
}

std::string_view cut_chars(std::string_view s, std::size_t max) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < max && pos < s.size(); ++n) pos += code_point(s.substr(pos)).second;
    return s.substr(0, pos);
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const auto b : bytes) {
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 15];
    }
    return out;
}

}  // namespace corvane::text
