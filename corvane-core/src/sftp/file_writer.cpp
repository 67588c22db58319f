/*
 * Uploads a local file through many concurrent SFTP WRITEs. LocalSource opens the file and reads
 * it in chunks on the strand. FileWriter, at home, numbers each chunk and keeps it in unsent_
 * until the remote handle has come and the share allows, then splits it into WRITEs of at most
 * max_write bytes and counts their answers in chunks_. Fully answered front chunks are reported in
 * file order through on_chunk_, which frees room for the next read. The caller must hand the
 * handle to `opened` or call `drop`, and `done` fires once: after the end is read and every WRITE
 * answered, or on the first failure.
 */
#include "sftp/file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files/local_path.h"
#include "sftp/sftp_errors.h"

namespace corvane::sftp {

// Packs the size with the modification time in nanoseconds, so a change to the file between open
// and end changes the stamp; e.g. tv_sec 10 and tv_nsec 5 give 10'000'000'005.
FileStamp stamp_of(const struct stat& st) {
    return {static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Always 64, whatever the options.
std::size_t writes_in_flight(const SftpOptions&) {
    return 64;
}

std::uint32_t write_length(const SftpClient& client, std::uint32_t chunk) {
    const auto& most = client.limits().max_write;
    // A server limit below `chunk` wins, raised to at least 1 so the length is never 0: a limit of
    // 16384 with chunk 32768 gives 16384, and a limit of 0 gives 1. No limit, or one at or above
    // `chunk`, gives `chunk`.
    if (most && *most < chunk) return static_cast<std::uint32_t>(std::max<std::uint64_t>(*most, 1));
    return chunk;
}

Result<SourceFile> LocalSource::open() {
    if (files::holds_nul(path_)) return fail(CoreError::io(files::kNulInPathText));
    struct stat st {};
    // A source that cannot be reached fails before the server is asked.
    if (::stat(path_.c_str(), &st) != 0) return fail(CoreError::io_errno(errno));
    // Opening never waits (a FIFO has no writer to wait for).
    fd_ = UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd_) return fail(CoreError::io_errno(errno));
    // Type and stamp come from the opened descriptor, not the earlier stat, so they describe the
    // very file that will be read even if the path changed in between.
    if (::fstat(fd_.get(), &st) != 0) return fail(CoreError::io_errno(errno));
    if (!S_ISREG(st.st_mode)) return fail(not_a_regular_file(path_));
    // Only the nine access bits are kept; the type, setuid, setgid and sticky bits are dropped.
    return SourceFile{stamp_of(st), static_cast<std::uint32_t>(st.st_mode & 0777)};
}

// The file's stamp is taken where its end was read.
ReadChunks LocalSource::read(std::size_t count, std::uint32_t chunk) {
    ReadChunks got;
    got.offset = next_offset_;
    // A short read does not end the loop, so a chunk can hold fewer than `chunk` bytes; only a
    // read of 0 bytes or an error stops it before `count` chunks.
    while (got.chunks.size() < count) {
        std::vector<std::uint8_t> bytes(chunk);
        ssize_t n = 0;
        do {
            n = ::read(fd_.get(), bytes.data(), bytes.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            got.failed = CoreError::io_errno(errno);
            break;
        }
        // The end is stamped from the same descriptor, so a file written during the upload shows a
        // stamp other than the one `open` returned.
        if (n == 0) {
            struct stat st {};
            if (::fstat(fd_.get(), &st) != 0) {
                got.failed = CoreError::io_errno(errno);
            } else {
                got.end = stamp_of(st);
            }
            break;
        }
        bytes.resize(static_cast<std::size_t>(n));
        // next_offset_ advances only by the bytes read, so the next call's `offset` starts right
        // after this call's last chunk.
        next_offset_ += static_cast<std::uint64_t>(n);
        got.chunks.push_back(std::move(bytes));
    }
    return got;
}

FileWriter::FileWriter(std::shared_ptr<TransferHome> home, std::shared_ptr<LocalSource> source,
                       WriteOptions options, ChunkCallback on_chunk, Completion<Written> done)
    : home_(std::move(home)),
      source_(std::move(source)),
      options_(options),
      on_chunk_(std::move(on_chunk)),
      seat_(home_->client().seat(SftpClient::Flow::Writes)),
      done_(std::move(done)) {}

std::shared_ptr<FileWriter> FileWriter::make(std::shared_ptr<TransferHome> home,
                                             std::shared_ptr<LocalSource> source,
                                             WriteOptions options, ChunkCallback on_chunk,
                                             Completion<Written> done) {
    // Normalizes the options so later arithmetic holds: chunk and window become at least 1, and
    // max_write is kept within 1..chunk. This means each chunk needs at least one WRITE and the
    // division in `take` never divides by 0; e.g. chunk 0 with max_write 32768 becomes 1 and 1.
    options.chunk = std::max<std::uint32_t>(options.chunk, 1);
    options.max_write = std::clamp<std::uint32_t>(options.max_write, 1, options.chunk);
    options.window = std::max<std::size_t>(options.window, 1);
    return std::shared_ptr<FileWriter>(new FileWriter(std::move(home), std::move(source), options,
                                                      std::move(on_chunk), std::move(done)));
}

void FileWriter::take(ReadChunks read) {
    // The strand's read is over, so `read_more` may ask again.
    reading_ = false;
    if (finished_) return;
    std::uint64_t offset = read.offset;
    for (auto& bytes : read.chunks) {
        const auto size = static_cast<std::uint32_t>(bytes.size());
        // Sequence numbers continue after the chunks still unreported, so seq - first_seq_ indexes
        // chunks_; each Unsent and its Chunk entry share that number.
        unsent_.push_back({first_seq_ + chunks_.size(), offset, std::move(bytes)});
        // The WRITEs this chunk needs, rounded up: 32768 bytes with max_write 12000 need 3.
        chunks_.push_back({size, (size + options_.max_write - 1) / options_.max_write});
        offset += size;
    }
    send_sendable();
    // A read failure ends the upload; before `opened` it is only kept in early_end_.
    if (read.failed) return finish(fail(*read.failed));
    if (read.end) {
        at_end_ = true;
        end_stamp_ = *read.end;
        // Else the last answer finishes.
        if (chunks_.empty()) return finish(Written{answered_, end_stamp_});
    }
    read_more(true);
}

void FileWriter::opened(Handle handle) {
    if (finished_) return;
    handle_ = std::move(handle);
    open_ = true;
    // An end met while the OPEN was in flight, such as a failed read or an empty file, is
    // delivered now that the handle exists.
    if (early_end_) return finish(std::move(*early_end_));
    send_sendable();
    // No batch threshold here: whatever room the share leaves is read at once.
    read_more(false);
}

void FileWriter::drop() {
    if (finished_) return;
    finished_ = true;
    // Leaves the seat as `finish` does, but done_ is discarded without being called.
    seat_.leave();
    unsent_.clear();
    done_ = nullptr;
}

std::size_t FileWriter::share() const {
    return seat_.share(options_.window, writes_in_flight(home_->client().options()));
}

std::size_t FileWriter::room() const {
    // Read ahead of the OPEN's answer only the window bounds it: the share
    // counts that OPEN as a small request waiting.
    const std::size_t most = open_ ? share() : options_.window;
    // Unsent chunks count too, so the bound covers read-but-unsent and unanswered chunks together;
    // e.g. share 64 with 60 unreported leaves room for 4.
    return chunks_.size() < most ? most - chunks_.size() : 0;
}

void FileWriter::read_more(bool batch) {
    // One strand read at a time keeps chunks arriving in file order, since LocalSource reads on
    // from its single offset.
    if (reading_ || finished_ || held_ || at_end_) return;
    const std::size_t count = room();
    if (count == 0) return;
    // An answer frees one chunk: reading resumes once a quarter of the
    // share is free, so the strand is woken once per batch of chunks, not
    // once per chunk.
    if (batch && count < std::max<std::size_t>(1, share() / 4)) return;
    reading_ = true;
    // The strand reads and then posts the result home; the captured self keeps the writer alive
    // until `take` runs, even after `drop`.
    home_->local([self = shared_from_this(), count] {
        auto read = self->source_->read(count, self->options_.chunk);
        self->home_->post(
            [self, read = std::move(read)]() mutable { self->take(std::move(read)); });
    });
}

// The WRITEs leave in file order, as servers that store only in order need.
void FileWriter::send_sendable() {
    if (!open_ || held_ || finished_) return;
    std::vector<Unsent> send;
    // Chunks sent but not yet reported: chunks_ holds every unreported chunk, and unsent_ holds
    // the ones not yet sent.
    const std::size_t in_flight = chunks_.size() - unsent_.size();
    // Sends until the share is used or nothing waits; e.g. share 64 with 60 in flight sends at
    // most 4.
    for (std::size_t n = in_flight, most = share(); n < most && !unsent_.empty(); ++n) {
        send.push_back(std::move(unsent_.front()));
        unsent_.pop_front();
    }
    // A stopped client answers at once: what is taken is taken first.
    for (auto& c : send) send_chunk(std::move(c));
}

void FileWriter::send_chunk(Unsent chunk) {
    // Every WRITE of a chunk carries the chunk's seq, so each answer counts down the same Chunk
    // entry.
    const auto answer = [self = shared_from_this(), seq = chunk.seq](Result<void> result) {
        self->on_written(seq, std::move(result));
    };
    auto& client = home_->client();
    auto& bytes = chunk.bytes;
    if (bytes.size() <= options_.max_write) {
        return client.write(handle_, chunk.offset, std::move(bytes), answer);
    }
    // Splits the chunk into consecutive pieces: 32768 bytes with max_write 12000 go as 12000,
    // 12000 and 8768 bytes at offsets +0, +12000 and +24000. That is three WRITEs, as `take`
    // counted.
    for (std::size_t at = 0; at < bytes.size(); at += options_.max_write) {
        const std::size_t n = std::min<std::size_t>(options_.max_write, bytes.size() - at);
        client.write(handle_, chunk.offset + at,
                     std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                               bytes.begin() + static_cast<std::ptrdiff_t>(at + n)),
                     answer);
    }
}

// Answers arrive one after another: the reports keep file order.
void FileWriter::on_written(std::uint64_t seq, Result<void> result) {
    if (finished_) return;
    // The first failed WRITE ends the upload; later answers stop at the finished_ check.
    if (!result) return finish(fail(as_io_error(result.error())));
    --chunks_[seq - first_seq_].unanswered;
    bool room = true;
    // Only the front of chunks_ is reported, so a later chunk answered first waits for every
    // earlier one, and answered_ always covers a prefix of the file.
    while (!chunks_.empty() && chunks_.front().unanswered == 0) {
        answered_ += chunks_.front().size;
        chunks_.pop_front();
        ++first_seq_;
        if (!on_chunk_(answered_)) room = false;
    }
    // Set before sending and reading so that both stop while the page has no room.
    if (!room) held_ = true;
    // Once the end has been read, the last chunk's answer completes the upload with the byte
    // count.
    if (at_end_ && chunks_.empty()) return finish(Written{answered_, end_stamp_});
    send_sendable();
    read_more(true);
    // Registered only when a report was refused; `resume` restarts sending and reading.
    if (!room) on_chunk_.when_ready(*home_, [self = shared_from_this()] { self->resume(); });
}

void FileWriter::resume() {
    held_ = false;
    if (finished_) return;
    send_sendable();
    // No batch threshold, since the hold may have left much room.
    read_more(false);
}

// An end met before the remote file is open waits for `opened` (whose
// caller needs the handle to close it) or `drop`.
void FileWriter::finish(Result<Written> result) {
    if (finished_) return;
    if (!open_) {
        // Before `opened`, only the first end is kept.
        if (!early_end_) early_end_ = std::move(result);
        return;
    }
    // Marked finished before `done` runs, so calls back into this writer return early.
    finished_ = true;
    seat_.leave();
    unsent_.clear();
    // Moved out so that `done` runs at most once.
    auto done = std::move(done_);
    done(std::move(result));
}

}  // namespace corvane::sftp
