#pragma once

// Starting a terminal session for the connect commands: the PTY shell on a
// new connection, the window that opened it, and the output pump.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "ssh/connect_target.h"
#include "ssh/shell_session.h"

namespace corvane::shell {

struct AppState;

using SessionStarted = std::function<void(Result<std::uint64_t>)>;

// Connects `target` through the state's session manager, opens the shell,
// registers the session and its window label and starts its output pump.
// `done` gets the new id or the failure's text (then nothing is registered
// and no event is ever emitted); it runs on the connection's thread.
void start_session(std::shared_ptr<AppState> state, std::string window_label, ConnectTarget target,
                   SessionStarted done, SessionOutputQueue::Limits limits = {});

}  // namespace corvane::shell
