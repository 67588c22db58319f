/*
 * Implements the reader: `start` settles the range, then posts `fill` to the owner thread; `fill`
 * keeps up to `window()` READs out, first re-asking the rest of short replies, then new chunks at
 * rising offsets. A reply at the next offset goes straight to `take`; any other is copied into
 * `ahead_` until the gap before it fills. A false from `take` stops both requests and delivery
 * until `resume`. The reader finishes once nothing is in flight or waiting for retry and either
 * the range end was delivered or an end of file was seen; a failure ends it at once, and both
 * paths leave the seat and drop the client before calling `done`.
 */
#include "sftp/file_reader.h"

#include <algorithm>
#include <limits>

#include "sftp/sftp_errors.h"

namespace corvane::sftp {

std::size_t reads_the_window_holds(const SftpOptions& options, std::uint32_t chunk) {
    constexpr std::uint32_t kSmallest = 32768;
    // The divisor is never below 32 KiB: a 4 MiB window with a 65536-byte chunk gives 64, and with
    // a 1024-byte chunk gives 128 rather than 4096.
    return std::max<std::size_t>(64, options.receive_window / std::max(chunk, kSmallest));
}

std::size_t reads_in_flight(const SftpOptions& options, std::uint32_t chunk) {
    return std::min(reads_the_window_holds(options, chunk), kMostReadsInFlight);
}

FileReader::FileReader(std::shared_ptr<SftpClient> client, Handle handle, ReadRange range,
                       Take take, Completion<std::uint64_t> done)
    : client_(std::move(client)),
      seat_(client_->seat(SftpClient::Flow::Reads)),
      handle_(std::move(handle)),
      range_(range),
      session_reads_(reads_in_flight(client_->options(), range.chunk)),
      take_(std::move(take)),
      done_(std::move(done)),
      next_request_(range.offset),
      next_deliver_(range.offset) {}

std::shared_ptr<FileReader> FileReader::start(std::shared_ptr<SftpClient> client, Handle handle,
                                              ReadRange range, Take take,
                                              Completion<std::uint64_t> done) {
    if (const auto most = client->limits().max_read; most && *most < range.chunk)
        range.chunk = static_cast<std::uint32_t>(*most);
    // A zero chunk would ask for nothing and never advance `next_request_`.
    range.chunk = std::max<std::uint32_t>(range.chunk, 1);
    if (range.most == 0) range.most = reads_the_window_holds(client->options(), range.chunk);
    if (range.window == 0) range.window = std::min(range.most, kMostReadsInFlight);
    // Keeps `most` at least `window`, as the long-round-trip cap.
    range.most = std::max(range.most, range.window);
    std::shared_ptr<FileReader> self(
        new FileReader(client, std::move(handle), range, std::move(take), std::move(done)));
    // Everything after this runs on the owner thread.
    if (!client->post([self] { self->fill(); })) {
        // When the post is refused, `done` gets the client's stop reason (or a closed connection)
        // before `start` returns.
        self->fail_with(client->stopped().value_or(connection_closed()));
    }
    return self;
}

void FileReader::resume() {
    if (finished_) return;
    paused_ = false;
    deliver_waiting();
    fill();
}

void FileReader::fill() {
    if (finished_) return;  // the client is let go of
    const std::uint64_t end = range_.end.value_or(std::numeric_limits<std::uint64_t>::max());
    const std::size_t window = this->window();
    while (!finished_ && !paused_ && in_flight_ < window) {
        if (!retry_.empty()) {
            const auto [offset, length] = retry_.back();
            retry_.pop_back();
            // A rest at or past a known end of file is dropped: those bytes do not exist.
            if (!eof_at_ || offset < *eof_at_) request(offset, length);
            continue;
        }
        if (eof_at_ || next_request_ >= end) break;
        const auto length =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(range_.chunk, end - next_request_));
        const std::uint64_t offset = next_request_;
        next_request_ += length;
        request(offset, length);
    }
    finish_if_done();
}

