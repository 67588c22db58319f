#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/desktop.h"
#include "platform/serve.h"

namespace {

int usage() {
    std::fputs("usage: corvane | corvane --serve [--port N] [--test-mode]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The desktop application reads no arguments.
    if (argc <= 1) corvane::shell::run();

    corvane::shell::ServeOptions options;
    if (std::string_view(argv[1]) != "--serve") return usage();
    for (int i = 2; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--test-mode") {
            options.test_mode = true;
        } else if (a == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) return usage();
            options.port = static_cast<std::uint16_t>(port);
        } else {
            return usage();
        }
    }
    return corvane::shell::run_serve(options);
}
