#pragma once

// Window and exit clean-up: a destroyed window's sessions are closed in the
// background; at exit every forward is stopped, then every session closed.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace corvane::shell {

struct AppState;
class SessionCloser;

// A window with this label was destroyed: takes its sessions out of
// session_windows and closes them one after another on the runtime.
// Returns at once; nothing happens when the window opened no session.
void on_window_destroyed(AppState& state, std::string_view label);

// Closes the sessions in order, each after the previous has finished;
// a failing close does not stop the rest.
void close_window_sessions(std::vector<std::uint64_t> ids, std::shared_ptr<SessionCloser> sessions);

// Stops every forward, then closes every session; blocks the calling thread
// (the main thread, never a runtime worker) until both are done.
void shutdown_cleanup(AppState& state);

}  // namespace corvane::shell
