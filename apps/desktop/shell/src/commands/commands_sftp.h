#pragma once

// The remote file commands of one request each: sftp_list, sftp_stat,
// sftp_home_dir, sftp_chmod, sftp_mkdir, sftp_rename, sftp_remove_file,
// sftp_remove_dir. All are spawned and take the state; each opens an SFTP
// client of its own and releases it before it answers.

namespace corvane::shell {

class Dispatcher;

void register_sftp_commands(Dispatcher& dispatcher);

}  // namespace corvane::shell
