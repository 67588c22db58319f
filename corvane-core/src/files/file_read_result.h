#pragma once

// The answer of the bounded head and tail reads of remote and local files
// (`FileReadResult`), and its JSON text.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvane::files {

// The most bytes a head or tail read gives, whatever it is asked for: the
// answer's text is up to four times as large, and a read of a huge file
// must not hold the memory or the file thread for long. A head read cut
// there is marked truncated like any other.
inline constexpr std::uint64_t kMostReadBytes = 64ull << 20;

// The limit a read actually applies for `max_bytes`.
constexpr std::uint64_t capped_read_limit(std::uint64_t max_bytes) {
    return max_bytes < kMostReadBytes ? max_bytes : kMostReadBytes;
}

struct FileReadResult {
    std::vector<std::uint8_t> data;  // the bytes read, in file order
    bool truncated = false;          // head reads: the file holds more
};

// {"data":[97,98,99],"truncated":false}: compact, `data` first, one decimal
// number per byte. Written straight from the bytes into one string sized
// once (a 30 MiB read is about 110 MB of text), never through generic JSON
// values; answer it as it stands.
std::string to_json_text(const FileReadResult& result);
std::string file_read_result_json(std::span<const std::uint8_t> data, bool truncated);

// The same text written piece by piece as the bytes arrive, so the bytes
// themselves never need to be held whole. The string is sized once for
// `expected_bytes` (only what is written takes memory) with room for the
// answer's envelope around it, so neither grows it again.
class FileReadJson {
  public:
    explicit FileReadJson(std::uint64_t expected_bytes);
    void append(std::span<const std::uint8_t> bytes);
    std::string finish(bool truncated) &&;

  private:
    std::string text_;
    bool first_ = true;
};

}  // namespace corvane::files
