#include "ipc/listing_answer.h"

#include "json/json_text.h"

namespace corvane::shell {

ListingAnswer::ListingAnswer(Responder answer, std::string prefix)
    : answer_(std::move(answer)), prefix_(std::move(prefix)) {
    stream_ = answer_.open_listing();
}

void ListingAnswer::add(const files::PieceEntry& entry) {
    if (piece_.count() == 0) piece_began_ = Clock::now();
    piece_.add(entry);
    ++count_;
    if (piece_.full()) send_piece();
}

void ListingAnswer::batch_done() {
    if (piece_.count() > 0 && Clock::now() - piece_began_ >= kPieceWait) send_piece();
}

void ListingAnswer::send_piece() {
    answer_.listing_piece(stream_, piece_.take());
}

void ListingAnswer::finish() {
    if (piece_.count() > 0) send_piece();
    answer_.ok_text(R"({"count":)" + std::to_string(count_) + R"(,"prefix":)" +
                    json::quote(prefix_) + "}");
}

void ListingAnswer::fail(std::string_view text) {
    piece_ = {};
    answer_.error(text);
}

}  // namespace corvane::shell
