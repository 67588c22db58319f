#pragma once

// A tree's files, started in their order and several at once while they
// are small. A small file's cost is a few round trips and hand-overs
// between threads, not its bytes; side by side those waits overlap, where
// one after another each file waits out its own. A larger file moves
// alone: beside others it would keep only a pipeline of requests in flight.
//
// The first failure starts no further file; `done` runs once every file
// started has ended, with that failure, so nothing of the transfer is
// still at work when its end is reported. Progress is the tree's running
// sum (TreeProgress); a file that ended well counts for its listed size.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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

class TreeFiles : public std::enable_shared_from_this<TreeFiles> {
  public:
    // Starts file `index` (of the sizes given) with its progress callback;
    // its `done` must be called exactly once.
    using StartFile =
        std::function<void(std::size_t index, ChunkCallback on_chunk, Completion<void> done)>;

    // `sizes`: each file's listed size, in the order to start them;
    // `total`: what progress reports as the whole.
    static void run(std::vector<std::uint64_t> sizes, std::size_t at_once,
                    std::shared_ptr<Reporter> reporter, std::uint64_t total, StartFile start,
                    Completion<void> done);

    TreeFiles(std::vector<std::uint64_t> sizes, std::size_t at_once,
              std::shared_ptr<Reporter> reporter, std::uint64_t total, StartFile start,
              Completion<void> done);

  private:
    void start_more();
    void ended(std::size_t index, const std::shared_ptr<TreeFileShare>& share, Result<void> result);

    const std::vector<std::uint64_t> sizes_;
    const std::size_t at_once_;
    const std::shared_ptr<TreeProgress> progress_;
    const StartFile start_;
    Completion<void> done_;

    std::mutex mu_;
    std::size_t next_ = 0;
    std::size_t running_ = 0;
    bool large_running_ = false;
    bool finished_ = false;
    std::optional<CoreError> failed_;
};

}  // namespace corvane::sftp
