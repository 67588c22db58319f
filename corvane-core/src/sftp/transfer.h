#pragma once

// What the transfer bodies (upload, download, relay) share: how they report
// their progress and where their local file work runs. The shell hands in
// both (its reporter publishes page events, its executor is the runtime's
// pool for blocking work): the core reaches neither.
//
// A body runs as a chain of steps: SFTP completions on the connection's
// owner thread, local file work on the executor. It never blocks the owner
// thread or the caller, and calls its `done` exactly once.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "sftp/sftp_client.h"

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

// Runs a job where it may wait on the local disk: never the owner thread
// of a connection, never a worker that must not block.
using LocalJob = std::move_only_function<void()>;
using LocalExecutor = std::function<void(LocalJob)>;

// A transfer's reporter as its steps use it: it remembers whether the page
// had room at the last report, so that the next request can wait for it.
class Reporter : public std::enable_shared_from_this<Reporter> {
  public:
    explicit Reporter(std::shared_ptr<ProgressReporter> sink) : sink_(std::move(sink)) {}

    bool report(std::uint64_t transferred, std::uint64_t total) {
        const bool room = sink_->report(transferred, total);
        room_ = room;
        return room;
    }
    // Whether the last report found room.
    bool has_room() const { return room_; }
    // Runs `next` at once, or, when the last report found no room, once
    // there is room again (then on any thread: `next` only hands work on).
    void when_ready(std::function<void()> next) {
        if (room_) return next();
        sink_->when_room([self = shared_from_this(), next = std::move(next)] {
            self->room_ = true;
            next();
        });
    }

  private:
    std::shared_ptr<ProgressReporter> sink_;
    std::atomic<bool> room_{true};
};

struct TransferContext {
    std::shared_ptr<Reporter> reporter;
    LocalExecutor local;
};

inline TransferContext make_transfer_context(std::shared_ptr<ProgressReporter> sink,
                                             LocalExecutor local) {
    return {std::make_shared<Reporter>(std::move(sink)), std::move(local)};
}

// A tree's running sum while several of its files move at once: each file
// tells its own bytes so far, and the sum is reported under one lock, so
// the events of files on different threads come in order.
class TreeProgress {
  public:
    TreeProgress(std::shared_ptr<Reporter> reporter, std::uint64_t total)
        : reporter_(std::move(reporter)), total_(total) {}

    // `counted`: what this file has added to the sum so far (its own).
    bool add(std::uint64_t& counted, std::uint64_t sent) {
        std::lock_guard lock(mu_);
        sum_ += sent - counted;
        counted = sent;
        return reporter_->report(sum_, total_);
    }
    // A file ended well: it counts for its listed size, not its bytes.
    void settle(std::uint64_t counted, std::uint64_t listed) {
        std::lock_guard lock(mu_);
        sum_ = sum_ - counted + listed;
    }
    const std::shared_ptr<Reporter>& reporter() const { return reporter_; }

  private:
    const std::shared_ptr<Reporter> reporter_;
    const std::uint64_t total_;
    std::mutex mu_;
    std::uint64_t sum_ = 0;
};

// One file of a tree beside others (its part of the sum).
struct TreeFileShare {
    std::shared_ptr<TreeProgress> tree;
    std::uint64_t counted = 0;
};

// What a copy routine calls after every chunk with the bytes of its file
// so far: reports (base + sent, total), or the tree's sum when the file
// moves beside others. False: wait with `when_ready` before the next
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
    void when_ready(std::function<void()> next) const { reporter->when_ready(std::move(next)); }
    bool has_room() const { return reporter->has_room(); }
};

// A failure of the channel met while a file's bytes move reads as a local
// failure ("io error: "), with the client's description.
inline CoreError as_io_error(const CoreError& e) {
    return e.kind() == CoreError::Kind::Io ? e : CoreError::io(e.detail());
}

}  // namespace corvane::sftp
