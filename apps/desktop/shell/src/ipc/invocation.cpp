#include "ipc/invocation.h"

#include "json/json_text.h"

namespace corvane::shell {

Responder::Responder(Sink sink, BytesSink bytes, StreamSink stream, StreamSink listing)
    : slot_(std::make_shared<Slot>()) {
    slot_->sink = std::move(sink);
    slot_->bytes = std::move(bytes);
    slot_->stream = std::move(stream);
    slot_->listing = std::move(listing);
}

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        if (slot_ && !answered()) error("command ended without an answer");
        slot_ = std::move(other.slot_);
    }
    return *this;
}

Responder::~Responder() {
    if (slot_ && !answered()) error("command ended without an answer");
}

bool Responder::claim() {
    if (!slot_) return false;
    bool expected = false;
    return slot_->answered.compare_exchange_strong(expected, true);
}

bool Responder::answered() const {
    return !slot_ || slot_->answered.load();
}

void Responder::ok(const Json& result) {
    if (!claim()) return;
    slot_->sink(true, json::write_compact(result));
}

void Responder::ok_text(std::string json_text) {
    if (!claim()) return;
    slot_->sink(true, std::move(json_text));
}

void Responder::ok_read(files::FileReadResult result) {
    if (!claim()) return;
    if (!slot_->bytes) return slot_->sink(true, files::to_json_text(result));
    slot_->bytes(result.truncated ? R"({"truncated":true})" : R"({"truncated":false})",
                 std::move(result.data));
}

bool Responder::streams() const {
    return slot_ && slot_->stream.open && slot_->stream.piece;
}

std::uint32_t Responder::open_stream(std::uint64_t size) {
    return answered() ? 0 : slot_->stream.open(size);
}

void Responder::stream_piece(std::uint32_t stream, std::vector<std::uint8_t> piece) {
    if (!answered()) slot_->stream.piece(stream, std::move(piece));
}

bool Responder::carries_listing() const {
    return slot_ && slot_->listing.open && slot_->listing.piece;
}

std::uint32_t Responder::open_listing() {
    return answered() ? 0 : slot_->listing.open(0);
}

void Responder::listing_piece(std::uint32_t stream, std::vector<std::uint8_t> piece) {
    if (!answered()) slot_->listing.piece(stream, std::move(piece));
}

void Responder::ok_streamed(bool truncated) {
    if (!claim()) return;
    slot_->sink(true, truncated ? R"({"truncated":true})" : R"({"truncated":false})");
}

void Responder::error(std::string_view text) {
    if (!claim()) return;
    slot_->sink(false, json::quote(text));
}

void Responder::release() {
    claim();
}

}  // namespace corvane::shell
