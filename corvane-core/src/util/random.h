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

// 128 fresh random bits as 32 lower-case hex digits (tokens, one-time names).
std::string random_hex_128();

}  // namespace corvane
