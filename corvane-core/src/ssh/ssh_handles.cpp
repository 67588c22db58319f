/*
 * Gives libssh's disconnect one non-blocking flush and poll, and detects a descriptor libssh has
 * already closed by comparing it with the session's current one.
 */
#include "ssh/ssh_handles.h"

namespace corvane {

void disconnect_session(ssh_session s) {
    if (ssh_is_connected(s)) {
        const SshEventPtr ev(ssh_event_new());
        if (ev && ssh_event_add_session(ev.get(), s) == SSH_OK) {
            ssh_blocking_flush(s, 0);
            ssh_event_dopoll(ev.get(), 0);
            ssh_event_remove_session(ev.get(), s);
        }
    }
    ssh_disconnect(s);
}

void release_if_closed(ssh_session s, UniqueFd& fd) {
    // A mismatch, including after libssh closed the socket, means the number is no longer ours.
    if (fd && ssh_get_fd(s) != fd.get()) (void)fd.release();
}

}  // namespace corvane
