/*
 * Thin wrappers that each turn one SFTP request on a remote path into a Completion, forwarding the
 * path unchanged and passing the client's error through as is. Only three add a step:
 * stat_remote_path converts the attributes, remote_home_dir picks one name from the reply, and
 * ensure_remote_dir puts a STAT before an optional MKDIR.
 */
#include "sftp/remote_ops.h"

#include "sftp/sftp_errors.h"

namespace corvane::sftp {

void stat_remote_path(const std::shared_ptr<SftpClient>& client, const std::string& path,
                      Completion<SftpStat> done) {
    // Only a successful STAT is converted into an SftpStat; an error reaches done untouched.
    client->stat(path, [done = std::move(done)](Result<Attributes> attrs) {
        if (!attrs) return done(fail(attrs.error()));
        done(make_sftp_stat(*attrs));
    });
}

void remote_home_dir(const std::shared_ptr<SftpClient>& client, Completion<std::string> done) {
    client->realpath(".", [done = std::move(done)](Result<std::vector<NameEntry>>&& names) {
        if (!names) return done(fail(names.error()));
        // A REALPATH reply with no names is still a success from the client, so it becomes
        // no_file() here instead of reading front() of an empty vector.
        if (names->empty()) return done(fail(no_file()));
        done(std::move(names->front().filename));
    });
}

void create_remote_dir(const std::shared_ptr<SftpClient>& client, const std::string& path,
                       Completion<void> done) {
    client->mkdir(path, Attributes{}, std::move(done));
}

void ensure_remote_dir(const std::shared_ptr<SftpClient>& client, const std::string& path,
                       Completion<void> done) {
    ensure_remote_dir(client, path, Attributes{}, std::move(done));
}

void ensure_remote_dir(const std::shared_ptr<SftpClient>& client, const std::string& path,
                       const Attributes& attrs, Completion<void> done) {
    // The lambda keeps its own copy of the client pointer, so the client stays alive until the
    // MKDIR is sent from inside the STAT's answer.
    client->stat(path,
                 [client, path, attrs, done = std::move(done)](Result<Attributes> found) mutable {
                     // Any STAT failure falls through to MKDIR, so a missing path gets created and
                     // any other problem is left for MKDIR to report.
                     if (found && counts_as_directory(found->permissions)) return done({});
                     client->mkdir(path, attrs, std::move(done));
                 });
}

void set_remote_mode(const std::shared_ptr<SftpClient>& client, const std::string& path,
                     std::uint32_t mode, Completion<void> done) {
    // Only permissions is filled in, so the SETSTAT asks to change nothing else.
    Attributes attrs;
    attrs.permissions = mode;
    client->setstat(path, attrs, std::move(done));
}

void remove_remote_file(const std::shared_ptr<SftpClient>& client, const std::string& path,
                        Completion<void> done) {
    client->remove(path, std::move(done));
}

void remove_remote_dir(const std::shared_ptr<SftpClient>& client, const std::string& path,
                       Completion<void> done) {
    client->rmdir(path, std::move(done));
}

void rename_remote_path(const std::shared_ptr<SftpClient>& client, const std::string& from,
                        const std::string& to, Completion<void> done) {
    client->rename(from, to, std::move(done));
}

}  // namespace corvane::sftp
