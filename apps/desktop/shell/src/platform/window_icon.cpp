#include "platform/window_icon.h"

namespace corvane::shell {

namespace {

constexpr unsigned char pixels[] = {
#include "platform/window_icon_rgba.inc"
};
static_assert(sizeof pixels == window_icon_size * window_icon_size * 4);

}  // namespace

std::span<const unsigned char, 4096> window_icon_rgba() {
    return std::span<const unsigned char, 4096>(pixels);
}

}  // namespace corvane::shell
