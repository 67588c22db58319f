#pragma once

// Downloads: one remote file, or the contents of a remote folder, to the
// local disk.
//
// A file is read with many READs in flight (FileReader); each reply is
// written to the local file on the transfer's strand, in file order, and
// then reported (bytes so far, total): one report per READ reply written.
// What a file holds in memory is bounded by the channel's receive window:
// the READs in flight and the replies waiting for the disk share it.
//
// A file of up to half the reply queue (1 MiB with the usual window) is
// gathered first: its hidden file is made, written and renamed in one step
// on the strand once its bytes are in.
//
// The bytes go to a hidden file beside the target (files::DownloadTarget),
// renamed over it only once complete: a failure leaves no partial file and
// an existing target keeps its content. Complete means the hidden file
// holds exactly the bytes received up to the end of file the server
// reported, whatever size the STAT told (a file of /sys or /proc holds
// other than its size), with no READ that brought bytes past that end, and
// the file's FSTAT after the last READ tells the size and time its STAT
// (or listing) told: else "sftp error: file changed while it was read: "
// and the remote path. The file gets the remote mode's
// permission bits with the owner's read and write added (0600 when the
// server sent none); folders a tree download creates below its root get
// the listed bits with the owner's 0700 added. Set-id bits never carry
// over; the umask applies.
//
// Names from the server are joined to local folders only when they are
// plain names (files::is_plain_name); any other ends a tree download in
// its walk, before anything is created, with "sftp error: refused file
// name from server: " and the name as a JSON string.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sftp/sftp_client.h"
#include "sftp/transfer.h"

namespace corvane::sftp {

// One remote file to one local file: one STAT (following links; its mode
// for the local file, its size for the reports), OPEN for reading, the
// hidden local file, the READs, an FSTAT, the rename; reports (bytes so far, the
// size of its STAT, 0 without one). The remote handle is closed on every
// path once opened.
void download_file(std::shared_ptr<SftpClient> client, std::string remote_path,
                   std::string local_path, TransferContext context, Completion<void> done);

// The contents of a remote folder into a local folder: the walk (every
// folder listed first, at most kMostWalked entries, no local or remote path
// at the system's limit), then every folder created (the root's missing
// parents as they are, the root and below without following links: a link
// in the way fails with "io error: not a folder: " and its path), then
// the files, small ones several at once and each renamed into its folder
// only once those before it in the list are (TreeFiles: a failure leaves
// the files before it, none after); reports (the listed sizes of the files
// ended + the bytes so far of those in flight, the sum of the listed sizes).
// Walk and folders report nothing.
void download_dir(std::shared_ptr<SftpClient> client, std::string remote_path,
                  std::string local_path, TransferContext context, Completion<void> done);

// download_dir when `is_dir`, else download_file. A local path holding a
// NUL byte fails with "io error: path holds a NUL byte", nothing touched.
void download_entry(std::shared_ptr<SftpClient> client, std::string remote_path,
                    std::string local_path, bool is_dir, TransferContext context,
                    Completion<void> done);

// The mode a downloaded file is created with, from the remote mode.
std::uint32_t downloaded_file_mode(std::optional<std::uint32_t> remote);
// The mode of a folder a tree download creates, from the listed mode.
std::uint32_t downloaded_dir_mode(std::optional<std::uint32_t> listed);

}  // namespace corvane::sftp
