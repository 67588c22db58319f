#pragma once

// A tree's files, several at once while they are small, with what the
// server and the disk see kept in the list's order. A small file's cost is
// a few round trips and hand-overs between threads, not its bytes; side by
// side those waits overlap, where one after another each file waits out
// its own. A larger file moves alone: beside others it would keep only a
// pipeline of requests in flight.
//
// Order: a file starts once the one before it has taken its place in the
// order of OPENs (its OPEN is sent, or, up, its local open is queued on the
// strand, whose jobs hand the OPENs home in order), so the OPENs leave in
// list order. Files are settled in list order: a file is
// kept (a download renamed into place, an upload left as it is) only once
// every file before it was kept; from the first failure in the list on,
// each later file removes what was written for it. So a failure leaves
// what moving the files one at a time would have left, the files before
// it and nothing after it, and no file appears at its name before those
// listed ahead of it. At most `at_once` files are started and not yet
// settled.
//
// Any failure starts no further file, and an upload's file started that
// has not sent its OPEN sends none; `done` runs once every file started is settled, with
// the first failure in list order, so nothing of the transfer is still at
// work when its end is reported. Progress is the tree's running sum
// (TreeProgress); a file kept counts for its listed size.
//
// Everything here runs at the transfer's home (TransferHome).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "sftp/sftp_client.h"
#include "sftp/transfer.h"

namespace corvane::sftp {

// Files of up to this many bytes move beside others.
inline constexpr std::uint64_t kSmallTreeFile = 65536;
// How many small files move at once, at most.
inline constexpr std::size_t kTreeFilesAtOnce = 8;

// kTreeFilesAtOnce, or fewer within a server's limit of open handles.
std::size_t tree_files_at_once(const SftpClient& client);

class TreeFiles;

// A file's place in its tree, as the copy routines use it; empty for a
// file moved on its own, which is always its own turn.
class TreeSlot {
  public:
    TreeSlot() = default;
    TreeSlot(std::shared_ptr<TreeFiles> tree, std::size_t index)
        : tree_(std::move(tree)), index_(index) {}

    // The file has its place in the order of OPENs (the next file may
    // start).
    void opened() const;
    // A file of the tree has failed: an upload's file that has not sent
    // its OPEN sends none, and ends.
    bool stopped() const;
    // The file failed before its OPEN: no file after it sends one.
    void stop() const;
    // Whether to keep the file: at once when every file before it is
    // settled (or one of them failed), else none, and `later` gets the
    // answer once it is known. Called once, when the file has nothing left
    // but its local end.
    std::optional<bool> turn(std::function<void(bool keep)> later) const;

  private:
    std::shared_ptr<TreeFiles> tree_;
    std::size_t index_ = 0;
};

class TreeFiles : public std::enable_shared_from_this<TreeFiles> {
  public:
    // Starts file `index` (of the sizes given) with its progress callback
    // and its slot; its `done` must be called exactly once, at home, after
    // its turn when it asked for one (a file not kept ends with whatever
    // result).
    using StartFile = std::function<void(std::size_t index, ChunkCallback on_chunk, TreeSlot slot,
                                         Completion<void> done)>;

    // `sizes`: each file's listed size, in list order; `total`: what
    // progress reports as the whole.
    static void run(std::vector<std::uint64_t> sizes, std::size_t at_once,
                    std::shared_ptr<Reporter> reporter, std::uint64_t total, StartFile start,
                    Completion<void> done);

    TreeFiles(std::vector<std::uint64_t> sizes, std::size_t at_once,
              std::shared_ptr<Reporter> reporter, std::uint64_t total, StartFile start,
              Completion<void> done);

  private:
    friend class TreeSlot;

    struct Ended {
        Result<void> result;
        std::shared_ptr<TreeFileShare> share;
    };
    using Turns = std::vector<std::pair<std::function<void(bool)>, bool>>;

    bool may_start() const;
    // Starts files one after another; a start that reaches back here (a
    // file sent its OPEN, or ended, before its start returned) leaves it
    // to the loop already running.
    void start_more();
    void opened(std::size_t index);
    std::optional<bool> turn(std::size_t index, std::function<void(bool)> later);
    void ended(std::size_t index, std::shared_ptr<TreeFileShare> share, Result<void> result);
    // Settles what ended in list order; the turns it answered.
    Turns settle();
    void finish_if_done();

    const std::vector<std::uint64_t> sizes_;
    const std::size_t at_once_;
    const std::shared_ptr<TreeProgress> progress_;
    const StartFile start_;
    Completion<void> done_;

    std::size_t next_ = 0;     // the next file to start
    std::size_t settled_ = 0;  // the files before it are settled
    bool opening_ = false;     // the last file started has no place among the OPENs yet
    bool starting_ = false;    // start_more is running
    bool stopped_ = false;     // a file failed: none starts any more
    bool finished_ = false;
    std::optional<CoreError> failed_;  // the first failure in list order
    std::map<std::size_t, Ended> ended_;
    std::map<std::size_t, std::function<void(bool)>> waiting_;  // for their turn
};

}  // namespace corvane::sftp
