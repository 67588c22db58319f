#pragma once

// Building blocks for record readers: a struct read from its object form or
// its array form, with the duplicate, missing and length rules shared by
// every record.

#include <array>
#include <bitset>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/json_reader.h"
#include "util/try.h"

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
    auto k = CORVANE_TRY(r.peek());
    if (k == Kind::Null) {
        CORVANE_TRY(r.null("a string"));
        return std::optional<std::string>();
    }
    auto s = CORVANE_TRY(r.string());
    return std::optional<std::string>(std::move(s));
}

// Reads the members of an object (the reader stands before "{"), handing
// each known key's index to `read_field`, which must consume the value.
// Unknown members are skipped. Returns which fields were seen.
template <std::size_t N, class ReadField>
Read<std::bitset<N>> read_members(Reader& r, const std::array<std::string_view, N>& keys,
                                  ReadField&& read_field) {
    CORVANE_TRY(r.object_begin());
    std::bitset<N> seen;
    auto body = [&]() -> Read<void> {
        for (;;) {
            auto key = CORVANE_TRY(r.next_key());
            if (!key) return {};
            std::size_t index = N;
            for (std::size_t i = 0; i < N; ++i) {
                if (keys[i] == *key) {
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
    CORVANE_TRY(r.object_end());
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
// them. Returns how many were read. `long_name` is a text, or a function
// giving it, made only when too few values fault.
template <class LongName, class ReadField>
Read<std::size_t> read_elements(Reader& r, std::size_t required, std::size_t total,
                                const LongName& long_name, ReadField&& read_field) {
    CORVANE_TRY(r.array_begin());
    std::size_t count = 0;
    auto body = [&]() -> Read<void> {
        for (; count < total; ++count) {
            auto more = CORVANE_TRY(r.has_element());
            if (!more) {
                if (count < required) {
                    if constexpr (std::is_invocable_v<const LongName&>)
                        return fault(invalid_length(count, long_name()));
                    else
                        return fault(invalid_length(count, long_name));
                }
                return {};
            }
            if (auto f = read_field(count); !f) return f;
        }
        auto more = CORVANE_TRY(r.has_element());
        if (!more) return {};
        std::size_t found = total;
        do {
            if (auto s = r.skip(); !s) return s;
            ++found;
            more = CORVANE_TRY(r.has_element());
        } while (more);
        return fault(too_many_elements(found));
    };
    if (auto b = body(); !b) return std::unexpected(settled(r, std::move(b.error()), ']'));
    CORVANE_TRY(r.array_end());
    return count;
}

}  // namespace corvane::json
