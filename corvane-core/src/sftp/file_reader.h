#pragma once

// Reads a range of an open remote file with many READ requests in flight
// and hands the bytes on strictly in file order: what the transfers and the
// file reads build on. Requests go at rising offsets and never past the
// range's end; a reply that arrives ahead of a gap waits (copied once)
// until the gap is filled; a short reply asks again for the rest; the end
// of the file (an EOF status, or a reply of no bytes) ends the range
// early, and bytes a later READ brought past that end are not taken (the
// file changed while it was read: `read_past_end` tells). What it holds is
// bounded by the requests in flight: at most `window` × `chunk` bytes.
// Readers on one client share its reads in flight (SftpClient::Seat): each
// keeps at most its share of them.
//
// Everything runs on the connection's owner thread: `take` and `done` are
// called there, and must hand the bytes on quickly (a consumer that writes
// to disk queues them for another thread and pauses the reader while its
// queue is full).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sftp/sftp_client.h"

namespace corvane::sftp {

struct ReadRange {
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> end;  // none: up to the end of the file
    // Bytes per READ; the server's maximum read length when that is less.
    std::uint32_t chunk = 32768;
    // READ requests in flight on a short round trip; 0: `most`, at most
    // kMostReadsInFlight.
    std::size_t window = 0;
    // The most in flight on a long round trip; 0: what the receive window
    // holds. Never fewer than `window`.
    std::size_t most = 0;
};

// The most READs one client keeps in flight on a short round trip. With
// several hundred outstanding, OpenSSH's server sends a new connection's
// first transfer at a crawl on a busy machine (a tenth of the rate with 448,
// full rate with 128). 4 MiB in flight fill a round trip of up to
// kShortRoundTrip at 280 MB/s; where even the client's quickest reply took
// longer, a reader keeps proportionally more in flight, up to its `most`.
// The quickest reply, not the first: on a busy machine a single one can take
// longer than the threshold on loopback.
inline constexpr std::size_t kMostReadsInFlight = 128;
inline constexpr std::chrono::milliseconds kShortRoundTrip{15};

// The requests of `chunk` bytes the channel's receive window holds, never
// fewer than 64, never more than it holds of 32 KiB ones (a server that
// announces a tiny read length must not make the count explode).
std::size_t reads_the_window_holds(const SftpOptions& options, std::uint32_t chunk = 32768);

// reads_the_window_holds, never more than kMostReadsInFlight.
std::size_t reads_in_flight(const SftpOptions& options, std::uint32_t chunk = 32768);

class FileReader : public std::enable_shared_from_this<FileReader> {
  public:
    // The bytes at `offset`, in file order (valid during the call only).
    // False pauses the reading until `resume`.
    using Take = std::function<bool(std::uint64_t offset, std::span<const std::uint8_t> bytes)>;

    // Starts reading; `done` gets the count of bytes handed to `take`, or
    // the first failure (once; nothing is taken after it). The reader lets
    // go of the client before it calls `done`: replies still in flight
    // after a failure find it finished.
    static std::shared_ptr<FileReader> start(std::shared_ptr<SftpClient> client, Handle handle,
                                             ReadRange range, Take take,
                                             Completion<std::uint64_t> done);

    // Owner thread (or, once the connection has ended, where its reader's
    // owner runs instead: see TransferHome): takes up again after `take`
    // said false. With the client stopped, what it would ask for fails the
    // read.
    void resume();

    // Owner thread, once `done` has the count: whether a READ brought bytes
    // at or beyond the end of file another READ was answered with, so
    // bytes inside what was read are missing.
    bool read_past_end() const { return eof_at_ && data_end_ > *eof_at_; }

  private:
    FileReader(std::shared_ptr<SftpClient> client, Handle handle, ReadRange range, Take take,
               Completion<std::uint64_t> done);
    void fill();
    // The reads in flight now: the seat's share, stretched on a long round
    // trip.
    std::size_t window() const;
    void request(std::uint64_t offset, std::uint32_t length);
    void on_reply(std::uint64_t offset, std::uint32_t length,
                  Result<std::optional<std::span<const std::uint8_t>>> reply);
    void deliver(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    void deliver_waiting();
    void finish_if_done();
    void fail_with(const CoreError& e);

    // The client while reading.
    std::shared_ptr<SftpClient> client_;
    SftpClient::Seat seat_;
    const Handle handle_;
    const ReadRange range_;
    const std::size_t session_reads_;  // what every reader on the client shares
    Take take_;
    Completion<std::uint64_t> done_;

    // Owner thread only.
    std::uint64_t next_request_;
    std::uint64_t next_deliver_;
    std::optional<std::uint64_t> eof_at_;
    std::uint64_t data_end_ = 0;  // the furthest byte any reply brought, + 1
    std::size_t in_flight_ = 0;
    bool paused_ = false;
    bool finished_ = false;
    std::map<std::uint64_t, std::vector<std::uint8_t>> ahead_;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> retry_;  // the rest of short replies
};

}  // namespace corvane::sftp
