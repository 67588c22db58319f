// The desktop application with a test script in its page, for the tests
// under Xvfb. The script drives the page through the real bridge and
// reports what it sees on standard output ("probe: ..." lines) through the
// command test_report; test_close_window closes the window as its close
// button does. The scripts' paths come from CORVANE_PROBE_SCRIPT. The
// plugins are the test doubles unless CORVANE_PROBE_PLUGINS is "native".

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "ipc/dispatcher.h"
#include "platform/desktop.h"

using namespace corvane::shell;

int main() {
    DesktopOptions options;
    const char* plugins = std::getenv("CORVANE_PROBE_PLUGINS");
    options.test_mode = !(plugins && std::string_view(plugins) == "native");
    // A ':'-separated list of script files, injected in that order.
    if (const char* paths = std::getenv("CORVANE_PROBE_SCRIPT")) {
        std::stringstream list(paths);
        std::stringstream text;
        for (std::string path; std::getline(list, path, ':');) {
            std::ifstream in(path);
            text << in.rdbuf() << '\n';
        }
        options.test_script = text.str();
    }
    options.add_commands = [](Dispatcher& d, std::function<void()> close_window) {
        d.add({"test_report", CommandMode::Synchronous, TakesState::No, [](Call& c) {
                   auto args = c.read(arg::Text{"text"});
                   if (!args) return;
                   std::printf("probe: %s\n", std::get<0>(*args).c_str());
                   std::fflush(stdout);
                   c.ok_null();
               }});
        d.add({"test_close_window", CommandMode::Synchronous, TakesState::No,
               [close_window](Call& c) {
                   close_window();
                   c.ok_null();
               }});
    };
    run(options);
}
