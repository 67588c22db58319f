#pragma once

// The session commands: ssh_connect, ssh_connect_host, ssh_connect_sftp_host,
// ssh_write, ssh_resize, ssh_disconnect. All are spawned and take the state;
// ssh_write and ssh_resize run on the transport's thread (RunsOn::Transport).

#include <memory>

#include "ipc/page_input.h"

namespace corvane::shell {

class Dispatcher;
struct AppState;

void register_ssh_commands(Dispatcher& dispatcher);

// The sessions' input as the transports take it (ipc/page_input.h), as
// ssh_write writes it: to the shell of a registered terminal session. A
// piece the shell's channel dropped, having closed, fails with "session is
// closed", so the page learns that its input was cut short.
InputTaker shell_input(std::shared_ptr<AppState> state);

}  // namespace corvane::shell
