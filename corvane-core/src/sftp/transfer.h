#pragma once

// What the transfer bodies (upload, download, relay) share: how they report
// their progress and where their local file work runs. The shell hands in
// both (its reporter publishes page events, its executor is a strand of the
// runtime's pool for blocking work): the core reaches neither.
//
// A body runs as one state machine at its home (TransferHome: the
// connection's owner thread, where the SFTP completions run), with its
// local file work on its strand. It never blocks the owner thread or the
// caller, and calls its `done` exactly once.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "sftp/sftp_client.h"
#include "sftp/transfer_home.h"

namespace corvane::sftp {

// Where progress goes: every call of `report` is one event.
class ProgressReporter {
  public:
    virtual ~ProgressReporter() = default;
    // False when the page has no room for more: the transfer then sends no
    // further request until `when_room` calls back.
    virtual bool report(std::uint64_t transferred, std::uint64_t total) = 0;
    // Calls `resume` once, on any thread (at once when there is room).
    virtual void when_room(std::function<void()> resume) = 0;
};

// A transfer's reporter as its steps use it, at home: it remembers whether
// the page had room at the last report, so that the next request can wait
// for it.
class Reporter : public std::enable_shared_from_this<Reporter> {
  public:
    explicit Reporter(std::shared_ptr<ProgressReporter> sink) : sink_(std::move(sink)) {}

    bool report(std::uint64_t transferred, std::uint64_t total) {
        room_ = sink_->report(transferred, total);
        return room_;
    }
    // Runs `next` at once, or, when the last report found no room, at
    // `home` once there is room again.
    void when_ready(TransferHome& home, std::function<void()> next) {
        if (room_) return next();
        sink_->when_room(
            [self = shared_from_this(), home = home.shared_from_this(), next = std::move(next)] {
                home->post([self, next] {
                    self->room_ = true;
                    next();
                });
            });
    }

  private:
    std::shared_ptr<ProgressReporter> sink_;
    bool room_ = true;
};

struct TransferContext {
    std::shared_ptr<Reporter> reporter;
    LocalExecutor local;  // the transfer's strand
};

inline TransferContext make_transfer_context(std::shared_ptr<ProgressReporter> sink,
                                             LocalExecutor local) {
    return {std::make_shared<Reporter>(std::move(sink)), std::move(local)};
}

// A tree's running sum while several of its files move at once: each file
// tells its own bytes so far, and the sum is reported.
class TreeProgress {
  public:
    TreeProgress(std::shared_ptr<Reporter> reporter, std::uint64_t total)
        : reporter_(std::move(reporter)), total_(total) {}

    // `counted`: what this file has added to the sum so far (its own).
    bool add(std::uint64_t& counted, std::uint64_t sent) {
        sum_ += sent - counted;
        counted = sent;
        return reporter_->report(sum_, total_);
    }
    // A file ended well: it counts for its listed size, not its bytes.
    void settle(std::uint64_t counted, std::uint64_t listed) { sum_ = sum_ - counted + listed; }
    const std::shared_ptr<Reporter>& reporter() const { return reporter_; }

  private:
    const std::shared_ptr<Reporter> reporter_;
    const std::uint64_t total_;
    std::uint64_t sum_ = 0;
};

// One file of a tree beside others (its part of the sum).
struct TreeFileShare {
    std::shared_ptr<TreeProgress> tree;
    std::uint64_t counted = 0;
};

// What a copy routine calls, at home, after every chunk with the bytes of
// its file so far: reports (base + sent, total), or the tree's sum when the
// file moves beside others. False: wait with `when_ready` before the next
// request.
struct ChunkCallback {
    std::shared_ptr<Reporter> reporter;
    std::uint64_t base = 0;
    std::uint64_t total = 0;
    std::shared_ptr<TreeFileShare> share;

    bool operator()(std::uint64_t sent) const {
        if (share) return share->tree->add(share->counted, sent);
        return reporter->report(base + sent, total);
    }
    void when_ready(TransferHome& home, std::function<void()> next) const {
        reporter->when_ready(home, std::move(next));
    }
};

// A failure of the channel met while a file's bytes move reads as a local
// failure ("io error: "), with the client's description.
inline CoreError as_io_error(const CoreError& e) {
    return e.kind() == CoreError::Kind::Io ? e : CoreError::io(e.detail());
}

}  // namespace corvane::sftp
