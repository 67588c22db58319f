#include "json/json_text.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace corvane::json {

std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t len;
    std::uint32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that a string holds as they are: printable ASCII but `"` and `\`.
constexpr bool plain(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default: {
            const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            out.append(u, sizeof u);
        }
    }
}

template <class J>
void append_value(std::string& out, const J& v) {
    using T = typename J::value_t;
    switch (v.type()) {
        case T::null:
            out += "null";
            return;
        case T::boolean:
            out += v.template get<bool>() ? "true" : "false";
            return;
        case T::number_integer:
        case T::number_unsigned: {
            char buf[24];
            const auto [end, ec] =
                v.type() == T::number_unsigned
                    ? std::to_chars(buf, buf + sizeof buf, v.template get<std::uint64_t>())
                    : std::to_chars(buf, buf + sizeof buf, v.template get<std::int64_t>());
            out.append(buf, end);
            return;
        }
        case T::string:
            append_string(out, v.template get_ref<const std::string&>());
            return;
        case T::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ',';
                first = false;
                append_value(out, e);
            }
            out += ']';
            return;
        }
        case T::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ',';
                first = false;
                append_string(out, it.key());
                out += ':';
                append_value(out, it.value());
            }
            out += '}';
            return;
        }
        default:
            // Floating point (and the binary type, which JSON text never
            // holds) as the library writes them.
            out += v.dump();
    }
}

}  // namespace

void append_string(std::string& out, std::string_view bytes) {
    out += '"';
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t start = i;
        while (i < bytes.size() && plain(static_cast<unsigned char>(bytes[i]))) ++i;
        out.append(bytes.substr(start, i - start));
        if (i == bytes.size()) break;
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            append_escape(out, c);
            ++i;
            continue;
        }
        if (const std::size_t n = utf8_sequence(bytes, i)) {
            out.append(bytes.substr(i, n));
            i += n;
            continue;
        }
        const char u[] = {'\\', 'u', 'd', 'c', kHex[c >> 4], kHex[c & 15]};
        out.append(u, sizeof u);
        ++i;
    }
    out += '"';
}

std::string quote(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    append_string(out, bytes);
    return out;
}

std::optional<std::uint8_t> escaped_byte(std::uint32_t unit) {
    if (unit < 0xDC80 || unit > 0xDCFF) return std::nullopt;
    return static_cast<std::uint8_t>(unit - 0xDC00);
}

std::string write_compact(const nlohmann::json& value) {
    std::string out;
    append_value(out, value);
    return out;
}

std::string write_compact(const nlohmann::ordered_json& value) {
    std::string out;
    append_value(out, value);
    return out;
}

}  // namespace corvane::json
