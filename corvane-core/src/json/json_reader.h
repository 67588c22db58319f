#pragma once

// The strict JSON reader that every record, file and argument reader goes
// through. It reads straight from the text in document order, so the first
// fault in the document is the one reported, with its line and column.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>
#include "util/core_error.h"
#include "util/try.h"

namespace corvane::json {

struct Error {
    std::string message;
    bool has_position = false;
    std::uint32_t line = 0;
    std::uint32_t column = 0;

    // The message, followed by " at line L column C" when a position is known.
    std::string to_string() const;
};

template <class T>
using Read = std::expected<T, Error>;

inline std::unexpected<Error> fault(std::string message) {
    return std::unexpected(Error{std::move(message)});
}

// The fault as the core's error, where it leaves the reading code: a text
// error holding exactly what to_string() says.
inline CoreError core_error(const Error& e) {
    return CoreError::text(e.to_string());
}

// Shared wording of faults, so that every reader says the same thing.
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view found, std::string_view expected_list);
std::string invalid_length(std::size_t found, std::string_view expected);
std::string too_many_elements(std::size_t found);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
// Descriptions of a found value, as used inside invalid_type / invalid_value.
std::string describe_string(std::string_view s);
std::string describe_unsigned(std::uint64_t v);
std::string describe_signed(std::int64_t v);
std::string describe_float(double v);
// The description of any generic value.
std::string describe(const nlohmann::ordered_json& v);
std::string describe(const nlohmann::json& v);

enum class Duplicates {
    Reject,     // a key given twice in one object rejects the record
    LaterWins,  // the later value replaces the earlier one
};

// The deepest nesting of arrays and objects any reader accepts; the bridge
// holds page messages to the same limit before it builds a value.
inline constexpr int kMaxDepth = 128;

struct Options {
    bool positions = true;  // attach " at line L column C" to faults
    Duplicates duplicates = Duplicates::Reject;
    // The lone surrogates U+DC80 to U+DCFF read as the bytes 80 to FF
    // (json_text.h); any other lone surrogate is still a fault.
    bool byte_escapes = false;
    // The deepest nesting read; a scan that bounds what it builds itself
    // may go further.
    int max_depth = kMaxDepth;
};

enum class Kind { Null, Bool, Number, String, Array, Object };

class Reader {
  public:
    explicit Reader(std::string_view text, Options options = {});
    // Reads an already parsed value in place, as if it were its compact
    // text (object members in the value's own order). Faults carry no
    // position.
    explicit Reader(const nlohmann::json& value, Options options = {});
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    const Options& options() const { return options_; }

    // Kind of the next value, after white space. Fails at the end of input
    // or on a byte that cannot start a value.
    Read<Kind> peek();

    // Typed values. A value of another JSON type fails with
    // "invalid type: <found>, expected <expected>".
    Read<std::string> string(std::string_view expected = "a string");
    Read<bool> boolean(std::string_view expected = "a boolean");
    // An integer written without fraction or exponent, at most `max`.
    Read<std::uint64_t> unsigned_integer(std::uint64_t max, std::string_view expected);
    Read<std::uint16_t> u16() {
        auto v = CORVANE_TRY(unsigned_integer(0xFFFF, "u16"));
        return static_cast<std::uint16_t>(v);
    }
    // Null, or a fault naming `expected`.
    Read<void> null(std::string_view expected);
    // Reads any value and checks it, keeping nothing.
    Read<void> skip();

    // Consumes the value that stands next and reports it as being of the
    // wrong type. Arrays and objects are not consumed.
    Error wrong_type(std::string_view expected);
    // Consumes the next value and gives the description a type fault would
    // carry for it. Arrays and objects are consumed only when `containers`.
    Read<std::string> consume_described(bool containers);

    // Objects: object_begin() consumes "{". next_key() then gives each key
    // (consuming the ":" after it) or nullopt at the closing brace, which
    // object_end() consumes.
    Read<void> object_begin();
    Read<std::optional<std::string>> next_key();
    Read<void> object_end();

    // Arrays: array_begin() consumes "["; has_element() says whether another
    // element follows (consuming the "," before it); array_end() consumes "]".
    Read<void> array_begin();
    Read<bool> has_element();
    Read<void> array_end();

    // After a fault inside an object or array, positions it the way a
    // streaming reader would see it: after white space and the closing
    // bracket when that is what stands next.
    void settle_after_fault(char closing);

    // White space only may follow the top-level value.
    Read<void> finish();

    // Gives a position to a fault that has none yet: the position of the
    // last byte read.
    Error locate(Error e) const;
    Error fault_here(std::string message) const;
    Error fault_at_next(std::string message) const;
    // A fault about the key read last, placed just after that key.
    Error fault_at_key(std::string message) const;

    // Any number, in the class it was written in (text only).
    struct Number {
        enum class Class { Unsigned, Negative, Float } cls;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double f = 0;
    };
    Read<Number> any_number();

  private:
    Read<std::string> raw_string();  // after the opening quote
    Read<Number> number();
    Read<void> literal(std::string_view rest);
    Read<void> enter();
    void leave() { ++depth_remaining_; }
    struct Tree;
    Read<std::string> tree_string(std::string_view expected);
    Read<std::uint64_t> tree_unsigned(std::uint64_t max, std::string_view expected);
    Read<void> tree_begin(Kind kind);
    Read<void> tree_end();
    void skip_ws();
    bool at_end() const { return pos_ >= text_.size(); }
    char cur() const { return text_[pos_]; }
    void bump() { ++pos_; }
    // Gives `e` the line and column of the text before byte `at`.
    void place(Error& e, std::size_t at) const;

    std::string_view text_;
    Options options_;
    std::size_t pos_ = 0;
    std::size_t key_pos_ = 0;
    int depth_remaining_ = kMaxDepth;
    // Per open container: whether the first element or key has been read.
    std::string first_flags_;
    // Set when reading a parsed value instead of text.
    std::unique_ptr<Tree> tree_;
};

// Reads one whole document with `read` (a callable taking Reader&), then
// checks that only white space follows.
template <class F>
auto read_document(std::string_view text, Options options, F&& read)
    -> decltype(read(std::declval<Reader&>())) {
    Reader r(text, options);
    auto v = read(r);
    if (!v) return v;
    CORVANE_TRY(r.finish());
    return v;
}

// Reads a generic value (an already parsed command argument or server
// payload) with a record reader, in place: nothing is written out and read
// again. Faults carry no position.
template <class F>
auto read_value(const nlohmann::json& value, F&& read) -> decltype(read(std::declval<Reader&>()));
template <class F>
auto read_value(const nlohmann::ordered_json& value, F&& read)
    -> decltype(read(std::declval<Reader&>()));

std::string dump_for_reading(const nlohmann::json& value);
std::string dump_for_reading(const nlohmann::ordered_json& value);

template <class F>
auto read_value(const nlohmann::json& value, F&& read) -> decltype(read(std::declval<Reader&>())) {
    Reader r(value, Options{.positions = false});
    return read(r);
}
template <class F>
auto read_value(const nlohmann::ordered_json& value, F&& read)
    -> decltype(read(std::declval<Reader&>())) {
    const std::string text = dump_for_reading(value);
    return read_document(text, Options{.positions = false}, read);
}

// Whether `text` is valid UTF-8.
bool valid_utf8(std::string_view text);

}  // namespace corvane::json
