#pragma once

// Where a transfer's steps run. Its state lives at its home, the
// connection's owner thread, where every SFTP completion runs: no lock
// guards it and no flag of it is read by two threads, as a plain transfer
// loop keeps a few locals. Its local file work runs on its strand, one job
// at a time in the order posted, and each job reports back by posting
// home. What the strand works on (the open local file, the folder chain)
// is the strand's alone; home hands it work, never touches it.
//
// Once the connection has ended its owner thread runs nothing more. What
// is posted home from then on runs on the strand instead, and only after
// the owner thread's last step (the failed completions of the requests it
// still had: its end callbacks run after them), so the transfer still ends,
// exactly once, on one thread at a time.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sftp/sftp_client.h"

namespace corvane::sftp {

// Runs jobs where they may wait on the local disk, one at a time and in the
// order given: a strand of the shell's pool for blocking work, never the
// owner thread of a connection, never a worker that must not block.
using LocalJob = std::move_only_function<void()>;
using LocalExecutor = std::function<void(LocalJob)>;

class TransferHome : public std::enable_shared_from_this<TransferHome> {
  public:
    static std::shared_ptr<TransferHome> make(std::shared_ptr<SftpClient> client,
                                              LocalExecutor strand);

    TransferHome(const TransferHome&) = delete;
    TransferHome& operator=(const TransferHome&) = delete;

    SftpClient& client() const { return *client_; }
    const std::shared_ptr<SftpClient>& client_ptr() const { return client_; }
    // Any thread: runs `job` at home.
    void post(LocalJob job);
    // Any thread: runs `job` on the strand.
    void local(LocalJob job) const { strand_(std::move(job)); }

  private:
    TransferHome(std::shared_ptr<SftpClient> client, LocalExecutor strand);
    // The strand: the owner thread has run its last step.
    void owner_gone();

    const std::shared_ptr<SftpClient> client_;
    const LocalExecutor strand_;
    EndWatch end_;
    // The strand's.
    bool owner_gone_ = false;
    std::vector<LocalJob> parked_;  // posted home after the owner stopped taking jobs
};

}  // namespace corvane::sftp
