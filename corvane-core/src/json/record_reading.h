#pragma once

// Building blocks for record readers: a struct read from its object form or
// its array form, with the duplicate, missing and length rules shared by
// every record.

#include <array>
#include <bitset>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_reader.h"

namespace corvane::json {

// A fault that has no position yet gets the one a streaming reader would
// report: after white space and the container's closing bracket.
inline Error settled(Reader& r, Error e, char closing) {
    if (e.has_position || !r.options().positions) return e;
    r.settle_after_fault(closing);
    return r.locate(std::move(e));
}

// Reads an optional text: absent when null.
inline Read<std::optional<std::string>> optional_string(Reader& r) {
    auto k = r.peek();
    if (!k) return std::unexpected(std::move(k.error()));
    if (*k == Kind::Null) {
        if (auto n = r.null("a string"); !n) return std::unexpected(std::move(n.error()));
        return std::optional<std::string>();
    }
    auto s = r.string();
    if (!s) return std::unexpected(std::move(s.error()));
    return std::optional<std::string>(std::move(*s));
}

// Reads the members of an object (the reader stands before "{"), handing
// each known key's index to `read_field`, which must consume the value.
// Unknown members are skipped. Returns which fields were seen.
template <std::size_t N, class ReadField>
Read<std::bitset<N>> read_members(Reader& r, const std::array<std::string_view, N>& keys,
                                  ReadField&& read_field) {
    if (auto b = r.object_begin(); !b) return std::unexpected(std::move(b.error()));
    std::bitset<N> seen;
    auto body = [&]() -> Read<void> {
        for (;;) {
            auto key = r.next_key();
            if (!key) return std::unexpected(std::move(key.error()));
            if (!*key) return {};
            std::size_t index = N;
            for (std::size_t i = 0; i < N; ++i) {
                if (keys[i] == **key) {
                    index = i;
                    break;
                }
            }
            if (index == N) {
                if (auto s = r.skip(); !s) return s;
                continue;
            }
            if (seen[index] && r.options().duplicates == Duplicates::Reject)
                return std::unexpected(r.fault_at_key(duplicate_field(keys[index])));
            seen.set(index);
            if (auto f = read_field(index); !f) return f;
        }
    };
    if (auto b = body(); !b) return std::unexpected(settled(r, std::move(b.error()), '}'));
    if (auto e = r.object_end(); !e) return std::unexpected(std::move(e.error()));
    return seen;
}

// The first required field (indices below `required`) not in `seen`, as a
// fault placed after the object.
template <std::size_t N>
std::optional<Error> first_missing(Reader& r, const std::array<std::string_view, N>& keys,
                                   const std::bitset<N>& seen, std::size_t required) {
    for (std::size_t i = 0; i < required; ++i)
        if (!seen[i]) return r.locate(Error{missing_field(keys[i])});
    return std::nullopt;
}

// Reads the array form (the reader stands before "["): the values of the
// fields in declaration order, at least `required` and at most `total` of
// them. Returns how many were read.
template <class ReadField>
Read<std::size_t> read_elements(Reader& r, std::size_t required, std::size_t total,
                                std::string_view long_name, ReadField&& read_field) {
    if (auto b = r.array_begin(); !b) return std::unexpected(std::move(b.error()));
    std::size_t count = 0;
    auto body = [&]() -> Read<void> {
        for (; count < total; ++count) {
            auto more = r.has_element();
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) {
                if (count < required) return fault(invalid_length(count, long_name));
                return {};
            }
            if (auto f = read_field(count); !f) return f;
        }
        auto more = r.has_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
        std::size_t found = total;
        do {
            if (auto s = r.skip(); !s) return s;
            ++found;
            more = r.has_element();
            if (!more) return std::unexpected(std::move(more.error()));
        } while (*more);
        return fault(too_many_elements(found));
    };
    if (auto b = body(); !b) return std::unexpected(settled(r, std::move(b.error()), ']'));
    if (auto e = r.array_end(); !e) return std::unexpected(std::move(e.error()));
    return count;
}

// Assigns the result of a read to `target`, or returns its fault.
#define CORVANE_READ_INTO(target, expr)                                                           \
    do {                                                                                          \
        auto corvane_read_value_ = (expr);                                                        \
        if (!corvane_read_value_) return std::unexpected(std::move(corvane_read_value_.error())); \
        (target) = std::move(*corvane_read_value_);                                               \
    } while (0)

}  // namespace corvane::json
