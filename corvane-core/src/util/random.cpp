#include "util/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "util/text_util.h"

namespace corvane {

void fill_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fputs("OS RNG unavailable\n", stderr);
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string new_uuid_v4() {
    std::uint8_t b[16];
    fill_random(b);
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(hex[b[i] >> 4]);
        s.push_back(hex[b[i] & 0x0F]);
    }
    return s;
}

std::string random_hex(std::size_t byte_count) {
    std::vector<std::uint8_t> bytes(byte_count);
    fill_random(bytes);
    return text::hex_lower(bytes);
}

}  // namespace corvane
