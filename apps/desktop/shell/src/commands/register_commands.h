#pragma once

// The one place that registers every command whose body exists.

namespace corvane::shell {

class Dispatcher;

// Registers every command whose body exists, with its mode.
void register_commands(Dispatcher& dispatcher);

}  // namespace corvane::shell
