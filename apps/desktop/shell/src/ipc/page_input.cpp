/*
 * Parses the page's binary input frames, forwards each piece to a session's connection through the
 * taker, and reports each piece's outcome back to the window. take counts the piece's bytes
 * against a budget per window and session under a mutex, then hands them on. taken runs when the
 * taker is done, subtracts the bytes again and sends the reply. An entry is erased when its count
 * returns to zero, so the map holds only sessions with bytes in flight.
 */
#include "ipc/page_input.h"

#include "ipc/event_hub.h"
#include "json/json_text.h"

namespace corvane::shell {

std::optional<InputPiece> read_input_frame(std::span<const std::uint8_t> frame) {
    if (frame.size() < kInputFrameHead || frame[0] != kInputFrameKind) return std::nullopt;
    std::uint64_t id = 0;
    // Bytes 1 to 8 are read from the highest index down, so frame[1] becomes the lowest byte:
    // little-endian.
    for (int i = 8; i >= 1; --i) id = (id << 8) | frame[static_cast<std::size_t>(i)];
    return InputPiece{id, frame.subspan(kInputFrameHead)};
}

std::string input_reply(std::uint64_t id, std::size_t bytes, const Result<void>& r) {
    std::string out = R"({"input":)" + std::to_string(id) + R"(,"bytes":)" + std::to_string(bytes);
    if (!r) out += R"(,"err":)" + json::quote(r.error().to_string());
    out += '}';
    return out;
}

void PageInput::take(const std::string& label, std::uint64_t id,
                     std::span<const std::uint8_t> bytes) {
    Key key{label, id};
    const std::size_t size = bytes.size();
    {
        std::lock_guard lock(mu_);
        // operator[] creates a zero entry for a new key; the refusal path below erases it again,
        // so no entry is left holding 0.
        std::size_t& held = outstanding_[key];
        // Example: with 900 KiB held, a 200 KiB piece is refused, since 1100 KiB exceeds the 1 MiB
        // budget; its reply carries the piece's size and an error.
        if (held + size > kInputBudget) {
            if (held == 0) outstanding_.erase(key);
            hub_.send_to(label,
                         input_reply(id, size, fail(CoreError::text("input over its budget"))));
            return;
        }
        held += size;
    }
    // The bytes are copied out of the frame's span because taken may run later on another thread;
    // shared_from_this keeps this object alive until then, so a PageInput must be owned by a
    // shared_ptr.
    taker_(id, {bytes.begin(), bytes.end()},
           [self = shared_from_this(), key = std::move(key), size](Result<void> r) {
               self->taken(key, size, r);
           });
}

void PageInput::taken(const Key& key, std::size_t bytes, const Result<void>& r) {
    {
        std::lock_guard lock(mu_);
        const auto it = outstanding_.find(key);
        // find, not operator[], so a missing key is left alone rather than created and
        // decremented.
        if (it != outstanding_.end() && (it->second -= bytes) == 0) outstanding_.erase(it);
    }
    hub_.send_to(key.first, input_reply(key.second, bytes, r));
}

}  // namespace corvane::shell
