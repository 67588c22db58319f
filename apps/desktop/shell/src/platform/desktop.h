#pragma once

// The desktop application: one GTK window with a WebKitGTK view on the
// embedded page.

#include <functional>
#include <string>

namespace corvane::shell {

struct DesktopOptions {
    // Test builds only: an extra script injected after the bridge script,
    // and the test-mode commands with the plugin doubles.
    std::string test_script;
    bool test_mode = false;
    // Test builds only: the window sends its events as scripts alone, as it
    // does when the web process's extension is missing.
    bool without_web_extension = false;
    // Test builds only: registers further commands; `close_window` closes
    // the window as its close button does.
    std::function<void(class Dispatcher&, std::function<void()> close_window)> add_commands;
};

// Runs the application until its window is closed, then ends the process.
[[noreturn]] void run(const DesktopOptions& options = {});

}  // namespace corvane::shell
