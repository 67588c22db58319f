#pragma once

// Installing a stored public key in a host's ~/.ssh/authorized_keys: the
// check of the key line, the remote command, and how its run is judged.

#include <expected>
#include <string>
#include <string_view>

#include "ssh/remote_command.h"
#include "util/core_error.h"

namespace corvane {

// The text in single quotes, each ' written as '\''.
std::string shell_quote(std::string_view text);

// The stored line must be exactly one OpenSSH public key: a known type and
// a blob that parses, no line break, CR or NUL. A synced or hand-edited
// value could otherwise add lines or key options to authorized_keys. Fails
// with "key error: invalid public key line".
Result<void> check_public_key_line(std::string_view line);

// Creates ~/.ssh (700) and authorized_keys (600) when missing and appends
// the line unless a line equals it exactly. A file whose last line lacks its
// line feed gets one first, so the two keys do not run together.
std::string deploy_command(std::string_view key_line);

// Success only with exit status 0; otherwise "deploy failed (exit N): " or
// "deploy failed (no exit status): " followed by the whole output, or, for
// an exec request the server refused (a server that only offers SFTP, say),
// "deploy failed: the server refused to run the command".
Result<void> deploy_outcome(const RemoteRun& run);

}  // namespace corvane
