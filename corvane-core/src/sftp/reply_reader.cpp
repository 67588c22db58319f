/*
 * Splits a stream of packets, each led by a 4-byte big-endian length, into whole packets. feed
 * walks the bytes it is given and passes each complete packet to the callback straight from those
 * bytes. A trailing fragment goes to fill_partial, which gathers it in partial_ until later pieces
 * complete it. Every length read passes check_length; once one is rejected, too_long_ stays set
 * and every later feed returns false at once.
 */
#include "sftp/reply_reader.h"

#include <algorithm>

#include "sftp/sftp_wire.h"

namespace corvane::sftp {

namespace {

// Big-endian read of 4 bytes that `p` must hold; e.g. 00 00 01 02 gives 258.
std::uint32_t length_at(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

}  // namespace

// On rejection the buffer's capacity is released as well, so nothing stays allocated for the
// stream.
bool ReplyReader::check_length(std::uint32_t length) {
    if (length <= kMaxReply) return true;
    too_long_ = length;
    partial_.clear();
    partial_.shrink_to_fit();
    return false;
}

std::size_t ReplyReader::fill_partial(std::span<const std::uint8_t> bytes,
                                      const PacketFn& on_packet) {
    std::size_t used = 0;
    // While the length prefix itself is incomplete, take only what finishes it; e.g. 1 byte
    // buffered and 10 offered takes 3.
    if (partial_.size() < 4) {
        used = std::min(bytes.size(), 4 - partial_.size());
        partial_.insert(partial_.end(), bytes.begin(), bytes.begin() + used);
        if (partial_.size() < 4) return used;
        if (!check_length(length_at(partial_.data()))) return bytes.size();
        // Reserved only after the length passed check_length, so a huge length never allocates.
        partial_.reserve(4 + length_at(partial_.data()));
    }
    const std::size_t total = 4 + length_at(partial_.data());
    // Capped by what the packet still needs, so the next packet's bytes stay for feed's loop.
    const std::size_t take = std::min(bytes.size() - used, total - partial_.size());
    partial_.insert(partial_.end(), bytes.begin() + used, bytes.begin() + used + take);
    used += take;
    if (partial_.size() == total) {
        on_packet(std::span<const std::uint8_t>(partial_).subspan(4));
        partial_.clear();  // keeps its capacity for the next straddling packet
    }
    return used;
}

bool ReplyReader::feed(std::span<const std::uint8_t> bytes, const PacketFn& on_packet) {
    if (too_long_) return false;
    std::size_t pos = 0;
    // Leftover bytes from the previous feed come first: the new bytes continue that packet.
    if (!partial_.empty()) {
        pos = fill_partial(bytes, on_packet);
        if (too_long_) return false;
    }
    while (pos < bytes.size()) {
        const std::size_t left = bytes.size() - pos;
        // Fewer than 4 bytes cannot hold a length yet, so they start a gathered packet.
        if (left < 4) {
            pos += fill_partial(bytes.subspan(pos), on_packet);
            break;
        }
        const std::uint32_t length = length_at(bytes.data() + pos);
        if (!check_length(length)) return false;
        // The packet runs past this piece; e.g. left 10 and length 20 gives 6 < 20, so it is
        // gathered.
        if (left - 4 < length) {
            pos += fill_partial(bytes.subspan(pos), on_packet);
            break;
        }
        on_packet(bytes.subspan(pos + 4, length));
        pos += 4 + std::size_t{length};
    }
    // A length rejected inside fill_partial during the loop also shows here.
    return !too_long_;
}

}  // namespace corvane::sftp
