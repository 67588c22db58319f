#pragma once

// A terminal session's input from the page, as bytes in bounded pieces,
// the way its output already travels the other way.
//
// A piece is the frame [1][session id: 8 bytes, little-endian][bytes]: a
// binary WebSocket message of the served page, a frame of the desktop
// window's extension socket (platform/event_frames.h), or, where neither
// carries bytes, the JSON message {"input": ID, "base64": "..."}. The
// transport hands it over on its own thread, and the session's connection
// takes it from there, in the order the page sent it with the calls the
// transport runs on its thread (`ssh_write`, `ssh_resize`).
//
// Flow control: a window's page has at most kInputBudget bytes per session
// that the application has not yet taken; it learns of each piece taken
// (its bytes handed to the SSH library) or dropped by one message per
// piece, {"input": ID, "bytes": N} or {"input": ID, "bytes": N, "err":
// TEXT}, in order with its events. A piece over the budget is refused
// unsent. So a paste of any size waits for the server a budget at a time,
// and what waits here stays bounded.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "util/core_error.h"

namespace corvane::shell {

class EventHub;

// The page's constant of the same name (api/transport/sessionInput.ts) is this.
inline constexpr std::size_t kInputBudget = 1u << 20;
inline constexpr std::uint8_t kInputFrameKind = 1;
inline constexpr std::size_t kInputFrameHead = 1 + 8;

struct InputPiece {
    std::uint64_t session = 0;
    std::span<const std::uint8_t> bytes;
};
// The piece a frame holds; nullopt when it is no input frame.
std::optional<InputPiece> read_input_frame(std::span<const std::uint8_t> frame);

// Hands `bytes` to session `id`, from the transport's thread; `taken` runs
// once, on any thread, when they are with the connection or how they failed.
using InputTaker = std::function<void(std::uint64_t id, std::vector<std::uint8_t> bytes,
                                      std::function<void(Result<void>)> taken)>;

class PageInput : public std::enable_shared_from_this<PageInput> {
  public:
    PageInput(EventHub& hub, InputTaker taker) : hub_(hub), taker_(std::move(taker)) {}

    // A piece from the page of window `label`; answered to that window.
    void take(const std::string& label, std::uint64_t id, std::span<const std::uint8_t> bytes);

  private:
    using Key = std::pair<std::string, std::uint64_t>;
    void taken(const Key& key, std::size_t bytes, const Result<void>& r);

    EventHub& hub_;
    InputTaker taker_;
    std::mutex mu_;
    // Bytes handed on and not yet taken, by window and session; gone at 0.
    std::map<Key, std::size_t> outstanding_;
};

// The page's message about a piece of `bytes` bytes for session `id`.
std::string input_reply(std::uint64_t id, std::size_t bytes, const Result<void>& r);

}  // namespace corvane::shell
