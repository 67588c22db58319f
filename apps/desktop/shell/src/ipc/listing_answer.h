#pragma once

// The answering end of a listing whose entries arrive batch by batch, where
// the transport carries a listing's pieces (Responder::carries_listing,
// files/listing_pieces.h): each piece goes to the page once it is full, or
// once a batch ends after it has waited kPieceWait, so the page counts the
// entries while the rest is listed. The answer that ends the listing names
// the prefix of the entries' paths and their count (ipc/page_frames.h); a
// failure after some pieces went out is the call's error, never a short
// listing. Used from one thread at a time.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "files/listing_pieces.h"
#include "ipc/invocation.h"

namespace corvane::shell {

class ListingAnswer {
  public:
    using Clock = std::chrono::steady_clock;
    // How long a piece that is not full waits for more entries: the page
    // shows its count at least a few times a second.
    static constexpr auto kPieceWait = std::chrono::milliseconds(150);

    // `prefix`: what each entry's path is, before its name.
    ListingAnswer(Responder answer, std::string prefix);

    void add(const files::PieceEntry& entry);
    // A batch of entries is in: the piece goes when it is due.
    void batch_done();
    void finish();
    void fail(std::string_view text);
    void fail(const CoreError& e) { fail(e.to_string()); }
    std::size_t count() const { return count_; }

  private:
    void send_piece();

    Responder answer_;
    std::string prefix_;
    std::uint32_t stream_ = 0;
    files::PieceWriter piece_;
    Clock::time_point piece_began_;
    std::size_t count_ = 0;
};

}  // namespace corvane::shell
