#pragma once

// Runs one command on a host over an exec channel of a connection of its
// own, and collects what it printed and how it ended.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ssh/connect_target.h"
#include "ssh/session_manager.h"
#include "util/core_error.h"

namespace corvane {

struct RemoteRun {
    // None when the server closed the channel without one (the command
    // died of a signal) or refused to run the command.
    std::optional<std::uint32_t> exit_status;
    // Standard output and standard error in the order they arrived, as
    // UTF-8 with U+FFFD for what is not.
    std::string output;
    // The server refused the exec request: nothing ran.
    bool refused = false;
};

// Connects `target` as a session would (the manager's known_hosts, host-key
// check, prompt and settings), runs `command` without a PTY, waits for the
// channel to close and releases the connection (and the jump connection).
// `done` runs once, on a connection thread. Connecting, opening the channel
// and sending the request fail with their CoreError.
void run_command(const SessionManager& manager, ConnectTarget target, std::string command,
                 std::function<void(Result<RemoteRun>)> done);

}  // namespace corvane
