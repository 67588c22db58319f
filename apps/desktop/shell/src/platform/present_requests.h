#pragma once

// The desktop window's side of the single-instance socket, on the GLib main
// loop: a later launch's request brings the window forward.

#include <functional>
#include <string>

#include "util/unique_fd.h"

namespace corvane::shell {

// Serves `listener` (from claim_desktop) until the process ends. Each
// connection from a process of the same user that sends a whole request
// within a few seconds gets `present(startup_id)` called, on the main
// loop, and, when that returns true, the answer that its window is forward;
// anything else is closed unanswered (a window that is closing returns
// false, and the launch then takes the folder once it is free). Nothing
// here ever waits: reads happen as bytes arrive.
void serve_present_requests(UniqueFd listener,
                            std::function<bool(const std::string& startup_id)> present);

}  // namespace corvane::shell
