#include "sftp/open_sftp.h"

#include "ssh/session_manager.h"

namespace corvane::sftp {

void open_sftp(const SessionManager& sessions, std::uint64_t session_id, const SftpOptions& options,
               SftpClient::Started done) {
    std::shared_ptr<SshClient> ssh;
    {
        auto session = sessions.get_session(session_id);
        if (!session) return done(fail(session.error()));
        ssh = (*session)->client;
    }
    SftpClient::start(std::move(ssh), options, std::move(done));
}

}  // namespace corvane::sftp
