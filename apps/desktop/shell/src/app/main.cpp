#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/desktop.h"
#include "platform/serve.h"

namespace {

// A write to a pipe or socket whose reader has gone (a FIFO a copy writes
// into, a page that closed) must fail with EPIPE, not end the process. A
// handler rather than SIG_IGN: an ignored signal would stay ignored in the
// programs the application starts, a handled one is reset for them.
void keep_running_on_sigpipe() {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

int usage() {
    std::fputs("usage: corvane | corvane --serve [--port N] [--test-mode]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    keep_running_on_sigpipe();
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
