#pragma once

// Sends a local file to a remote file with many WRITE requests in flight:
// the counterpart of FileReader for uploads. The local file is read in
// chunks on the local executor (never on the owner thread), the first ones
// while the remote file's OPEN is in flight. The chunks go out in file
// order as WRITEs no longer than the server's maximum write length, and
// each is reported, also in file order, once all of its WRITEs are
// answered. What it holds is bounded by the chunks in flight: at most
// `window` × `chunk` bytes, whatever the file's size. Uploads on one client share its writes
// in flight (SftpClient::Seat): each keeps at most its share of them.

#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sftp/sftp_client.h"
#include "sftp/transfer.h"
#include "util/unique_fd.h"

namespace corvane::sftp {

struct WriteOptions {
    std::uint32_t chunk = 32768;      // bytes per local read
    std::uint32_t max_write = 32768;  // bytes per WRITE
    std::size_t window = 64;          // chunks whose WRITEs may be unanswered
};

// A local file's size and modification time: one whose stamp at the end
// of a read differs from its stamp when opened changed while it was read.
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp stamp_of(const struct stat& st);

// What a whole file's WRITEs came to: its bytes, and its stamp when its
// end was read.
struct Written {
    std::uint64_t bytes = 0;
    FileStamp at_end;
};

// The chunks an upload keeps in flight: OpenSSH's 64 × 32 KiB. The
// server's window for the channel bounds an upload (sshd's is 2 MiB), so
// more would only queue here.
std::size_t writes_in_flight(const SftpOptions& options);

// The write length the server allows, capped at `chunk`.
std::uint32_t write_length(const SftpClient& client, std::uint32_t chunk = 32768);

class FileWriter : public std::enable_shared_from_this<FileWriter> {
  public:
    // A writer for `fd` from its current position to its end, at offsets
    // from 0, whose remote file is still being opened. `on_chunk` gets the
    // bytes answered so far after each chunk (on the owner thread); a false
    // answer holds further requests until the page has room
    // (`ChunkCallback::when_ready`). `done` gets the byte count and the
    // file's stamp at its end once the end is read and every WRITE
    // answered, or the first failure: a local read's or stat's as "io
    // error: " with the system's text, a WRITE's as "io error: " with the
    // client's description. It is called only after `opened`, never after
    // `drop`.
    static std::shared_ptr<FileWriter> make(std::shared_ptr<SftpClient> client, UniqueFd fd,
                                            WriteOptions options, ChunkCallback on_chunk,
                                            LocalExecutor local, Completion<Written> done);

    // Local executor, while the OPEN is in flight: reads up to `window`
    // chunks and holds them, so that the first WRITEs leave on the OPEN's
    // answer instead of after a hand-over to the executor.
    void read_ahead();
    // The remote file is open: the chunks read ahead go out (within the
    // upload's share), then the rest as the answers come.
    void opened(Handle handle);
    // The remote file could not be opened: what was read is dropped,
    // reading stops, and `done` is never called.
    void drop();

  private:
    struct Chunk {
        std::uint32_t size = 0;
        std::uint32_t unanswered = 0;  // WRITEs
    };

    // A chunk read before the handle came, or beyond the share.
    struct Unsent {
        std::uint64_t seq = 0;
        std::uint64_t offset = 0;
        std::vector<std::uint8_t> bytes;
    };

    FileWriter(std::shared_ptr<SftpClient> client, UniqueFd fd, WriteOptions options,
               ChunkCallback on_chunk, LocalExecutor local, Completion<Written> done);
    // Local executor: reads and sends chunks while the window has room.
    void read_more();
    void reached_end();
    void send_chunk(Unsent chunk);
    // Sends the chunks that may go now. The reading job and the answers
    // both send: taking and sending under one lock keeps the WRITEs in file
    // order, as servers that store only in order need.
    void send_sendable();
    void on_written(std::uint64_t seq, Result<void> result);
    // Starts reading again unless a job reads already, or nothing may be
    // read now (with `batch`, unless too little is free for a batch).
    // Under the lock; true when the caller must post read_more.
    bool claim_reading_locked(bool batch);
    // Under the lock: the chunks this upload may keep in flight, whether
    // those read leave room to read one more, and the unsent chunks that
    // may go now.
    std::size_t share_locked() const;
    bool room_locked() const;
    std::vector<Unsent> take_sendable_locked();
    void resume();
    void finish(Result<Written> result);

    const std::shared_ptr<SftpClient> client_;
    const WriteOptions options_;
    const ChunkCallback on_chunk_;
    const LocalExecutor local_;

    // Only the reading job touches these (one at a time).
    UniqueFd fd_;
    std::uint64_t next_offset_ = 0;

    std::mutex send_mu_;  // taken before mu_, never while holding it
    std::mutex mu_;
    Handle handle_;  // set once, by `opened`
    bool open_ = false;
    std::deque<Unsent> unsent_;                 // read, not yet sent, in file order
    std::optional<Result<Written>> early_end_;  // an end met before `opened`
    std::deque<Chunk> chunks_;     // unreported chunks (unsent ones too), in file order
    std::uint64_t first_seq_ = 0;  // the sequence number of chunks_.front()
    std::uint64_t answered_ = 0;   // bytes of the reported chunks
    FileStamp end_stamp_;          // once at_end_
    bool reading_ = false;
    bool at_end_ = false;
    bool held_ = false;  // the page had no room
    bool finished_ = false;
    SftpClient::Seat seat_;
    Completion<Written> done_;
};

}  // namespace corvane::sftp
