#pragma once

// The forward commands: forward_start, forward_stop, forward_status and
// forward_delete. All are spawned and take the state; listing and saving
// rules are record commands.

namespace corvane::shell {

class Dispatcher;

void register_forward_commands(Dispatcher& dispatcher);

}  // namespace corvane::shell
