#pragma once

// Files the suites stream through a terminal session.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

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

}  // namespace corvane::testing
