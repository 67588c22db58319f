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

HandshakeWatch::HandshakeWatch(ssh_session s)
    : s_(s), log_(SSH_LOG_WARN, [this](std::string_view line) { heard(line); }) {}

// libssh tells each end of the socket as "Socket exception callback:
// CODE (ERRNO)" before it sets its text: code 2 with errno 0 is a write to
// the socket it had closed itself, and the text it has then is the one
// that ended the handshake.
void HandshakeWatch::heard(std::string_view line) {
    constexpr std::string_view kException = "Socket exception callback: ";
    const auto at = line.find(kException);
    if (ended_ || at == line.npos) return;
    ended_ = true;
    const char* why = ssh_get_error(s_);
    if (line.substr(at + kException.size()) == "2 (0)" && why != nullptr && *why != '\0' &&
        !last_error_marked(s_))
        cause_ = why;
}

CoreError HandshakeWatch::failure() const {
    if (cause_) return CoreError::ssh(*cause_);
    if (ended_) return CoreError::ssh(kConnectionClosedText);
    return libssh_failure(s_);
}

}  // namespace corvane
