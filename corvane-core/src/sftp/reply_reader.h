#pragma once

// Cuts the server's byte stream into packets. Replies may arrive split at
// any byte and several at once; a whole packet found in the bytes handed
// in is passed on in place, and only a packet that straddles two pieces is
// gathered in a buffer. A length field above kMaxReply stops the reader for
// good before anything is allocated for it (a hostile server, or a login
// shell's greeting read as a length, could otherwise ask for 4 GiB).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace corvane::sftp {

class ReplyReader {
  public:
    using PacketFn = std::function<void(std::span<const std::uint8_t> packet)>;

    // Hands each whole packet (from its type byte on, without the length)
    // to `on_packet`, in order; the span is valid during the call only.
    // False once the reader has stopped.
    bool feed(std::span<const std::uint8_t> bytes, const PacketFn& on_packet);

    // The length that stopped the reader.
    std::optional<std::uint32_t> too_long() const { return too_long_; }
    // Bytes of a packet not yet complete.
    std::size_t buffered() const { return partial_.size(); }

  private:
    // Completes the gathered packet from `bytes`; what it took.
    std::size_t fill_partial(std::span<const std::uint8_t> bytes, const PacketFn& on_packet);
    bool check_length(std::uint32_t length);

    std::vector<std::uint8_t> partial_;
    std::optional<std::uint32_t> too_long_;
};

}  // namespace corvane::sftp
