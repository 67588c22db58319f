#pragma once

// Owning pointers for libssh handles.

#include <memory>

#include <libssh/libssh.h>

#include "util/unique_fd.h"

namespace corvane {

struct SshKeyDeleter {
    void operator()(ssh_key k) const { ssh_key_free(k); }
};
using SshKeyPtr = std::unique_ptr<ssh_key_struct, SshKeyDeleter>;

struct SshEventDeleter {
    void operator()(ssh_event e) const { ssh_event_free(e); }
};
using SshEventPtr = std::unique_ptr<ssh_event_struct, SshEventDeleter>;

// Sends the disconnect message and closes the session's side. libssh
// writes only after a poll found the socket writable and drops what is
// unwritten when it disconnects, so this polls once first. Also frees every
// channel of the session. The session must not be in an ssh_event.
void disconnect_session(ssh_session s);

// libssh closes the socket it runs over itself when the peer ends the
// connection (end of file, an error, its disconnect message); from then on
// the number is not ours and may already name another thread's descriptor.
// Lets go of `fd` without closing it in that case. Call it before the
// session is disconnected (which forgets the socket without closing it).
void release_if_closed(ssh_session s, UniqueFd& fd);

// A session is disconnected before it is freed, so no channel of it may be
// freed after this runs.
struct SshSessionDeleter {
    void operator()(ssh_session s) const {
        disconnect_session(s);
        ssh_free(s);
    }
};
using SshSessionPtr = std::unique_ptr<ssh_session_struct, SshSessionDeleter>;

// Text that libssh allocated (exported keys).
struct SshCharDeleter {
    void operator()(char* p) const { ssh_string_free_char(p); }
};
using SshCharPtr = std::unique_ptr<char, SshCharDeleter>;

}  // namespace corvane
