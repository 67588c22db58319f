/*
 * Starts a tree's files in list order and settles them in that same order. At most one file at a
 * time is still waiting for its place among the OPENs, and small files may overlap up to at_once_
 * unsettled. A file that ends early is parked in ended_ until every file before it has ended; then
 * settle() adds its listed size to progress or records the first failure. TreeSlot is each file's
 * handle back into this state. start_more, ended and settle feed one another, and finish_if_done
 * runs done_ once nothing started is left unsettled.
 */
#include "sftp/tree_files.h"

#include <algorithm>
#include <utility>

namespace corvane::sftp {

std::size_t tree_files_at_once(const SftpClient& client) {
    const auto& most = client.limits().max_open_handles;
    // A missing or zero limit keeps the default. Otherwise, for example, 10 handles give 5, 1
    // gives 0 clamped to 1, and 100 gives 50 clamped to 8.
    if (!most || *most == 0) return kTreeFilesAtOnce;
    // Half the server's handles at most: other commands share the session.
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(*most / 2, 1, kTreeFilesAtOnce));
}

void TreeSlot::opened() const {
    if (tree_) tree_->opened(index_);
}

bool TreeSlot::stopped() const {
    return tree_ && tree_->stopped_;
}

void TreeSlot::stop() const {
    if (tree_) tree_->stopped_ = true;
}

std::optional<bool> TreeSlot::turn(std::function<void(bool keep)> later) const {
    // With no tree the file stands alone, so it is always kept at once.
    if (!tree_) return true;
    return tree_->turn(index_, std::move(later));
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

// A small file starts beside those not yet settled while they are small
// and fewer than at_once_; a larger one only once all are settled.
bool TreeFiles::may_start() const {
    if (stopped_ || opening_ || next_ == sizes_.size()) return false;
    // Nothing is unsettled, so a file of any size may start.
    if (next_ == settled_) return true;
    // Example: settled_ 3, next_ 5, at_once_ 8, with files 3 and 5 both small: two are unsettled
    // and file 5 starts.
    return sizes_[next_] <= kSmallTreeFile && sizes_[settled_] <= kSmallTreeFile &&
           next_ - settled_ < at_once_;
}

void TreeFiles::start_more() {
    // A start_ that calls back synchronously lands here and leaves the starting to the outer loop.
    if (starting_) return;
    starting_ = true;
    while (may_start()) {
        const std::size_t index = next_++;
        opening_ = true;
        auto share = std::make_shared<TreeFileShare>(TreeFileShare{progress_, 0});
        start_(index, ChunkCallback{progress_->reporter(), 0, 0, share},
               TreeSlot(shared_from_this(), index),
               [self = shared_from_this(), index, share](Result<void> result) {
                   self->ended(index, share, std::move(result));
               });
    }
    starting_ = false;
    // A file may have ended inside start_, so the end is checked only after the loop.
    finish_if_done();
}

void TreeFiles::opened(std::size_t index) {
    // Only the latest file started gates the next start; a late call from an earlier file is
    // ignored.
    if (index + 1 != next_) return;
    opening_ = false;
    start_more();
}

std::optional<bool> TreeFiles::turn(std::size_t index, std::function<void(bool)> later) {
    if (failed_) return false;
    // Every file before this one is settled, so this one is kept at once.
    if (index == settled_) return true;
    waiting_.emplace(index, std::move(later));
    return std::nullopt;
}

void TreeFiles::ended(std::size_t index, std::shared_ptr<TreeFileShare> share,
                      Result<void> result) {
    if (index + 1 == next_) opening_ = false;  // it may have ended before its OPEN
    if (!result) stopped_ = true;
    ended_.emplace(index, Ended{std::move(result), std::move(share)});
    Turns turns = settle();
    for (auto& [later, keep] : turns) later(keep);
    start_more();
}

TreeFiles::Turns TreeFiles::settle() {
    // Stops at the first gap: a later file that has ended waits until the earlier ones end.
    for (auto it = ended_.find(settled_); it != ended_.end(); it = ended_.find(settled_)) {
        if (!failed_) {
            const Ended& e = it->second;
            if (e.result) {
                progress_->settle(e.share->counted, sizes_[settled_]);
            } else {
                failed_ = e.result.error();
            }
        }
        ended_.erase(it);
        ++settled_;
    }
    // The next file's turn; after a failure, every file waiting is told
    // at once that it goes.
    Turns turns;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        // After a failure every waiter is answered at once, with keep false.
        if (!failed_ && it->first != settled_) {
            ++it;
            continue;
        }
        turns.emplace_back(std::move(it->second), !failed_);
        it = waiting_.erase(it);
    }
    return turns;
}

void TreeFiles::finish_if_done() {
    // starting_ defers finishing to the outer start_more, whose loop may still add files.
    if (finished_ || starting_ || settled_ != next_) return;
    if (!stopped_ && next_ != sizes_.size()) return;
    finished_ = true;
    // done_ is moved out first, so it can run only once.
    auto done = std::move(done_);
    done(failed_ ? Result<void>(fail(*failed_)) : Result<void>());
}

}  // namespace corvane::sftp
