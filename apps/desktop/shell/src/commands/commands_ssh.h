#pragma once

// The session commands: ssh_connect, ssh_connect_host, ssh_connect_sftp_host,
// ssh_write, ssh_resize, ssh_disconnect. All are spawned and take the state;
// ssh_write and ssh_resize run on the transport's thread (RunsOn::Transport).

namespace corvane::shell {

class Dispatcher;

void register_ssh_commands(Dispatcher& dispatcher);

}  // namespace corvane::shell
