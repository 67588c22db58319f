#pragma once

// The one-request operations on remote paths that the file commands and
// the transfers share. Each sends its path unchanged (no joining, no
// normalising) and fails with the client's description; `done` runs on the
// connection's owner thread (or at once, see SftpClient).

#include <cstdint>
#include <memory>
#include <string>

#include "sftp/remote_entry.h"
#include "sftp/sftp_client.h"

namespace corvane::sftp {

// STAT (following links).
void stat_remote_path(const std::shared_ptr<SftpClient>& client, const std::string& path,
                      Completion<SftpStat> done);
// REALPATH "."; the first name unchanged, "no file" for an empty list.
void remote_home_dir(const std::shared_ptr<SftpClient>& client, Completion<std::string> done);

// One MKDIR with an empty attribute block (the server picks the mode);
// parents are not made. `make_remote_dir` is the same operation.
void create_remote_dir(const std::shared_ptr<SftpClient>& client, const std::string& path,
                       Completion<void> done);
inline void make_remote_dir(const std::shared_ptr<SftpClient>& client, const std::string& path,
                            Completion<void> done) {
    create_remote_dir(client, path, std::move(done));
}
// A STAT whose mode has the bit 0x4000 counts as a directory already;
// anything else (a failed STAT included) leads to create_remote_dir, whose
// outcome is the answer.
void ensure_remote_dir(const std::shared_ptr<SftpClient>& client, const std::string& path,
                       Completion<void> done);
// The same, the MKDIR carrying `attrs` (a tree upload gives its folders'
// modes).
void ensure_remote_dir(const std::shared_ptr<SftpClient>& client, const std::string& path,
                       const Attributes& attrs, Completion<void> done);

// SETSTAT with the permissions alone, `mode` sent as given.
void set_remote_mode(const std::shared_ptr<SftpClient>& client, const std::string& path,
                     std::uint32_t mode, Completion<void> done);
void remove_remote_file(const std::shared_ptr<SftpClient>& client, const std::string& path,
                        Completion<void> done);
void remove_remote_dir(const std::shared_ptr<SftpClient>& client, const std::string& path,
                       Completion<void> done);
// RENAME, version 3: no flags; an existing target is the server's affair.
void rename_remote_path(const std::shared_ptr<SftpClient>& client, const std::string& from,
                        const std::string& to, Completion<void> done);

}  // namespace corvane::sftp
