#pragma once

// Listing one remote directory into entries (OPENDIR, READDIR until the
// end, CLOSE), the one listing that the listing command, the tree walks
// and the recursive removal share.

#include <memory>
#include <string>
#include <vector>

#include "sftp/sftp_client.h"
#include "sftp/sftp_entry.h"

namespace corvane::sftp {

// The requests go one after another. Each READDIR reply's names go in
// front of those collected so far (the last batch first, each in the
// server's order); "." and ".." are dropped, nothing else is, nothing is
// sorted. Any failure, also of the CLOSE, gives no partial list; after a
// failed READDIR the handle is left to end with the channel. `done` runs on
// the connection's owner thread (or at once, see SftpClient).
void list_remote_dir(std::shared_ptr<SftpClient> client, std::string path,
                     Completion<std::vector<SftpEntry>> done);

}  // namespace corvane::sftp
