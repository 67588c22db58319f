#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <span>

#include "app/command_line.h"
#include "platform/serve.h"
#ifdef CORVANE_WINDOW
#include "platform/desktop.h"
#endif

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

#ifdef CORVANE_WINDOW
// Serving runs in the program built without the window's libraries, beside
// this one in a build, else where it is installed; the process stays the
// same (exec). Returns only when that program cannot be run: this one then
// serves, holding those libraries.
void serve_without_window(char** argv) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return;
    for (const auto& served : {exe.parent_path() / "corvane-serve",
                               (exe.parent_path() / CORVANE_SERVED_FROM_BIN).lexically_normal()}) {
        ::execv(served.c_str(), argv);
    }
}
#endif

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
#ifdef CORVANE_WINDOW
            serve_without_window(argv);
#endif
            return corvane::shell::run_serve({.port = line->port, .test_mode = line->test_mode});
        case CommandLine::Mode::desktop:
            break;
    }
#ifdef CORVANE_WINDOW
    corvane::shell::run();
#else
    // The served program has no window: `corvane` opens it.
    std::fputs(corvane::shell::usage_text().c_str(), stderr);
    return 2;
#endif
}
