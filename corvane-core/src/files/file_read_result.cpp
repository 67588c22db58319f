#include "files/file_read_result.h"

#include <array>
#include <cstring>
#include <string_view>

#include "util/large_pages.h"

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

FileReadJson::FileReadJson(std::uint64_t expected_bytes) {
    // An answer's envelope ({"id":N,"ok":...}) is added in place later.
    constexpr std::size_t kEnvelope = 64;
    text_.reserve(kEnvelope + kHead.size() + 4 * expected_bytes + kFalse.size());
    // Written once from end to end: faulting in 4 KiB pages cost as much
    // as the writing.
    advise_large_pages(text_);
    text_ = kHead;
}

void FileReadJson::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    const std::size_t used = text_.size();
    text_.resize_and_overwrite(used + 4 * bytes.size() + 1, [&](char* buf, std::size_t) {
        char* p = buf + used;
        if (!first_) *p++ = ',';
        for (const std::uint8_t b : bytes) {
            const ByteText& t = kByteTexts[b];
            std::memcpy(p, t.text, 4);  // room for four is always there
            p += t.size;
        }
        --p;  // the last separator
        return static_cast<std::size_t>(p - buf);
    });
    first_ = false;
}

std::string FileReadJson::finish(bool truncated) && {
    text_ += truncated ? kTrue : kFalse;
    return std::move(text_);
}

std::string file_read_result_json(std::span<const std::uint8_t> data, bool truncated) {
    FileReadJson json(data.size());
    json.append(data);
    return std::move(json).finish(truncated);
}

std::string to_json_text(const FileReadResult& result) {
    return file_read_result_json(result.data, result.truncated);
}

}  // namespace corvane::files
