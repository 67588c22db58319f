#pragma once

// Bounded reads of a remote file's head and tail, for the file viewer's
// previews: the file is read with many READs in flight (FileReader) into
// one buffer, which becomes the answer.
//
// Both STAT the path first (links followed) and open only a regular file
// (or one whose mode tells no type): anything else fails with "io error:
// not a regular file: " and the path, before the OPEN.
//
// Failures: the STAT and the OPEN fail with the client's description after
// "sftp error: ", a READ with the same description after "io error: ".
// Once the file is open, its CLOSE is sent in every outcome and not waited
// for; a failure gives no data. `done` runs on the connection's owner
// thread (or at once, see SftpClient), after the read has let go of the
// client.

#include <cstdint>
#include <memory>
#include <string>

#include "files/file_read_result.h"
#include "sftp/sftp_client.h"

namespace corvane::sftp {

// STAT, OPEN, then at most `max_bytes` + 1 bytes (saturating) from the start;
// `truncated` when more than `max_bytes` arrived, and the data cut to
// `max_bytes`. The one byte over only tells whether the file goes on.
void read_remote_file(std::shared_ptr<SftpClient> client, std::string path, std::uint64_t max_bytes,
                      Completion<files::FileReadResult> done);

// STAT (links followed; no size counts as 0), OPEN, then from size −
// `max_bytes` (or the start) until the end of the file or until
// `max_bytes` bytes have arrived, whichever comes first: a file that grows
// meanwhile, or one whose size the STAT does not tell, still gives at most
// `max_bytes` bytes. `truncated` is always false.
void read_remote_tail(std::shared_ptr<SftpClient> client, std::string path, std::uint64_t max_bytes,
                      Completion<files::FileReadResult> done);

}  // namespace corvane::sftp
