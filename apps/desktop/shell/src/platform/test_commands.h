#pragma once

// Commands that exist only in test mode: they emit events and drive the
// plugin doubles.

namespace corvane::shell {

class Dispatcher;
class EventHub;
class TestPlugins;

// test_emit, test_dialog_answers, test_clipboard, test_opened.
void register_test_commands(Dispatcher& dispatcher, EventHub& hub, TestPlugins& doubles);

}  // namespace corvane::shell
