#pragma once

// A record's fields named once: one table per record (key, member, how the
// member is read and written) drives its strict reader, its text writer and
// its generic value, so a field added to the table reaches all three.
//
//   constexpr auto kSnippetFields = json::table<Snippet>(
//       "Snippet", json::field<&Snippet::id>("id", json::as_text), ...);
//
// Required fields come first: the object form needs them all, the array
// form at least them (`array_min`), in table order.

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json_text.h"
#include "json/record_reading.h"
#include "util/text_util.h"

namespace corvane::json {

enum class JsonLayout { Compact, File };

// Writes one object's members as nlohmann's dump writes them: compact, or
// indented two spaces a level with ": " after each key.
class TextMembers {
  public:
    // With `replaced`, text that is not UTF-8 is written with U+FFFD in
    // place of each ill-formed sequence and `*replaced` set; without, its
    // bytes travel as the escapes of json_text.h.
    TextMembers(std::string& out, JsonLayout layout, int depth, bool* replaced = nullptr)
        : out_(out), pretty_(layout == JsonLayout::File), depth_(depth), replaced_(replaced) {
        out_ += '{';
    }
    ~TextMembers() {
        if (pretty_ && !first_) {
            out_ += '\n';
            out_.append(2 * static_cast<std::size_t>(depth_), ' ');
        }
        out_ += '}';
    }
    TextMembers(const TextMembers&) = delete;
    TextMembers& operator=(const TextMembers&) = delete;

    void text(std::string_view key, std::string_view value) {
        name(key);
        string(value);
    }
    void null(std::string_view key) {
        name(key);
        out_ += "null";
    }
    void number(std::string_view key, std::uint64_t value) {
        name(key);
        char buf[24];
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
        out_.append(buf, end);
    }
    void boolean(std::string_view key, bool value) {
        name(key);
        out_ += value ? "true" : "false";
    }
    TextMembers object(std::string_view key) {
        name(key);
        return TextMembers(out_, pretty_ ? JsonLayout::File : JsonLayout::Compact, depth_ + 1,
                           replaced_);
    }

  private:
    void name(std::string_view key) {
        if (!first_) out_ += ',';
        first_ = false;
        if (pretty_) {
            out_ += '\n';
            out_.append(2 * static_cast<std::size_t>(depth_ + 1), ' ');
        }
        append_string(out_, key);
        out_ += pretty_ ? ": " : ":";
    }
    void string(std::string_view value) {
        if (replaced_ && !valid_utf8(value)) {
            *replaced_ = true;
            append_string(out_, text::utf8_lossy(value));
            return;
        }
        // A file must read back: text that is not UTF-8 fails as the
        // library fails it, with its own words.
        if (pretty_ && !valid_utf8(value)) (void)nlohmann::ordered_json(std::string(value)).dump();
        append_string(out_, value);
    }

    std::string& out_;
    bool pretty_;
    int depth_;
    bool* replaced_;
    bool first_ = true;
};

// Writes one object's members into a generic value (`nlohmann::json` or
// `ordered_json`).
template <class J>
class ValueMembers {
  public:
    explicit ValueMembers(J& value) : value_(value) { value_ = J::object(); }

    void text(std::string_view key, std::string_view value) { at(key) = std::string(value); }
    void null(std::string_view key) { at(key) = nullptr; }
    void number(std::string_view key, std::uint64_t value) { at(key) = value; }
    void boolean(std::string_view key, bool value) { at(key) = value; }
    ValueMembers object(std::string_view key) { return ValueMembers(at(key)); }

