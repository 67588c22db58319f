/*
 * Hands out one SftpClient per connection. `open_sftp` finds the session's SshClient and its
 * SharedSftp, and `use` either answers with the running client or starts a new one, queuing every
 * caller that arrives during the start. `started` keeps a successful client and answers the whole
 * queue.
 */
#include "sftp/open_sftp.h"

#include <utility>

#include "ssh/session_manager.h"

namespace corvane::sftp {

void SharedSftp::use(std::shared_ptr<SshClient> ssh, const SftpOptions& options,
                     SftpClient::Started done) {
    std::unique_lock lock(mu_);
    // A start is running, so this caller gets that start's outcome.
    if (starting_) return waiting_.push_back(std::move(done));
    if (client_ && !client_->stopped() && client_->options() == options) {
        auto client = client_;
        lock.unlock();
        // Answered on the owner thread, as a start is.
        auto answer = std::make_shared<SftpClient::Started>(std::move(done));
        if (client->post([client, answer] { (*answer)(client); })) return;
        // The connection has just ended: a start tells how.
        lock.lock();
        done = std::move(*answer);
        // Another caller may have begun a start while the lock was released.
        if (starting_) return waiting_.push_back(std::move(done));
    }
    starting_ = true;
    client_.reset();  // its users keep it until they are done
    waiting_.push_back(std::move(done));
    // Unlocked before starting, since `started` takes mu_ and may be reached from the start.
    lock.unlock();
    SftpClient::start(std::move(ssh), options,
                      [self = shared_from_this()](Result<std::shared_ptr<SftpClient>> client) {
                          self->started(std::move(client));
                      });
}

void SharedSftp::started(Result<std::shared_ptr<SftpClient>> client) {
    std::vector<SftpClient::Started> waiting;
    {
        std::lock_guard lock(mu_);
        starting_ = false;
        if (client) client_ = *client;
        waiting.swap(waiting_);
    }
    // Called outside the lock so that a callback may call `use` again; every waiter gets the same
    // outcome.
    for (auto& done : waiting) done(client);
}

void open_sftp(const SessionManager& sessions, std::uint64_t session_id, const SftpOptions& options,
               SftpClient::Started done) {
    std::shared_ptr<SshClient> ssh;
    std::shared_ptr<SharedSftp> shared;
    {
        auto session = sessions.get_session(session_id);
        if (!session) return done(fail(session.error()));
        ssh = (*session)->client;
        shared = (*session)->sftp->get_or_make<SharedSftp>();
    }
    shared->use(std::move(ssh), options, std::move(done));
}

}  // namespace corvane::sftp
