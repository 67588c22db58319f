#pragma once

// Files the suites stream through a terminal session or read through the
// read commands.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::testing {

// Lower-case hex of a SHA-256 digest.
std::string hex_digest(std::span<const unsigned char> digest);

// A file of `size` pseudo-random bytes (every value occurs) that the rig's
// test user can read; gives its SHA-256 in hex.
std::string write_random_file(const std::filesystem::path& path, std::size_t size);

// A file's whole content; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The SHA-256 of a file's content in hex; empty when it cannot be read.
std::string sha256_of_file(const std::filesystem::path& path);

// The SHA-256 of `bytes` in hex: printable where a failure shows it.
std::string sha256_of_text(std::string_view bytes);

// A file a read command is given, and how many bytes it asks for at most.
struct ReadCase {
    const char* name;
    std::string content;
    std::uint64_t max_bytes;
};

// The read commands: a remote or a local file, from its start or its tail.
inline constexpr std::array<const char*, 4> kReadCommands = {"sftp_read_file", "sftp_read_tail",
                                                             "local_read_file", "local_read_tail"};

// The most the file viewer reads of a file.
inline constexpr std::size_t kViewerLargestRead = 30u << 20;

// The files each transport's reads are checked on: every byte value, an
// empty file, and one longer than the read asks for.
std::vector<ReadCase> small_read_cases();
// The same and the viewer's largest read, of random bytes: what every
// transport's reads are checked on end to end.
std::vector<ReadCase> transport_read_cases();

// What `cmd` answers for `c`: the bytes it keeps (the first or the last, up
// to the limit) and whether a read from the start was cut short.
struct ReadResult {
    std::string bytes;
    bool truncated;
};
ReadResult expected_read(const ReadCase& c, std::string_view cmd);

}  // namespace corvane::testing
