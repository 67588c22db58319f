#pragma once

// The relay copy between two servers: a download from the source into a
// private staging folder on the local disk, then an upload from there to
// the destination, then the staging folder's removal, whatever happened.
//
// The staging folder is made with one mkdir of mode 0700 in the user's
// temporary folder (no parents; an existing name fails it, so a folder is
// never reused) and removed without following links.

#include <memory>
#include <string>
#include <string_view>

#include "sftp/sftp_client.h"
#include "sftp/transfer.h"

namespace corvane::sftp {

struct RelayStaging {
    std::string dir;   // the temporary folder, "corvane-relay-" and a UUID
    std::string path;  // the staged copy: in `dir`, or `dir` itself
};

// Where a relay of `remote_path` stages, in `temp_dir`: the staged copy is
// named after the last part of `remote_path` when that is a plain name,
// else it is the staging folder itself. Nothing is created.
RelayStaging relay_staging(std::string_view temp_dir, std::string_view remote_path);

// The relay's body: creates the staging folder (a failure ends it at
// once), downloads `remote_path` from `source` into the staged copy, on
// success uploads it to `dst_path` on `destination`, removes the staging
// folder (its outcome dropped) and answers the download's or the upload's
// result. Both halves report through the one reporter, each from 0.
void relay_transfer(std::shared_ptr<SftpClient> source, std::shared_ptr<SftpClient> destination,
                    std::string remote_path, std::string dst_path, bool is_dir,
                    RelayStaging staging, TransferContext context, Completion<void> done);

inline void relay_entry(std::shared_ptr<SftpClient> source, std::shared_ptr<SftpClient> destination,
                        std::string remote_path, std::string dst_path, bool is_dir,
                        RelayStaging staging, TransferContext context, Completion<void> done) {
    relay_transfer(std::move(source), std::move(destination), std::move(remote_path),
                   std::move(dst_path), is_dir, std::move(staging), std::move(context),
                   std::move(done));
}

}  // namespace corvane::sftp
