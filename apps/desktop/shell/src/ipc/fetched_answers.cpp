#include "ipc/fetched_answers.h"

#include <array>

#include <openssl/crypto.h>

#include "util/random.h"

namespace corvane::shell {

namespace {

std::string random_name() {
    std::array<std::uint8_t, 16> bytes{};
    fill_random(bytes);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const auto b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

}  // namespace

std::string FetchedAnswers::keep(std::vector<std::uint8_t> bytes, Clock::time_point now) {
    expire(now);
    while (!waiting_.empty() &&
           (waiting_.size() >= limits_.answers || bytes_ + bytes.size() > limits_.bytes))
        drop_front();
    bytes_ += bytes.size();
    waiting_.push_back({random_name(), std::move(bytes), now});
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
