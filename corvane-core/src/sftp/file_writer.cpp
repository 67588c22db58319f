#include "sftp/file_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace corvane::sftp {

FileStamp stamp_of(const struct stat& st) {
    return {static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::size_t writes_in_flight(const SftpOptions&) {
    return 64;
}

std::uint32_t write_length(const SftpClient& client, std::uint32_t chunk) {
    const auto& most = client.limits().max_write;
    if (most && *most < chunk) return static_cast<std::uint32_t>(std::max<std::uint64_t>(*most, 1));
    return chunk;
}

FileWriter::FileWriter(std::shared_ptr<SftpClient> client, UniqueFd fd, WriteOptions options,
                       ChunkCallback on_chunk, LocalExecutor local, Completion<Written> done)
    : client_(std::move(client)),
      options_(options),
      on_chunk_(std::move(on_chunk)),
      local_(std::move(local)),
      fd_(std::move(fd)),
      seat_(client_->seat(SftpClient::Flow::Writes)),
      done_(std::move(done)) {}

std::shared_ptr<FileWriter> FileWriter::make(std::shared_ptr<SftpClient> client, UniqueFd fd,
                                             WriteOptions options, ChunkCallback on_chunk,
                                             LocalExecutor local, Completion<Written> done) {
    options.chunk = std::max<std::uint32_t>(options.chunk, 1);
    options.max_write = std::clamp<std::uint32_t>(options.max_write, 1, options.chunk);
    options.window = std::max<std::size_t>(options.window, 1);
    std::shared_ptr<FileWriter> self(new FileWriter(std::move(client), std::move(fd), options,
                                                    std::move(on_chunk), std::move(local),
                                                    std::move(done)));
    // The reading job is read_ahead's until it returns.
    self->reading_ = true;
    return self;
}

void FileWriter::read_ahead() {
    read_more();
}

void FileWriter::opened(Handle handle) {
    std::optional<Result<Written>> early;
    bool read = false;
    {
        std::lock_guard lock(mu_);
        if (finished_) return;
        handle_ = std::move(handle);
        open_ = true;
        if (early_end_) {
            early = std::move(early_end_);
        } else {
            read = claim_reading_locked(false);
        }
    }
    if (early) return finish(std::move(*early));
    send_sendable();
    if (read) local_([self = shared_from_this()] { self->read_more(); });
}

void FileWriter::drop() {
    Completion<Written> done;
    {
        std::lock_guard lock(mu_);
        if (finished_) return;
        finished_ = true;
        seat_.leave();
        unsent_.clear();
        done = std::move(done_);
    }
}

std::size_t FileWriter::share_locked() const {
    return seat_.share(options_.window, writes_in_flight(client_->options()));
}

bool FileWriter::room_locked() const {
    // Read ahead of the OPEN's answer only the window bounds it: the share
    // counts that OPEN as a small request waiting.
    return chunks_.size() < (open_ ? share_locked() : options_.window);
}

std::vector<FileWriter::Unsent> FileWriter::take_sendable_locked() {
    std::vector<Unsent> out;
    if (!open_ || held_) return out;
    const std::size_t in_flight = chunks_.size() - unsent_.size();
    const std::size_t share = share_locked();
    for (std::size_t n = in_flight; n < share && !unsent_.empty(); ++n) {
        out.push_back(std::move(unsent_.front()));
        unsent_.pop_front();
    }
    return out;
}

bool FileWriter::claim_reading_locked(bool batch) {
    if (reading_ || finished_ || held_ || at_end_ || !room_locked()) return false;
    // An answer frees one chunk: reading resumes once a quarter of the
    // share is free, so the local executor is woken once per batch of
    // chunks, not once per chunk.
    if (batch && chunks_.size() + std::max<std::size_t>(1, share_locked() / 4) > share_locked())
        return false;
    reading_ = true;
    return true;
}

void FileWriter::read_more() {
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (finished_ || held_ || at_end_ || !room_locked()) {
                reading_ = false;
                return;
            }
        }
        std::vector<std::uint8_t> bytes(options_.chunk);
        ssize_t n = 0;
        do {
            n = ::read(fd_.get(), bytes.data(), bytes.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) return finish(fail(CoreError::io_errno(errno)));
        if (n == 0) return reached_end();
        bytes.resize(static_cast<std::size_t>(n));
        const std::uint64_t offset = next_offset_;
        next_offset_ += static_cast<std::uint64_t>(n);
        {
            std::lock_guard lock(mu_);
            if (finished_) {
                reading_ = false;
                return;
            }
            const auto size = static_cast<std::uint32_t>(n);
            unsent_.push_back({first_seq_ + chunks_.size(), offset, std::move(bytes)});
            chunks_.push_back({size, (size + options_.max_write - 1) / options_.max_write});
        }
        send_sendable();
    }
}

// The file's stamp is taken where its end was read, on the local executor.
void FileWriter::reached_end() {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return finish(fail(CoreError::io_errno(errno)));
    Written written;
    {
        std::lock_guard lock(mu_);
        at_end_ = true;
        reading_ = false;
        end_stamp_ = stamp_of(st);
        if (!chunks_.empty()) return;  // the last answer finishes
        written = {answered_, end_stamp_};
    }
    finish(written);
}

void FileWriter::send_sendable() {
    std::lock_guard sending(send_mu_);
    std::vector<Unsent> send;
    {
        std::lock_guard lock(mu_);
        send = take_sendable_locked();
    }
    for (auto& c : send) send_chunk(std::move(c));
}

// `handle_` is set before any chunk is taken to be sent, under the lock.
void FileWriter::send_chunk(Unsent chunk) {
    const auto answer = [self = shared_from_this(), seq = chunk.seq](Result<void> result) {
        self->on_written(seq, std::move(result));
    };
    auto& bytes = chunk.bytes;
    if (bytes.size() <= options_.max_write) {
        return client_->write(handle_, chunk.offset, std::move(bytes), answer);
    }
    for (std::size_t at = 0; at < bytes.size(); at += options_.max_write) {
        const std::size_t n = std::min<std::size_t>(options_.max_write, bytes.size() - at);
        client_->write(
            handle_, chunk.offset + at,
            std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(at + n)),
            answer);
    }
}