  private:
    J& at(std::string_view key) { return value_[std::string(key)]; }
    J& value_;
};

// How a member is read and written. Each codec reads a value with the
// strict reader and writes it through a member sink above.
struct TextCodec {
    Read<std::string> read(Reader& r) const { return r.string(); }
    template <class Sink>
    void write(Sink& m, std::string_view key, std::string_view v) const {
        m.text(key, v);
    }
};
// Null or absent reads as none; none is left out when written.
struct OptionalTextCodec {
    Read<std::optional<std::string>> read(Reader& r) const { return optional_string(r); }
    template <class Sink>
    void write(Sink& m, std::string_view key, const std::optional<std::string>& v) const {
        if (v) m.text(key, *v);
    }
};
// As OptionalTextCodec, but none is written as null.
struct NullableTextCodec {
    Read<std::optional<std::string>> read(Reader& r) const { return optional_string(r); }
    template <class Sink>
    void write(Sink& m, std::string_view key, const std::optional<std::string>& v) const {
        if (v)
            m.text(key, *v);
        else
            m.null(key);
    }
};
struct PortCodec {
    Read<std::uint16_t> read(Reader& r) const { return r.u16(); }
    template <class Sink>
    void write(Sink& m, std::string_view key, std::uint16_t v) const {
        m.number(key, v);
    }
};
struct U64Codec {
    Read<std::uint64_t> read(Reader& r) const { return r.unsigned_integer(UINT64_MAX, "u64"); }
    template <class Sink>
    void write(Sink& m, std::string_view key, std::uint64_t v) const {
        m.number(key, v);
    }
};
// A count that may be absent: null reads as none, and none is written as
// null; at most `Max`.
template <class T, std::uint64_t Max>
struct NullableCountCodec {
    Read<std::optional<T>> read(Reader& r) const {
        auto k = CORVANE_TRY(r.peek());
        if (k == Kind::Null) {
            CORVANE_TRY(r.null("a number"));
            return std::optional<T>();
        }
        auto v = CORVANE_TRY(r.unsigned_integer(Max, Max == UINT32_MAX ? "u32" : "u64"));
        return std::optional<T>(static_cast<T>(v));
    }
    template <class Sink>
    void write(Sink& m, std::string_view key, const std::optional<T>& v) const {
        if (v)
            m.number(key, *v);
        else
            m.null(key);
    }
};
struct BoolCodec {
    Read<bool> read(Reader& r) const { return r.boolean(); }
    template <class Sink>
    void write(Sink& m, std::string_view key, bool v) const {
        m.boolean(key, v);
    }
};

inline constexpr TextCodec as_text;
inline constexpr OptionalTextCodec as_optional_text;
inline constexpr NullableTextCodec as_nullable_text;
inline constexpr PortCodec as_port;
inline constexpr U64Codec as_u64;
inline constexpr BoolCodec as_bool;
inline constexpr NullableCountCodec<std::uint64_t, UINT64_MAX> as_nullable_u64;
inline constexpr NullableCountCodec<std::uint32_t, UINT32_MAX> as_nullable_u32;

// The member a field stands for: `Path` names it from the record down,
// `&Outer::inner, &Inner::member` for a member of a member.
template <auto... Path>
struct Member {
    template <class R>
    static constexpr auto& of(R& record) {
        return (record.*....*Path);
    }
};

template <auto Outer, class Access>
struct LiftedMember;
template <auto Outer, auto... Path>
struct LiftedMember<Outer, Member<Path...>> {
    using type = Member<Outer, Path...>;
};
template <auto Outer, class Access>
using Lifted = typename LiftedMember<Outer, Access>::type;

template <class Access, class Codec>
struct Field {
    std::string_view key;
    Codec codec;
    bool required = true;

    template <class R>
    Read<void> read(Reader& r, R& record) const {
        auto value = CORVANE_TRY(codec.read(r));
        Access::of(record) = std::move(value);
        return {};
    }
    template <class Sink, class R>
    void write(Sink& m, const R& record) const {
        codec.write(m, key, Access::of(record));
    }
};

// A field that every record has (`field`) or may leave out (`optional_field`,
// keeping the member's default when it does).
template <auto... Path, class Codec>
constexpr Field<Member<Path...>, Codec> field(std::string_view key, Codec codec) {
    return {key, codec, true};
}
template <auto... Path, class Codec>
constexpr Field<Member<Path...>, Codec> optional_field(std::string_view key, Codec codec) {
    return {key, codec, false};
}

template <class T, class... F>
struct Table {
    static constexpr std::size_t size = sizeof...(F);

