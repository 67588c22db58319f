#pragma once

// The answering end of a file read whose bytes arrive bit by bit: where the
// transport streams (the served page), each piece goes to the page as soon
// as it is full, so the page takes bytes in while the rest is still being
// read; elsewhere the bytes gather into one answer (Responder::ok_read).
// Either way the page gets {data, truncated} once the read ends, and a
// failure after some bytes went out is the call's error, never a short
// success. Used from one thread at a time.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ipc/invocation.h"
#include "ipc/page_frames.h"

namespace corvane::shell {

class ReadAnswer {
  public:
    explicit ReadAnswer(Responder answer) : answer_(std::move(answer)) {}

    // What a reader in place appends at most at once where nothing streams.
    static constexpr std::size_t kGatherStep = 4u << 20;

    // About `size` bytes are to come (a hint: sizes the buffers, never the
    // answer). Called once, before any bytes.
    void expect(std::uint64_t size);
    // The next bytes of the file, copied once into the piece being filled.
    void add(std::span<const std::uint8_t> bytes);
    // For a reader that reads in place instead: append at most `room_left()`
    // bytes to `room()`, then call `appended()`.
    std::vector<std::uint8_t>& room();
    std::size_t room_left() const;
    void appended();
    // The read is complete.
    void finish(bool truncated);
    void fail(std::string_view text);
    void fail(const CoreError& e);

  private:
    void send_piece();

    Responder answer_;
    bool streams_ = false;
    std::uint32_t stream_ = 0;
    std::vector<std::uint8_t> bytes_;  // the piece being filled, or all the bytes
};

}  // namespace corvane::shell
