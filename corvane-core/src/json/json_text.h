#pragma once

// JSON text that carries any bytes exactly. File names and paths are bytes,
// not always UTF-8; the page must be able to send back exactly what it was
// given. Each byte of an ill-formed UTF-8 sequence travels as one lone
// surrogate from U+DC80 to U+DCFF ("\udcff" for the byte FF), which JSON
// text can hold and a JavaScript string keeps; well-formed UTF-8 travels as
// itself, so U+FFFD in a name still stands for the bytes EF BF BD. The
// reader maps those surrogates back (Options::byte_escapes).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace corvane::json {

// Appends `bytes` as a JSON string, quotes included, escaped as a compact
// nlohmann dump escapes (`"`, `\`, the C escapes, other controls as
// \u00xx) and each byte of an ill-formed UTF-8 sequence as its surrogate.
void append_string(std::string& out, std::string_view bytes);
std::string quote(std::string_view bytes);

// The byte a lone surrogate stands for: U+DC80 to U+DCFF give 80 to FF;
// anything else none.
std::optional<std::uint8_t> escaped_byte(std::uint32_t unit);

// The compact text of a value (as `dump()` writes it), its strings and
// keys written by `append_string`.
std::string write_compact(const nlohmann::json& value);
std::string write_compact(const nlohmann::ordered_json& value);

// The length of the well-formed UTF-8 sequence that starts at `s[i]`
// (1 to 4), or 0 when none does.
std::size_t utf8_sequence(std::string_view s, std::size_t i);

}  // namespace corvane::json