    std::string_view name;  // "HostEntry", as faults name the record
    std::tuple<F...> fields;
    std::array<std::string_view, size> keys;
    std::size_t required = 0;   // the leading fields an object must have
    std::size_t array_min = 0;  // the fewest values the array form holds
    bool array_form = true;

    // Only the object form is read (a file the program alone writes).
    constexpr Table object_only() const {
        Table t = *this;
        t.array_form = false;
        return t;
    }
    // The array form holds every field, the optional ones too.
    constexpr Table array_whole() const {
        Table t = *this;
        t.array_min = size;
        return t;
    }

    Read<void> read_field(Reader& r, T& record, std::size_t i) const {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            Read<void> out;
            (void)((i == I && (out = std::get<I>(fields).read(r, record), true)) || ...);
            return out;
        }
        (std::index_sequence_for<F...>{});
    }
    template <class Sink>
    void write(Sink& m, const T& record) const {
        std::apply([&](const auto&... f) { (f.write(m, record), ...); }, fields);
    }
    std::string type_name() const { return "struct " + std::string(name); }
    std::string long_name() const {
        return type_name() + " with " + std::to_string(size) +
               (size == 1 ? " element" : " elements");
    }
};

namespace detail {
// Not constexpr: reached while building a table, it stops the build.
inline void required_fields_must_come_first() {}
}  // namespace detail

// The table of record T. Building it in a constexpr variable checks at
// compile time that no required field follows an optional one.
template <class T, class... F>
constexpr Table<T, F...> table(std::string_view name, F... fields) {
    Table<T, F...> t{name, {fields...}, {fields.key...}};
    bool optional_seen = false;
    for (bool required : {fields.required...}) {
        if (required && optional_seen) detail::required_fields_must_come_first();
        if (required) ++t.required;
        optional_seen = optional_seen || !required;
    }
    t.array_min = t.required;
    return t;
}

// The fields of `inner` (a table of the member `Outer` points to) followed
// by `more`, as a table of the outer record.
template <class T, auto Outer, class I, class... Access, class... Codec, class... More>
constexpr auto extend(std::string_view name, const Table<I, Field<Access, Codec>...>& inner,
                      More... more) {
    return std::apply(
        [&](const auto&... f) {
            return table<T>(
                name, Field<Lifted<Outer, Access>, Codec>{f.key, f.codec, f.required}..., more...);
        },
        inner.fields);
}

// Reads a record from its object form, or its array form in table order.
template <class T, class... F>
Read<T> read_record(Reader& r, const Table<T, F...>& t) {
    auto k = CORVANE_TRY(r.peek());
    T out{};
    auto field = [&](std::size_t i) { return t.read_field(r, out, i); };
    if (k == Kind::Object) {
        auto seen = CORVANE_TRY(read_members(r, t.keys, field));
        if (auto missing = first_missing(r, t.keys, seen, t.required))
            return std::unexpected(std::move(*missing));
        return out;
    }
    if (k == Kind::Array && t.array_form) {
        CORVANE_TRY(read_elements(
            r, t.array_min, t.size, [&] { return t.long_name(); }, field));
        return out;
    }
    return std::unexpected(r.wrong_type(t.type_name()));
}

// The record's object form as text, written straight from the record.
template <class T, class... F>
void append_record(std::string& out, const Table<T, F...>& t, const T& record, JsonLayout layout,
                   int depth) {
    TextMembers m(out, layout, depth);
    t.write(m, record);
}

// The record's object form as a generic value, members in table order
// (for `ordered_json`).
template <class J = nlohmann::ordered_json, class T, class... F>
J to_value(const Table<T, F...>& t, const T& record) {
    J value;
    ValueMembers<J> m(value);
    t.write(m, record);
    return value;
}

}  // namespace corvane::json
