#pragma once

// `corvane --serve [--port N] [--test-mode]`: the loopback browser
// transport as a process of its own.

#include <cstdint>

namespace corvane::shell {

struct ServeOptions {
    std::uint16_t port = 0;
    bool test_mode = false;
};

int run_serve(const ServeOptions& options);

}  // namespace corvane::shell
