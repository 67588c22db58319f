#pragma once

// The remote file commands: those of one request each (sftp_list,
// sftp_stat, sftp_home_dir, sftp_chmod, sftp_mkdir, sftp_rename,
// sftp_remove_file, sftp_remove_dir), the head and tail reads
// (sftp_read_file, sftp_read_tail) and the recursive removal
// (sftp_remove_all). All are spawned and take the state; each opens an
// SFTP client of its own and releases it before it answers.

namespace corvane::shell {

class Dispatcher;

void register_sftp_commands(Dispatcher& dispatcher);

}  // namespace corvane::shell
