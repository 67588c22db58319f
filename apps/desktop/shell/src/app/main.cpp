#include <csignal>
#include <cstdio>
#include <span>

#include "app/command_line.h"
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

}  // namespace

int main(int argc, char** argv) {
    using corvane::shell::CommandLine;
    keep_running_on_sigpipe();
    const auto line = corvane::shell::read_command_line(
        std::span<const char* const>(argv + 1, argc > 1 ? argc - 1 : 0));
    if (!line) {
        std::fprintf(stderr, "corvane: %s\n%s", line.error().to_string().c_str(),
                     corvane::shell::usage_text().c_str());
        return 2;
    }
    switch (line->mode) {
        case CommandLine::Mode::help:
            std::fputs(corvane::shell::usage_text().c_str(), stdout);
            return 0;
        case CommandLine::Mode::version:
            std::printf("%s %s\n", CORVANE_PRODUCT_NAME, CORVANE_VERSION);
            return 0;
        case CommandLine::Mode::serve:
            return corvane::shell::run_serve({.port = line->port, .test_mode = line->test_mode});
        case CommandLine::Mode::desktop:
            break;
    }
    corvane::shell::run();
}
