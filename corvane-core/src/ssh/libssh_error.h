#pragma once

// What a failed libssh call reads as. libssh keeps one error text per
// session, the last that any call set, and a call on a connection that has
// ended may fail without setting its own: its text is then another call's
// (the end's, a refusal from long before, or the marker below). Owner
// thread, or the connecting thread, only.

#include <libssh/libssh.h>

#include <optional>
#include <string>

#include "ssh/libssh_log.h"
#include "util/core_error.h"

namespace corvane {

// What a connection that ended without a reason of ours reads as.
inline constexpr const char* kConnectionClosedText = "connection closed";

// Sets a text no libssh call sets (libssh 0.10 cannot clear its text): a
// call that fails and leaves it in place failed without a text of its own.
void mark_last_error(ssh_session s);
bool last_error_marked(ssh_session s);

// Whether the connection has ended: the peer closed it, or libssh did
// after an error.
bool session_ended(ssh_session s);

// A call that failed while connecting, where calls run one at a time and
// the text is the failed call's own (a key-exchange mismatch also ends the
// connection, and its text says why): libssh's text, or "connection
// closed" where the call set none.
CoreError libssh_failure(ssh_session s);

// A call that failed on an established connection: once the connection
// has ended, its end ("connection closed"), whatever text libssh kept;
// before, as libssh_failure.
CoreError connection_failure(ssh_session s);

// What a handshake's calls meet on the socket, heard while they run (the
// watch lives on the connecting thread). libssh closes the connection
// itself when the key exchange finds no match; when its own KEXINIT still
// waits to go out in that same pass, it then writes to the socket it
// closed, and the text of that write ("Socket error: " and the text of
// errno 0) takes the place of the mismatch's.
class HandshakeWatch {
  public:
    explicit HandshakeWatch(ssh_session s);

    // Whether the connection's socket ended meanwhile.
    bool socket_ended() const { return ended_; }
    // The failure of a call that just failed: the text libssh had when
    // it closed the socket itself, the connection's end ("connection
    // closed") when the server or the network ended it, else
    // libssh_failure.
    CoreError failure() const;

  private:
    void heard(std::string_view line);

    ssh_session s_;
    bool ended_ = false;
    std::optional<std::string> cause_;
    LibsshLogWatch log_;
};

}  // namespace corvane
