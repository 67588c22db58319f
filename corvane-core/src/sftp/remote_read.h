#pragma once

// Bounded reads of a remote file's head and tail, for the file viewer's
// previews: the file is read with many READs in flight (FileReader), each
// as long as the server's announced read length allows up to 255 KiB, and
// its bytes handed on in file order as they arrive, so the answer can
// travel while the rest is read.
//
// Both STAT the path first (links followed) and open only a regular file
// (or one whose mode tells no type): anything else fails with "io error:
// not a regular file: " and the path, before the OPEN.
//
// Failures: the STAT and the OPEN fail with the client's description after
// "sftp error: ", a READ with the same description after "io error: ".
// Once the file is open, its CLOSE is sent in every outcome and not waited
// for. A failure after some bytes were taken makes those bytes no answer.
// `sink` and `done` run on the connection's owner thread (or at once, see
// SftpClient); `done` after the read has let go of the client.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "sftp/sftp_client.h"

namespace corvane::sftp {

// Where a read's bytes go.
struct ReadSink {
    // Once, after the STAT and before any bytes: the bytes the read expects
    // from the file's size (a hint; the file may change meanwhile).
    std::function<void(std::uint64_t expected)> expect;
    // The next bytes, in file order (valid during the call only).
    std::function<void(std::span<const std::uint8_t> bytes)> take;
};

// STAT, OPEN, then at most `max_bytes` + 1 bytes (saturating) from the start;
// at most `max_bytes` of them are taken, and `done` gets true (truncated)
// when more arrived. The one byte over only tells whether the file goes on.
void read_remote_file(std::shared_ptr<SftpClient> client, std::string path, std::uint64_t max_bytes,
                      ReadSink sink, Completion<bool> done);

// STAT (links followed; no size counts as 0), OPEN, then from size −
// `max_bytes` (or the start) until the end of the file or until
// `max_bytes` bytes have arrived, whichever comes first: a file that grows
// meanwhile, or one whose size the STAT does not tell, still gives at most
// `max_bytes` bytes. `done` gets false (never truncated).
void read_remote_tail(std::shared_ptr<SftpClient> client, std::string path, std::uint64_t max_bytes,
                      ReadSink sink, Completion<bool> done);

}  // namespace corvane::sftp
