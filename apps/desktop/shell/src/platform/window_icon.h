#pragma once

// The default window icon: a 32 x 32 RGBA image compiled into the program,
// made by the build from the application's icon drawing.

#include <cstddef>
#include <span>

namespace corvane::shell {

inline constexpr int window_icon_size = 32;

// Rows top to bottom, 4 bytes a pixel (red, green, blue, alpha; alpha not
// premultiplied).
std::span<const unsigned char, 4096> window_icon_rgba();

}  // namespace corvane::shell
