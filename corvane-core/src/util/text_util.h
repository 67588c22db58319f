#pragma once

// Splitting and trimming text at Unicode white space (UTF-8); decoding
// bytes that may not be UTF-8.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::text {

// The length of the white-space character that starts `s`, or 0.
std::size_t space_at(std::string_view s);

std::string_view trim_unicode_space(std::string_view s);

// The fields between runs of white space; at most `max_fields` are taken
// (0: all of them).
std::vector<std::string_view> split_unicode_space(std::string_view s, std::size_t max_fields = 0);

// Whether a name (a host or user name) holds a character that could change
// the meaning of a line it is written into: a control character (below
// U+0020, or U+007F), a space or a comma.
bool unsafe_in_name(std::string_view name);

// The text as a JSON string literal: quoted, with `"`, `\` and control
// characters escaped; ill-formed UTF-8 as U+FFFD.
std::string json_quote(std::string_view s);

// Bytes as lower-case hex digits, two a byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);
// The bytes quoted as the JSON reader's error texts show a string: `"`,
// `\`, \n, \r and \t escaped as in JSON, NUL as \0, other control
// characters and DEL as \u{hex}; other bytes unchanged.
std::string debug_quote(std::string_view s);

// The first `max` characters of the text, never splitting one.
std::string_view cut_chars(std::string_view s, std::size_t max);

// The bytes as UTF-8 text: each ill-formed sequence (its longest prefix that
// could still have begun a character) becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace corvane::text
