#pragma once

// Uploads: one local file, or the contents of a local folder, to a server.
//
// A file is read in chunks of 32,768 bytes on the transfer's strand and sent
// with many WRITEs in flight (FileWriter); after each chunk whose WRITEs
// are all answered the reporter gets (bytes so far, total), in file order.
// A file counts as sent once every WRITE is answered, the file-sync request
// (when the server offers it) and the CLOSE included; a refused CLOSE fails
// the upload. The remote file is created with the local file's permission
// bits (an existing one keeps its own), is cut at its OPEN, and stays
// partial after a failure.
//
// Sources must be regular files (a link is followed): anything else ends
// the upload with "io error: not a regular file: " and its local path,
// before anything of it is sent (a FIFO would block for ever). A source is
// read to its end, whatever size it tells (a file of /sys or /proc holds
// other than its size); one whose size or modification time at its end
// differs from when it was opened fails with "io error: file changed while
// it was read: " and its local path (what reached the server is no one
// version of it).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sftp/sftp_client.h"
#include "sftp/transfer.h"

namespace corvane::sftp {

// What a tree upload sends, found before anything is sent: its folders,
// parents first (the first is the remote root), and its files, in walk
// order (each folder's entries in listing order, the folders found last
// read first).
struct UploadPlan {
    struct Dir {
        std::string remote;
        std::uint32_t mode = 0700;  // the local folder's bits, | 0700
    };
    struct File {
        std::string local;
        std::string remote;
        std::uint64_t size = 0;  // as listed: a link's own size
    };
    std::vector<Dir> dirs;
    std::vector<File> files;
};

// Walks the local folder `local_root` (blocks on the disk). Names go to
// the remote side as the bytes they are, after the parent's remote path
// and one "/". A folder is a folder by its own lstat; every other entry
// must be a regular file through its links. The first failure ends the
// walk: "io error: " and the system's text, or "not a regular file: " and
// the entry's local path.
Result<UploadPlan> walk_local_tree(std::string_view local_root, std::string_view remote_root);

// One local file to one remote file: local stat, open and regular-file
// check, OPEN (write, create, truncate, with the local mode) with the
// first chunks read while it is in flight, the WRITEs, the file-sync
// request when offered, CLOSE; reports (bytes so far, file size). The
// remote handle is closed on every path once opened.
void upload_file(std::shared_ptr<SftpClient> client, std::string local_path,
                 std::string remote_path, TransferContext context, Completion<void> done);

// The contents of a local folder into a remote folder: the walk, then every
// folder ensured (created with its local mode when missing), then the
// files, opened in the walk's order, small ones several at once (TreeFiles:
// after a failure the files after it that were opened are removed); reports
// (the listed sizes of the files ended + the bytes so far of those in
// flight, the sum of the listed sizes). Walk and folders report nothing.
void upload_dir(std::shared_ptr<SftpClient> client, std::string local_path, std::string remote_path,
                TransferContext context, Completion<void> done);

// upload_dir when `is_dir`, else upload_file. A local path holding a NUL
// byte fails with "io error: path holds a NUL byte", nothing touched.
void upload_entry(std::shared_ptr<SftpClient> client, std::string local_path,
                  std::string remote_path, bool is_dir, TransferContext context,
                  Completion<void> done);

}  // namespace corvane::sftp
