#pragma once

// The SSH wire encoding (RFC 4251 section 5): big-endian uint32, length-
// prefixed strings and mpints. Used for public-key blobs and private-key
// sections, so the writer can be sized up front and wipes what it held.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/secret.h"

namespace corvane::wire {

class Writer {
  public:
    // `reserve` bounds the size the output reaches without reallocating:
    // a reallocation would leave a copy of secret bytes behind.
    explicit Writer(std::size_t reserve = 256) { out_.reserve(reserve); }

    void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void u32(std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) u8(static_cast<std::uint8_t>(v >> shift));
    }
    void raw(std::string_view bytes) { out_.append(bytes); }
    void string(std::string_view bytes) {
        u32(static_cast<std::uint32_t>(bytes.size()));
        raw(bytes);
    }
    // An unsigned big-endian magnitude as an mpint: leading zeros dropped,
    // a zero byte added when the top bit is set.
    void mpint(std::string_view magnitude);

    std::string& bytes() { return out_; }
    std::size_t size() const { return out_.size(); }
    // Hands the bytes over as a secret that wipes itself.
    SecretString take_secret() { return SecretString(std::move(out_)); }

  private:
    std::string out_;
};

// Reads from a view; every getter gives nullopt once the data runs short.
class Reader {
  public:
    explicit Reader(std::string_view data) : data_(data) {}

    std::optional<std::uint8_t> u8();
    std::optional<std::uint32_t> u32();
    std::optional<std::string_view> raw(std::size_t n);
    std::optional<std::string_view> string();
    // An mpint that must not be negative; gives its bytes as written.
    std::optional<std::string_view> mpint();

    std::size_t remaining() const { return data_.size() - pos_; }
    bool at_end() const { return pos_ == data_.size(); }
    std::string_view rest() const { return data_.substr(pos_); }
    std::size_t position() const { return pos_; }
    std::string_view consumed_since(std::size_t start) const {
        return data_.substr(start, pos_ - start);
    }

  private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

// The magnitude of an mpint's bytes, without leading zero bytes.
std::string_view mpint_magnitude(std::string_view mpint_bytes);

// An mpint that was read and is above zero.
inline bool positive_mpint(const std::optional<std::string_view>& mpint_bytes) {
    return mpint_bytes && !mpint_magnitude(*mpint_bytes).empty();
}

}  // namespace corvane::wire