void FileReader::request(std::uint64_t offset, std::uint32_t length) {
    ++in_flight_;
    // A read refused at once may finish the reader, which lets go of the
    // client while it is still answering.
    const auto client = client_;
    client->read(handle_, offset, length,
                 [self = shared_from_this(), offset,
                  length](Result<std::optional<std::span<const std::uint8_t>>> reply) {
                     self->on_reply(offset, length, std::move(reply));
                 });
}

void FileReader::on_reply(std::uint64_t offset, std::uint32_t length,
                          Result<std::optional<std::span<const std::uint8_t>>> reply) {
    --in_flight_;
    if (finished_) return;
    if (!reply) return fail_with(reply.error());
    // The end of the file, or a reply of no bytes, which would otherwise
    // be asked for again without end.
    if (!*reply || (*reply)->empty()) {
        // Keeps the lowest end seen: ends reported at 98304 and then 65536 leave 65536.
        eof_at_ = std::min(eof_at_.value_or(offset), offset);
    } else {
        const auto bytes = **reply;
        if (bytes.size() > length) return fail_with(malformed_reply());
        data_end_ = std::max(data_end_, offset + bytes.size());
        if (bytes.size() < length) {
            // Asked 32768 at 0 and given 20000, the rest (20000, 12768) is queued and `fill` sends
            // it before any new chunk.
            retry_.emplace_back(offset + bytes.size(),
                                static_cast<std::uint32_t>(length - bytes.size()));
        }
        // While paused, even the next reply in order waits in `ahead_`, so `take` is never called
        // while paused.
        if (offset == next_deliver_ && !paused_) {
            deliver(offset, bytes);
        } else {
            ahead_.emplace(offset, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        }
    }
    deliver_waiting();
    fill();
}

std::size_t FileReader::window() const {
    const std::chrono::duration<double> quickest =
        client_->quickest_reply().value_or(SftpClient::Clock::duration::zero());
    // A quickest reply of 45 ms against 15 ms gives 3, so a window of 128 becomes 384 before the
    // seat's share and the cap of `most`.
    const double stretch = std::max(quickest / kShortRoundTrip, 1.0);
    const auto stretched = [stretch](std::size_t n) {
        return static_cast<std::size_t>(static_cast<double>(n) * stretch);
    };
    return std::min(range_.most, seat_.share(stretched(range_.window), stretched(session_reads_)));
}

void FileReader::deliver(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    next_deliver_ = offset + bytes.size();
    if (!take_(offset, bytes)) paused_ = true;
}

void FileReader::deliver_waiting() {
    while (!paused_ && !finished_) {
        const auto it = ahead_.find(next_deliver_);
        if (it == ahead_.end()) return;
        // Moved out before the erase so the bytes outlive the map entry during `take`.
        const std::vector<std::uint8_t> bytes = std::move(it->second);
        ahead_.erase(it);
        deliver(next_deliver_, bytes);
    }
}

void FileReader::finish_if_done() {
    if (finished_ || paused_ || in_flight_ > 0 || !retry_.empty()) return;
    // With no `end`, only a reported end of file finishes the range.
    const bool at_end = range_.end && next_deliver_ >= *range_.end;
    if (!at_end && !eof_at_) return;
    // Bytes past an end of file that the server reported below them (the
    // file changed meanwhile) are not taken; read_past_end tells of them.
    finished_ = true;
    // Replies waiting here start past a gap that will never fill, so they are dropped.
    ahead_.clear();
    seat_.leave();
    client_.reset();
    auto done = std::move(done_);
    // The count is the bytes handed to `take`, measured from the range's start offset.
    done(next_deliver_ - range_.offset);
}

void FileReader::fail_with(const CoreError& e) {
    if (finished_) return;
    finished_ = true;
    ahead_.clear();
    retry_.clear();
    seat_.leave();
    client_.reset();
    auto done = std::move(done_);
    done(fail(e));
}

}  // namespace corvane::sftp
