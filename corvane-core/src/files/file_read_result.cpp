#include "files/file_read_result.h"

#include <array>
#include <cstring>
#include <string_view>

namespace corvane::files {

namespace {

// "0," to "255,": the text of each byte value with its separator.
struct ByteText {
    char text[4];
    std::uint8_t size;
};

constexpr std::array<ByteText, 256> make_byte_texts() {
    std::array<ByteText, 256> t{};
    for (unsigned v = 0; v < 256; ++v) {
        char digits[3]{};
        std::uint8_t n = 0;
        if (v >= 100) digits[n++] = static_cast<char>('0' + v / 100);
        if (v >= 10) digits[n++] = static_cast<char>('0' + v / 10 % 10);
        digits[n++] = static_cast<char>('0' + v % 10);
        for (std::uint8_t i = 0; i < n; ++i) t[v].text[i] = digits[i];
        t[v].text[n] = ',';
        t[v].size = static_cast<std::uint8_t>(n + 1);
    }
    return t;
}

constexpr auto kByteTexts = make_byte_texts();

constexpr std::string_view kHead = R"({"data":[)";
constexpr std::string_view kTrue = R"(],"truncated":true})";
constexpr std::string_view kFalse = R"(],"truncated":false})";

}  // namespace

std::string file_read_result_json(std::span<const std::uint8_t> data, bool truncated) {
    const std::string_view tail = truncated ? kTrue : kFalse;
    const std::size_t most = kHead.size() + 4 * data.size() + tail.size();
    std::string out;
    out.resize_and_overwrite(most, [&](char* buf, std::size_t) {
        char* p = buf;
        auto put = [&p](std::string_view s) {
            std::memcpy(p, s.data(), s.size());
            p += s.size();
        };
        put(kHead);
        for (const std::uint8_t b : data) {
            const ByteText& t = kByteTexts[b];
            std::memcpy(p, t.text, 4);  // room for four is always there
            p += t.size;
        }
        if (!data.empty()) --p;  // the last separator
        put(tail);
        return static_cast<std::size_t>(p - buf);
    });
    return out;
}

std::string to_json_text(const FileReadResult& result) {
    return file_read_result_json(result.data, result.truncated);
}

}  // namespace corvane::files
