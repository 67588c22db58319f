#pragma once

// The answer of the bounded head and tail reads of remote and local files
// (`FileReadResult`), and its JSON text.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvane::files {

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

}  // namespace corvane::files
