#pragma once

// The one table of the SFTP client's descriptions of a failure. Each is
// the detail of a CoreError of the Sftp kind, so it reads after
// "sftp error: "; the transfers put the same texts after "io error: "
// where their Parts say so.

#include <cstdint>
#include <string>
#include <string_view>

#include "sftp/sftp_wire.h"
#include "util/core_error.h"

namespace corvane::sftp {

// "Ok" ... "Operation unsupported" for 0 to 8; "Unknown status N" above.
std::string status_name(std::uint32_t code);
// The status name, ": " and the server's message.
std::string status_text(const Status& status);
CoreError status_error(const Status& status);

// No reply in time (on the client's clock, see SftpClient).
CoreError timeout_error();
// A reply of a kind the request does not expect.
CoreError unexpected_packet();
// The handle limit: a directory's text and a file's differ in one letter.
CoreError dir_handle_limit();
CoreError file_handle_limit();
// A name list that should hold at least one name holds none.
CoreError no_file();
// The connection was disconnected or lost.
CoreError connection_closed();
// The server closed the channel or ended its output.
CoreError channel_closed();
CoreError subsystem_refused();
// A reply longer than the client reads.
CoreError reply_too_long(std::uint32_t length);
// A path that would reach the server shortened.
CoreError path_holds_nul();
// The bounds of a listing ("folder listing too long") and of a walk
// ("folder tree too large", "File name too long").
CoreError listing_too_long();
CoreError tree_too_large();
CoreError remote_name_too_long();

// A remote path whose STAT tells another type than a regular file: "io
// error: not a regular file: " and the path, as a local source says it.
CoreError not_a_regular_file(std::string_view path);

// A file that changed while a transfer read it: "file changed while it was
// read: " and its path (an "sftp error: " for a remote file, "io error: "
// for a local one).
CoreError file_changed(std::string_view path);
CoreError local_file_changed(std::string_view path);
// A download whose local file does not hold exactly the bytes received.
CoreError download_mismatch(std::uint64_t on_disk, std::uint64_t received);

// Whether a path may be sent: no NUL byte (the server would stop there).
Result<void> check_remote_path(std::string_view path);

}  // namespace corvane::sftp
