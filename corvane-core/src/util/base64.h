#pragma once

// Standard base64 (RFC 4648 alphabet, "=" padding), as OpenSSH public-key
// lines, known_hosts entries and PEM bodies use it.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::base64 {

std::string encode(std::string_view bytes, bool pad = true);
// Appends the padded encoding of `bytes` to `out`, written in place.
void append_encoded(std::string& out, std::string_view bytes);

enum class Breaks {
    Reject,    // any byte outside the alphabet fails
    LineEnds,  // CR and LF are ignored
    Blanks,    // CR, LF, space and tab are ignored (PEM bodies)
};

// Decodes padded base64; nullopt on a byte outside the alphabet, a length
// that is not a multiple of four, or padding anywhere but at the end.
std::optional<std::string> decode(std::string_view text, Breaks breaks = Breaks::Reject);

}  // namespace corvane::base64
