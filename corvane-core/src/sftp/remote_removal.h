#pragma once

// Removal of a remote path whatever it is: a file, a link, or a folder
// with everything below it, one request at a time.

#include <memory>
#include <string>

#include "sftp/sftp_client.h"

namespace corvane::sftp {

// LSTAT `path`: anything but a folder (permissions present, the bit
// 040000 set, not both bits of 0120000) goes with one REMOVE, a link
// itself and never its target. A folder is walked depth first on a stack:
// each folder is listed and its entries handled in listing order, folders
// pushed, everything else removed at once with REMOVE; once every folder
// is listed they go with RMDIR, the last listed first, `path` last.
//
// A folder below `path` is LSTATed before it is listed and listed only
// when that answer is a folder too; anything else is removed as an entry.
// A server whose listing describes a link by its target so never leads the
// walk into the target.
//
// The walk takes at most kMostWalked entries in all ("folder tree too
// large") and no path of kMostPathBytes or more ("File name too long"), so
// a server presenting a folder loop or an endless tree is not followed for
// ever; it keeps the folders it has met by name, not by path.
//
// The first failure ends the walk with the client's description (or the
// listing's); what was removed stays removed. Names travel as the server
// sent them, UTF-8 or not. `done` runs on the connection's owner thread
// (or at once, see SftpClient), after the walk has let go of the client.
void remove_remote_all(std::shared_ptr<SftpClient> client, std::string path, Completion<void> done);

}  // namespace corvane::sftp
