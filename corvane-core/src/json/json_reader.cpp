#include "json/json_reader.h"
#include "json/json_text.h"
#include "util/text_util.h"
#include "util/try.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::json {

namespace {

bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of ASCII, 32 bytes, then eight bytes at a time.
        while (i + 32 <= text.size()) {
            std::uint64_t words[4];
            std::memcpy(words, text.data() + i, 32);
            if ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ull) break;
            i += 32;
        }
        while (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i == text.size()) break;
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = utf8_sequence(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string Error::to_string() const {
    if (!has_position) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string missing_field(std::string_view key) {
    return "missing field `" + std::string(key) + "`";
}
std::string duplicate_field(std::string_view key) {
    return "duplicate field `" + std::string(key) + "`";
}
std::string unknown_variant(std::string_view found, std::string_view expected_list) {
    return "unknown variant `" + std::string(found) + "`, expected " + std::string(expected_list);
}
std::string invalid_length(std::size_t found, std::string_view expected) {
    return "invalid length " + std::to_string(found) + ", expected " + std::string(expected);
}
std::string too_many_elements(std::size_t found) {
    return invalid_length(found, "fewer elements in array");
}
std::string invalid_type(std::string_view found, std::string_view expected) {
    return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
    return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string describe_string(std::string_view s) {
    return "string " + text::debug_quote(s);
}

std::string describe_unsigned(std::uint64_t v) {
    return "integer `" + std::to_string(v) + "`";
}
std::string describe_signed(std::int64_t v) {
    return "integer `" + std::to_string(v) + "`";
}

std::string describe_float(double v) {
    // Plain decimal notation with the fewest digits that read back the same,
    // and always a decimal point.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s = ec == std::errc() ? std::string(buf, end) : std::to_string(v);
    if (s.find('.') == std::string::npos && s.find("inf") == std::string::npos &&
        s.find("nan") == std::string::npos)
        s += ".0";
    return "floating point `" + s + "`";
}

template <class J>
static std::string describe_generic(const J& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return "boolean";
        case nlohmann::json::value_t::number_unsigned:
            return describe_unsigned(v.template get<std::uint64_t>());
        case nlohmann::json::value_t::number_integer:
            return describe_signed(v.template get<std::int64_t>());
        case nlohmann::json::value_t::number_float:
            return describe_float(v.template get<double>());
        case nlohmann::json::value_t::string:
            return describe_string(v.template get_ref<const std::string&>());
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        default:
            return "bytes";
    }
}

std::string describe(const nlohmann::ordered_json& v) {
    return describe_generic(v);
}
std::string describe(const nlohmann::json& v) {
    return describe_generic(v);
}

std::string dump_for_reading(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string dump_for_reading(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A parsed value read in place: the frames of the open containers and the
// value that stands next (null once it has been consumed).
struct Reader::Tree {
    struct Frame {
        const nlohmann::json* container;
        nlohmann::json::const_iterator it;
    };
    const nlohmann::json* next = nullptr;
    std::vector<Frame> frames;
};

namespace {

Kind kind_of(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
            return Kind::Null;
        case nlohmann::json::value_t::boolean:
            return Kind::Bool;
        case nlohmann::json::value_t::string:
            return Kind::String;
        case nlohmann::json::value_t::array:
            return Kind::Array;
        case nlohmann::json::value_t::object:
            return Kind::Object;
        default:
            return Kind::Number;
    }
}

// A value's string as its compact text would read back: ill-formed UTF-8
// (only a value built in code can hold it) as U+FFFD.
std::string tree_text(const std::string& s) {
    return valid_utf8(s) ? s : text::utf8_lossy(s);
}

std::string tree_describe(const nlohmann::json& v) {
    if (v.is_string()) return describe_string(tree_text(v.get_ref<const std::string&>()));
    return describe(v);
}

// Whether the containers of `v` nest `limit` deep or deeper. Iterative:
// the value may come from anywhere.
bool nests_at_least(const nlohmann::json& v, int limit) {
    if (!v.is_structured()) return false;
    std::vector<std::pair<const nlohmann::json*, int>> stack{{&v, 1}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (depth >= limit) return true;
        for (const auto& child : *node)
            if (child.is_structured()) stack.emplace_back(&child, depth + 1);
    }
    return false;
}

}  // namespace

Reader::Reader(std::string_view text, Options options)
    : text_(text), options_(options), depth_remaining_(options.max_depth + 1) {}

Reader::Reader(const nlohmann::json& value, Options options)
    : options_(options), depth_remaining_(kMaxDepth + 1), tree_(std::make_unique<Tree>()) {
    options_.positions = false;
    tree_->next = &value;
}

Reader::~Reader() = default;

void Reader::place(Error& e, std::size_t at) const {
    // Positions are worked out only for a fault: counting lines as the text
    // is read would cost every read.
    const std::string_view before = text_.substr(0, std::min(at, text_.size()));
    const auto last_nl = before.rfind('\n');
    e.has_position = true;
    e.line = static_cast<std::uint32_t>(1 + std::count(before.begin(), before.end(), '\n'));
    e.column = static_cast<std::uint32_t>(
        last_nl == std::string_view::npos ? before.size() : before.size() - last_nl - 1);
}

void Reader::skip_ws() {
    while (!at_end() && is_ws(cur())) bump();
}

Error Reader::fault_here(std::string message) const {
    Error e{std::move(message)};
    if (options_.positions) place(e, pos_);
    return e;
}

Error Reader::fault_at_next(std::string message) const {
    Error e{std::move(message)};
    if (options_.positions) place(e, at_end() ? pos_ : pos_ + 1);
    return e;
}

Error Reader::fault_at_key(std::string message) const {
    Error e{std::move(message)};
    if (options_.positions) place(e, key_pos_);
    return e;
}

Error Reader::locate(Error e) const {
    if (e.has_position || !options_.positions) return e;
    place(e, pos_);
    return e;
}

Read<Kind> Reader::peek() {
    if (tree_) {
        if (!tree_->next) return std::unexpected(fault_here("EOF while parsing a value"));
        return kind_of(*tree_->next);
    }
    skip_ws();
    if (at_end()) return std::unexpected(fault_at_next("EOF while parsing a value"));
    switch (cur()) {
        case 'n':
            return Kind::Null;
        case 't':
        case 'f':
            return Kind::Bool;
        case '"':
            return Kind::String;
        case '[':
            return Kind::Array;
        case '{':
            return Kind::Object;
        default:
            if (cur() == '-' || is_digit(cur())) return Kind::Number;
            return std::unexpected(fault_at_next("expected value"));
    }
}

Read<void> Reader::literal(std::string_view word) {
    for (char expected : word) {
        if (at_end()) return std::unexpected(fault_at_next("EOF while parsing a value"));
        if (cur() != expected) return std::unexpected(fault_at_next("expected ident"));
        bump();
    }
    return {};
}

Read<std::string> Reader::raw_string() {
    std::string out;
    for (;;) {
        // Copy a run of plain bytes at once.
        std::size_t start = pos_;
        while (pos_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            if (c >= 0x80) {
                const std::size_t n = utf8_sequence(text_, pos_);
                if (n == 0) {
                    out.append(text_.substr(start, pos_ - start));
                    return std::unexpected(fault_at_next("invalid unicode code point"));
                }
                pos_ += n;
            } else {
                ++pos_;
            }
        }
        out.append(text_.substr(start, pos_ - start));
        if (at_end()) return std::unexpected(fault_here("EOF while parsing a string"));
        const char c = cur();
        if (c == '"') {
            bump();
            return out;
        }
        if (c != '\\') {
            return std::unexpected(
                fault_at_next("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        bump();
        if (at_end()) return std::unexpected(fault_here("EOF while parsing a string"));
        const char esc = cur();
        bump();
        switch (esc) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                auto hex4 = [&]() -> Read<std::uint32_t> {
                    std::uint32_t v = 0;
                    for (int k = 0; k < 4; ++k) {
                        if (at_end())
                            return std::unexpected(fault_here("EOF while parsing a string"));
                        const int h = hex_value(cur());
                        if (h < 0) return std::unexpected(fault_at_next("invalid escape"));
                        bump();
                        v = (v << 4) | static_cast<std::uint32_t>(h);
                    }
                    return v;
                };
                auto cp = CORVANE_TRY(hex4());
                std::uint32_t code = cp;
                if (code >= 0xDC00 && code <= 0xDFFF) {
                    const auto byte = options_.byte_escapes ? escaped_byte(code) : std::nullopt;
                    if (!byte) return std::unexpected(fault_here("invalid unicode code point"));
                    out.push_back(static_cast<char>(*byte));
                    break;
                }
                if (code >= 0xD800 && code <= 0xDBFF) {
                    if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
                        return std::unexpected(fault_here("invalid unicode code point"));
                    bump();
                    bump();
                    auto low = CORVANE_TRY(hex4());
                    if (low < 0xDC00 || low > 0xDFFF)
                        return std::unexpected(fault_here("invalid unicode code point"));
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, code);
                break;
            }
            default:
                return std::unexpected(fault_here("invalid escape"));
        }
    }
}

Read<Reader::Number> Reader::number() {
    const std::size_t start = pos_;
    bool negative = false;
    if (cur() == '-') {
        negative = true;
        bump();
    }
    if (at_end()) return std::unexpected(fault_at_next("EOF while parsing a value"));
    if (cur() == '0') {
        bump();
        if (!at_end() && is_digit(cur())) return std::unexpected(fault_at_next("invalid number"));
    } else if (is_digit(cur())) {
        while (!at_end() && is_digit(cur())) bump();
    } else {
        return std::unexpected(fault_at_next("invalid number"));
    }
    bool is_float = false;
    bool negative_exponent = false;
    if (!at_end() && cur() == '.') {
        is_float = true;
        bump();
        if (at_end() || !is_digit(cur())) return std::unexpected(fault_at_next("invalid number"));
        while (!at_end() && is_digit(cur())) bump();
    }
    if (!at_end() && (cur() == 'e' || cur() == 'E')) {
        is_float = true;
        bump();
        if (!at_end() && (cur() == '+' || cur() == '-')) {
            negative_exponent = cur() == '-';
            bump();
        }
        if (at_end() || !is_digit(cur())) return std::unexpected(fault_at_next("invalid number"));
        while (!at_end() && is_digit(cur())) bump();
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    Number n{};
    if (!is_float) {
        if (!negative) {
            auto [p, ec] = std::from_chars(first, last, n.u);
            if (ec == std::errc() && p == last) {
                n.cls = Number::Class::Unsigned;
                return n;
            }
        } else {
            auto [p, ec] = std::from_chars(first, last, n.i);
            if (ec == std::errc() && p == last) {
                n.cls = Number::Class::Negative;
                return n;
            }
        }
        // Integers beyond 64 bits read as floating point.
    }
    auto [p, ec] = std::from_chars(first, last, n.f);
    if (ec == std::errc::result_out_of_range) {
        if (!negative_exponent) return std::unexpected(fault_here("number out of range"));
        n.f = negative ? -0.0 : 0.0;
    }
    n.cls = Number::Class::Float;
    return n;
}

Read<Reader::Number> Reader::any_number() {
    auto k = CORVANE_TRY(peek());
    if (k != Kind::Number || tree_) return std::unexpected(wrong_type("a number"));
    return number();
}

Read<std::string> Reader::consume_described(bool containers) {
    auto k = CORVANE_TRY(peek());
    if (tree_) {
        std::string d = tree_describe(*tree_->next);
        if (k != Kind::Array && k != Kind::Object) {
            tree_->next = nullptr;
        } else if (containers) {
            CORVANE_TRY(skip());
        }
        return d;
    }
    switch (k) {
        case Kind::Null:
            CORVANE_TRY(literal("null"));
            return std::string("null");
        case Kind::Bool:
            CORVANE_TRY(literal(cur() == 't' ? "true" : "false"));
            return std::string("boolean");
        case Kind::String: {
            bump();
            auto s = CORVANE_TRY(raw_string());
            return describe_string(s);
        }
        case Kind::Array:
        case Kind::Object: {
            std::string d = k == Kind::Array ? "sequence" : "map";
            if (containers) {
                CORVANE_TRY(skip());
            }
            return d;
        }
        case Kind::Number: {
            auto n = CORVANE_TRY(number());
            switch (n.cls) {
                case Number::Class::Unsigned:
                    return describe_unsigned(n.u);
                case Number::Class::Negative:
                    return describe_signed(n.i);
                case Number::Class::Float:
                    return describe_float(n.f);
            }
        }
    }
    return std::string();
}

Error Reader::wrong_type(std::string_view expected) {
    auto found = consume_described(false);
    if (!found) return std::move(found.error());
    return fault_here(invalid_type(*found, expected));
}

Read<std::string> Reader::string(std::string_view expected) {
    auto k = CORVANE_TRY(peek());
    if (k != Kind::String) return std::unexpected(wrong_type(expected));
    if (tree_) return tree_string(expected);
    bump();
    return raw_string();
}

Read<bool> Reader::boolean(std::string_view expected) {
    auto k = CORVANE_TRY(peek());
    if (k != Kind::Bool) return std::unexpected(wrong_type(expected));
    if (tree_) {
        const bool value = tree_->next->get<bool>();
        tree_->next = nullptr;
        return value;
    }
    const bool value = cur() == 't';
    CORVANE_TRY(literal(value ? "true" : "false"));
    return value;
}

Read<void> Reader::null(std::string_view expected) {
    auto k = CORVANE_TRY(peek());
    if (k != Kind::Null) return std::unexpected(wrong_type(expected));
    if (tree_) {
        tree_->next = nullptr;
        return {};
    }
    return literal("null");
}

Read<std::uint64_t> Reader::unsigned_integer(std::uint64_t max, std::string_view expected) {
    auto k = CORVANE_TRY(peek());
    if (k != Kind::Number) return std::unexpected(wrong_type(expected));
    if (tree_) return tree_unsigned(max, expected);
    auto n = CORVANE_TRY(number());
    switch (n.cls) {
        case Number::Class::Unsigned:
            if (n.u > max)
                return std::unexpected(fault_here(invalid_value(describe_unsigned(n.u), expected)));
            return n.u;
        case Number::Class::Negative:
            return std::unexpected(fault_here(invalid_value(describe_signed(n.i), expected)));
        case Number::Class::Float:
            return std::unexpected(fault_here(invalid_type(describe_float(n.f), expected)));
    }
    return 0;
}

Read<void> Reader::enter() {
    if (--depth_remaining_ == 0) return std::unexpected(fault_at_next("recursion limit exceeded"));
    return {};
}

Read<void> Reader::object_begin() {
    if (tree_) return tree_begin(Kind::Object);
    skip_ws();
    if (auto r = enter(); !r) return r;
    bump();  // '{'
    first_flags_.push_back(1);
    return {};
}

Read<std::optional<std::string>> Reader::next_key() {
    if (tree_) {
        auto& f = tree_->frames.back();
        if (f.it == f.container->end()) return std::nullopt;
        std::string key = tree_text(f.it.key());
        tree_->next = &f.it.value();
        ++f.it;
        return std::optional<std::string>(std::move(key));
    }
    skip_ws();
    if (at_end()) return std::unexpected(fault_at_next("EOF while parsing an object"));
    if (cur() == '}') return std::nullopt;
    if (first_flags_.back()) {
        first_flags_.back() = 0;
    } else {
        if (cur() != ',') return std::unexpected(fault_at_next("expected `,` or `}`"));
        bump();
        skip_ws();
        if (at_end()) return std::unexpected(fault_at_next("EOF while parsing a value"));
        if (cur() == '}') return std::unexpected(fault_at_next("trailing comma"));
    }
    if (cur() != '"') return std::unexpected(fault_at_next("key must be a string"));
    bump();
    auto key = CORVANE_TRY(raw_string());
    key_pos_ = pos_;
    skip_ws();
    if (at_end()) return std::unexpected(fault_at_next("EOF while parsing an object"));
    if (cur() != ':') return std::unexpected(fault_at_next("expected `:`"));
    bump();
    return std::optional<std::string>(std::move(key));
}

Read<void> Reader::object_end() {
    if (tree_) return tree_end();
    skip_ws();
    bump();  // '}', seen by next_key()
    first_flags_.pop_back();
    ++depth_remaining_;
    return {};
}

Read<void> Reader::array_begin() {
    if (tree_) return tree_begin(Kind::Array);
    skip_ws();
    if (auto r = enter(); !r) return r;
    bump();  // '['
    first_flags_.push_back(1);
    return {};
}

Read<bool> Reader::has_element() {
    if (tree_) {
        auto& f = tree_->frames.back();
        if (f.it == f.container->end()) return false;
        tree_->next = &*f.it;
        ++f.it;
        return true;
    }
    skip_ws();
    if (at_end()) return std::unexpected(fault_at_next("EOF while parsing a list"));
    if (cur() == ']') return false;
    if (first_flags_.back()) {
        first_flags_.back() = 0;
        return true;
    }
    if (cur() != ',') return std::unexpected(fault_at_next("expected `,` or `]`"));
    bump();
    skip_ws();
    if (at_end()) return std::unexpected(fault_at_next("EOF while parsing a value"));
    if (cur() == ']') return std::unexpected(fault_at_next("trailing comma"));
    return true;
}

Read<void> Reader::array_end() {
    if (tree_) return tree_end();
    skip_ws();
    bump();  // ']', seen by has_element()
    first_flags_.pop_back();
    ++depth_remaining_;
    return {};
}

void Reader::settle_after_fault(char closing) {
    if (tree_) return;
    skip_ws();
    if (!at_end() && cur() == closing) bump();
}

Read<void> Reader::skip() {
    auto k = CORVANE_TRY(peek());
    if (tree_) {
        // As deep as the text would have nested when read.
        if (nests_at_least(*tree_->next, depth_remaining_))
            return std::unexpected(fault_here("recursion limit exceeded"));
        tree_->next = nullptr;
        return {};
    }
    switch (k) {
        case Kind::Null:
            return literal("null");
        case Kind::Bool:
            return literal(cur() == 't' ? "true" : "false");
        case Kind::Number:
            CORVANE_TRY(number());
            return {};
        case Kind::String: {
            bump();
            auto s = CORVANE_TRY(raw_string());
            return {};
        }
        case Kind::Array: {
            if (auto r = array_begin(); !r) return r;
            for (;;) {
                auto more = CORVANE_TRY(has_element());
                if (!more) break;
                if (auto r = skip(); !r) return r;
            }
            return array_end();
        }
        case Kind::Object: {
            if (auto r = object_begin(); !r) return r;
            for (;;) {
                auto key = CORVANE_TRY(next_key());
                if (!key) break;
                if (auto r = skip(); !r) return r;
            }
            return object_end();
        }
    }
    return {};
}

Read<void> Reader::finish() {
    if (tree_) return {};
    skip_ws();
    if (!at_end()) return std::unexpected(fault_at_next("trailing characters"));
    return {};
}

Read<std::string> Reader::tree_string(std::string_view) {
    std::string s = tree_text(tree_->next->get_ref<const std::string&>());
    tree_->next = nullptr;
    return s;
}

Read<std::uint64_t> Reader::tree_unsigned(std::uint64_t max, std::string_view expected) {
    const nlohmann::json& v = *tree_->next;
    tree_->next = nullptr;
    // A value built in code may hold a non-negative integer as signed.
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
        const auto u = v.is_number_unsigned() ? v.get<std::uint64_t>()
                                              : static_cast<std::uint64_t>(v.get<std::int64_t>());
        if (u > max)
            return std::unexpected(fault_here(invalid_value(describe_unsigned(u), expected)));
        return u;
    }
    if (v.is_number_integer())
        return std::unexpected(
            fault_here(invalid_value(describe_signed(v.get<std::int64_t>()), expected)));
    return std::unexpected(fault_here(invalid_type(describe_float(v.get<double>()), expected)));
}

Read<void> Reader::tree_begin(Kind kind) {
    auto k = CORVANE_TRY(peek());
    if (k != kind) return std::unexpected(fault_here("expected value"));
    if (auto r = enter(); !r) return r;
    tree_->frames.push_back({tree_->next, tree_->next->cbegin()});
    tree_->next = nullptr;
    return {};
}

Read<void> Reader::tree_end() {
    tree_->frames.pop_back();
    tree_->next = nullptr;
    leave();
    return {};
}

}  // namespace corvane::json
