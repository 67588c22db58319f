#include "ssh/libssh_error.h"

#include <cstring>

namespace corvane {

namespace {

// What libssh says when an option is set to nothing, which no call made
// on an established connection sets.
constexpr const char* kMarkerText = "Invalid argument in ssh_options_set";

}  // namespace

void mark_last_error(ssh_session s) {
    (void)ssh_options_set(s, SSH_OPTIONS_HOST, nullptr);
}

bool last_error_marked(ssh_session s) {
    return ssh_get_error_code(s) == SSH_FATAL && std::strcmp(ssh_get_error(s), kMarkerText) == 0;
}

bool session_ended(ssh_session s) {
    return !ssh_is_connected(s) || (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

CoreError libssh_failure(ssh_session s) {
    const char* why = ssh_get_error(s);
    if (why == nullptr || *why == '\0' || last_error_marked(s)) {
        return CoreError::ssh(kConnectionClosedText);
    }
    return CoreError::ssh(why);
}

CoreError connection_failure(ssh_session s) {
    return session_ended(s) ? CoreError::ssh(kConnectionClosedText) : libssh_failure(s);
}

}  // namespace corvane