void FileWriter::on_written(std::uint64_t seq, Result<void> result) {
    if (!result) return finish(fail(as_io_error(result.error())));
    std::vector<std::uint64_t> reports;
    {
        std::lock_guard lock(mu_);
        if (finished_) return;
        --chunks_[seq - first_seq_].unanswered;
        while (!chunks_.empty() && chunks_.front().unanswered == 0) {
            answered_ += chunks_.front().size;
            reports.push_back(answered_);
            chunks_.pop_front();
            ++first_seq_;
        }
    }
    // Answers arrive on the owner thread, one after another: the reports
    // keep file order.
    bool room = true;
    for (const auto sent : reports) {
        if (!on_chunk_(sent)) room = false;
    }
    bool complete = false;
    bool read = false;
    Written written;
    {
        std::lock_guard lock(mu_);
        if (!room) held_ = true;
        complete = at_end_ && chunks_.empty();
        written = {answered_, end_stamp_};
        if (!complete) read = claim_reading_locked(true);
    }
    if (complete) return finish(written);
    send_sendable();
    if (read) local_([self = shared_from_this()] { self->read_more(); });
    if (!room) on_chunk_.when_ready([self = shared_from_this()] { self->resume(); });
}

void FileWriter::resume() {
    bool read = false;
    {
        std::lock_guard lock(mu_);
        held_ = false;
        read = claim_reading_locked(false);
    }
    send_sendable();
    if (read) local_([self = shared_from_this()] { self->read_more(); });
}

// An end met before the remote file is open waits for `opened` (whose
// caller needs the handle to close it) or `drop`.
void FileWriter::finish(Result<Written> result) {
    Completion<Written> done;
    {
        std::lock_guard lock(mu_);
        if (finished_) return;
        if (!open_) {
            if (!early_end_) early_end_ = std::move(result);
            return;
        }
        finished_ = true;
        seat_.leave();
        unsent_.clear();
        done = std::move(done_);
    }
    done(std::move(result));
}

}  // namespace corvane::sftp
