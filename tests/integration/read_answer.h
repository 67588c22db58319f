#pragma once

// The answer of a head or tail read as a responder without a bytes sink
// gets it (`{"data":[97,98,99],"truncated":false}`; the page gets the bytes
// as they are), read back without generic JSON values: a 30 MiB read is
// about 110 MB of text, 31 million values in a generic parser.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::testing {

struct ReadAnswer {
    std::string data;
    bool truncated = false;
    std::size_t length = 0;  // of the text read
};

// Reads the answer at the start of `text`, in exactly the compact form the
// back end writes (no white space, each byte as plain decimal digits);
// none for anything else.
inline std::optional<ReadAnswer> read_answer(std::string_view text) {
    constexpr std::string_view kHead = R"({"data":[)";
    constexpr std::string_view kTruncated = R"(],"truncated":)";
    if (!text.starts_with(kHead)) return std::nullopt;
    ReadAnswer out;
    out.data.reserve(text.size() / 4);
    std::size_t at = kHead.size();
    bool first = true;
    while (at < text.size() && text[at] != ']') {
        if (!first) {
            if (text[at] != ',') return std::nullopt;
            ++at;
        }
        first = false;
        unsigned value = 0;
        std::size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[at++] - '0');
            ++digits;
        }
        const bool leading_zero = digits > 1 && text[at - digits] == '0';
        if (digits == 0 || value > 255 || leading_zero) return std::nullopt;
        out.data.push_back(static_cast<char>(value));
    }
    if (!text.substr(at).starts_with(kTruncated)) return std::nullopt;
    at += kTruncated.size();
    for (const auto& [word, truncated] : {std::pair{"true}", true}, std::pair{"false}", false}}) {
        if (text.substr(at).starts_with(word)) {
            out.truncated = truncated;
            out.length = at + std::string_view(word).size();
            return out;
        }
    }
    return std::nullopt;
}

}  // namespace corvane::testing
