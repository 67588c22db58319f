#pragma once

// The system random source (getrandom). A failure of it is not an error
// value: the process stops with "OS RNG unavailable".

#include <cstdint>
#include <span>
#include <string>

namespace corvane {

void fill_random(std::span<std::uint8_t> out);

// A fresh UUID version 4 as lower-case hyphenated text (36 characters).
std::string new_uuid_v4();

// `byte_count` fresh random bytes as lower-case hex digits (tokens,
// one-time names, temporary file tags).
std::string random_hex(std::size_t byte_count);

// 128 fresh random bits as 32 lower-case hex digits.
inline std::string random_hex_128() {
    return random_hex(16);
}

}  // namespace corvane
