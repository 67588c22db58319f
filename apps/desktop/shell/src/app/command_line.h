#pragma once

// The program's arguments: none for the desktop window, `--serve` with its
// options for the loopback browser transport, and the two questions any
// program answers.

#include <cstdint>
#include <span>
#include <string>

#include "util/core_error.h"

namespace corvane::shell {

struct CommandLine {
    enum class Mode { desktop, serve, help, version };
    Mode mode = Mode::desktop;
    std::uint16_t port = 0;  // 0: any free port
    bool test_mode = false;
};

// The arguments after the program's name. Fails with a text that says what
// was wrong, for the usage message.
Result<CommandLine> read_command_line(std::span<const char* const> args);

// The usage text `--help` prints.
std::string usage_text();

}  // namespace corvane::shell
