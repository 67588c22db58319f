#include "sftp/tree_files.h"

#include <algorithm>
#include <utility>

namespace corvane::sftp {

std::size_t tree_files_at_once(const SftpClient& client) {
    const auto& most = client.limits().max_open_handles;
    if (!most || *most == 0) return kTreeFilesAtOnce;
    // Half the server's handles at most: other commands share the session.
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(*most / 2, 1, kTreeFilesAtOnce));
}

TreeFiles::TreeFiles(std::vector<std::uint64_t> sizes, std::size_t at_once,
                     std::shared_ptr<Reporter> reporter, std::uint64_t total, StartFile start,
                     Completion<void> done)
    : sizes_(std::move(sizes)),
      at_once_(std::max<std::size_t>(1, at_once)),
      progress_(std::make_shared<TreeProgress>(std::move(reporter), total)),
      start_(std::move(start)),
      done_(std::move(done)) {}

void TreeFiles::run(std::vector<std::uint64_t> sizes, std::size_t at_once,
                    std::shared_ptr<Reporter> reporter, std::uint64_t total, StartFile start,
                    Completion<void> done) {
    std::make_shared<TreeFiles>(std::move(sizes), at_once, std::move(reporter), total,
                                std::move(start), std::move(done))
        ->start_more();
}

// One file at a time under the lock, each started outside it (a file may
// end at once), so a failure meanwhile starts none after it.
void TreeFiles::start_more() {
    for (;;) {
        std::optional<std::size_t> index;
        bool finish = false;
        std::optional<CoreError> failed;
        {
            std::lock_guard lock(mu_);
            if (!failed_ && next_ < sizes_.size()) {
                const bool small = sizes_[next_] <= kSmallTreeFile;
                if (running_ == 0 || (small && !large_running_ && running_ < at_once_)) {
                    large_running_ = !small;
                    ++running_;
                    index = next_++;
                }
            }
            if (!index && running_ == 0 && !finished_ && (failed_ || next_ == sizes_.size())) {
                finished_ = true;
                finish = true;
                failed = failed_;
            }
        }
        if (index) {
            auto share = std::make_shared<TreeFileShare>(TreeFileShare{progress_, 0});
            start_(*index, ChunkCallback{progress_->reporter(), 0, 0, share},
                   [self = shared_from_this(), at = *index, share](Result<void> result) {
                       self->ended(at, share, std::move(result));
                   });
            continue;
        }
        if (!finish) return;
        auto done = std::move(done_);
        return done(failed ? Result<void>(fail(*failed)) : Result<void>());
    }
}

void TreeFiles::ended(std::size_t index, const std::shared_ptr<TreeFileShare>& share,
                      Result<void> result) {
    if (result) progress_->settle(share->counted, sizes_[index]);
    {
        std::lock_guard lock(mu_);
        --running_;
        if (sizes_[index] > kSmallTreeFile) large_running_ = false;
        if (!result && !failed_) failed_ = result.error();
    }
    start_more();
}

}  // namespace corvane::sftp
