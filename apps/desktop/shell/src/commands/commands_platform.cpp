#include "commands/commands_platform.h"

namespace corvane::shell {

void register_platform_commands(Dispatcher& d) {
    // One body serves both: this platform is neither sandboxed nor iOS.
    auto answer_false = [](Call& c) { c.ok(false); };
    d.add({"local_sandboxed", CommandMode::Synchronous, TakesState::No, answer_false});
    d.add({"platform_ios_on_mac", CommandMode::Synchronous, TakesState::No, answer_false});

    // Refused after the argument is read, so a bad argument still gets its
    // own text.
    d.add({"local_grants_add", CommandMode::Synchronous, TakesState::Yes, [](Call& c) {
               if (c.read(arg::Text{"path"})) c.fail("folder grants are only supported on macOS");
           }});
}

}  // namespace corvane::shell
