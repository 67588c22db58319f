#include "ipc/fetched_answers.h"

#include <openssl/crypto.h>

#include "util/random.h"

namespace corvane::shell {

std::string FetchedAnswers::keep(std::vector<std::uint8_t> bytes, Clock::time_point now) {
    expire(now);
    while (!waiting_.empty() &&
           (waiting_.size() >= limits_.answers || bytes_ + bytes.size() > limits_.bytes))
        drop_front();
    bytes_ += bytes.size();
    waiting_.push_back({random_hex_128(), std::move(bytes), now});
    return waiting_.back().name;
}

std::optional<std::vector<std::uint8_t>> FetchedAnswers::take(std::string_view name,
                                                              Clock::time_point now) {
    expire(now);
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        // Compared in constant time: the name is what keeps other pages out.
        if (it->name.size() != name.size() ||
            CRYPTO_memcmp(it->name.data(), name.data(), name.size()) != 0)
            continue;
        auto bytes = std::move(it->bytes);
        bytes_ -= bytes.size();
        waiting_.erase(it);
        return bytes;
    }
    return std::nullopt;
}

void FetchedAnswers::expire(Clock::time_point now) {
    while (!waiting_.empty() && now - waiting_.front().since >= limits_.wait) drop_front();
}

void FetchedAnswers::clear() {
    waiting_.clear();
    bytes_ = 0;
}

void FetchedAnswers::drop_front() {
    bytes_ -= waiting_.front().bytes.size();
    waiting_.pop_front();
}

}  // namespace corvane::shell
