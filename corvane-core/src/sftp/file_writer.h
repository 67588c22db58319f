#pragma once

// Sends a local file to a remote file with many WRITE requests in flight:
// the counterpart of FileReader for uploads. The local file is read in
// chunks on the transfer's strand (LocalSource, never at home), the first
// ones while the remote file's OPEN is in flight, and handed home in
// batches; the rest runs at home (TransferHome). The chunks go out in file
// order as WRITEs no longer than the server's maximum write length, and
// each is reported, also in file order, once all of its WRITEs are
// answered. What it holds is bounded by the chunks in flight: at most
// `window` × `chunk` bytes, whatever the file's size. Uploads on one client
// share its writes in flight (SftpClient::Seat): each keeps at most its
// share of them.

#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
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

// Chunks read on the strand, in file order from `offset`; at the end of the
// file also its stamp there, or the failure that stopped the reading.
struct ReadChunks {
    std::uint64_t offset = 0;
    std::vector<std::vector<std::uint8_t>> chunks;
    std::optional<FileStamp> end;
    std::optional<CoreError> failed;
};

// A source file as opened: its stamp, and its permission bits.
struct SourceFile {
    FileStamp stamp;
    std::uint32_t permissions = 0;
};

// The local file an upload reads: the strand's alone.
class LocalSource {
  public:
    explicit LocalSource(std::string path) : path_(std::move(path)) {}

    // Opens the file (a link is followed; opening never waits, as a FIFO's
    // would) and makes sure it is a regular file; else "io error: " with
    // the system's text, or "io error: not a regular file: " and the path
    // (a path holding a NUL byte: "io error: path holds a NUL byte").
    Result<SourceFile> open();
    // Up to `count` chunks of `chunk` bytes from where the last read ended.
    ReadChunks read(std::size_t count, std::uint32_t chunk);

  private:
    const std::string path_;
    UniqueFd fd_;
    std::uint64_t next_offset_ = 0;
};

class FileWriter : public std::enable_shared_from_this<FileWriter> {
  public:
    // A writer for `source` (open, its first chunks being read on the
    // strand: `take` gets them), whose remote file is still being opened.
    // `on_chunk` gets the bytes answered so far after each chunk; a false
    // answer holds further requests until the page has room
    // (`ChunkCallback::when_ready`). `done` gets the byte count and the
    // file's stamp at its end once the end is read and every WRITE
    // answered, or the first failure: a local read's or stat's as "io
    // error: " with the system's text, a WRITE's as "io error: " with the
    // client's description. It is called only after `opened`, never after
    // `drop`. All of it runs at home.
    static std::shared_ptr<FileWriter> make(std::shared_ptr<TransferHome> home,
                                            std::shared_ptr<LocalSource> source,
                                            WriteOptions options, ChunkCallback on_chunk,
                                            Completion<Written> done);

    // Chunks the strand read, the first of them while the OPEN is in
    // flight: they go out once it has answered.
    void take(ReadChunks read);
    // The remote file is open: the chunks read go out (within the upload's
    // share), then the rest as the answers come.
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

    FileWriter(std::shared_ptr<TransferHome> home, std::shared_ptr<LocalSource> source,
               WriteOptions options, ChunkCallback on_chunk, Completion<Written> done);
    // Asks the strand for as many chunks as may be read now, unless it reads
    // already (with `batch`, unless too little is free for a batch).
    void read_more(bool batch);
    // The chunks this upload may keep in flight, and whether those read
    // leave room to read more.
    std::size_t share() const;
    std::size_t room() const;
    // Sends the chunks that may go now, in file order.
    void send_sendable();
    void send_chunk(Unsent chunk);
    void on_written(std::uint64_t seq, Result<void> result);
    void resume();
    void finish(Result<Written> result);

    const std::shared_ptr<TransferHome> home_;
    const std::shared_ptr<LocalSource> source_;  // reached only on the strand
    const WriteOptions options_;
    const ChunkCallback on_chunk_;

    // At home, all of it.
    Handle handle_;  // set once, by `opened`
    bool open_ = false;
    std::deque<Unsent> unsent_;                 // read, not yet sent, in file order
    std::optional<Result<Written>> early_end_;  // an end met before `opened`
    std::deque<Chunk> chunks_;     // unreported chunks (unsent ones too), in file order
    std::uint64_t first_seq_ = 0;  // the sequence number of chunks_.front()
    std::uint64_t answered_ = 0;   // bytes of the reported chunks
    FileStamp end_stamp_;          // once at_end_
    bool reading_ = true;          // the strand reads (the first read is the opener's)
    bool at_end_ = false;
    bool held_ = false;  // the page had no room
    bool finished_ = false;
    SftpClient::Seat seat_;
    Completion<Written> done_;
};

}  // namespace corvane::sftp
