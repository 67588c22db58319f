#pragma once

// The output pump of a terminal session: turns its output queue into the
// events "ssh-data:ID" (the bytes of one message, published as data: each
// transport frames them compactly) and "ssh-event:ID" ("eof", "exit:N",
// "closed", "error:TEXT"), emitted through the event hub to every window
// that listens.
//
// Each item waits until its own event name has a listener, and the items
// behind it wait too, so a page that subscribes after the connect answered
// still gets the banner, the first prompt and an early exit, in order. Once
// the session is gone from the registry nobody will subscribe any more, and
// what no one listens to is dropped. When a listening window's queue is
// full, or its page has not yet acknowledged a budget's worth of the
// session's data, the pump stops until there is room; the output queue
// then fills and the connection stops reading the channel. Its waits for
// room tell `floods` how the session's output floods.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/flood_budget.h"
#include "ipc/event_hub.h"
#include "ssh/shell_session.h"

namespace corvane::shell {

// The "ssh-event:" payload of a non-data item, as JSON text.
std::string session_event_payload(const SessionOutput& item);

// Starts the pump. It runs on whichever thread gives it work (the
// connection's as output arrives, a transport's as room opens or a listener
// comes), one at a time, and ends once the queue is closed and drained.
void start_output_pump(std::shared_ptr<EventHub> hub, std::shared_ptr<FloodBudgets> floods,
                       std::uint64_t session_id, std::shared_ptr<SessionOutputQueue> queue);

}  // namespace corvane::shell
