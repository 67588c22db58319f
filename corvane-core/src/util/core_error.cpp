#include "util/core_error.h"

#include <cstring>

namespace corvane {

std::string os_error_text(int err) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* msg = strerror_r(err, buf, sizeof buf);
    return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

CoreError CoreError::io_errno(int err) {
    return {Kind::Io, os_error_text(err)};
}

std::string CoreError::to_string() const {
    switch (kind_) {
        case Kind::Ssh:
            return "ssh error: " + detail_;
        case Kind::Key:
            return "key error: " + detail_;
        case Kind::SshKey:
            return "ssh-key error: " + detail_;
        case Kind::Sftp:
            return "sftp error: " + detail_;
        case Kind::AuthFailed:
            return "authentication failed";
        case Kind::SessionNotFound:
            return "session not found: " + std::to_string(session_id_);
        case Kind::SessionClosed:
            return "session is closed";
        case Kind::Forward:
            return "forward error: " + detail_;
        case Kind::ForwardNotRunning:
            return "forward not running: " + detail_;
        case Kind::Vault:
            return "vault error: " + detail_;
        case Kind::Io:
            return "io error: " + detail_;
        case Kind::Json:
            return "json error: " + detail_;
        case Kind::Account:
        case Kind::Text:
            return detail_;
    }
    return {};
}

}  // namespace corvane
