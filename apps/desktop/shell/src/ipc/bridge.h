#pragma once

// The page <-> app message protocol, shared by both transports:
//   page -> app  {"id": n, "cmd": name, "args": {...}}, {"listen": name},
//                {"unlisten": name}, {"ack": name, "bytes": n}, and a
//                session's input, framed by each transport or
//                {"input": id, "base64": text} (ipc/page_input.h)
//   app -> page  {"window": label}, {"id": n, "ok": value},
//                {"id": n, "err": text}, {"event": name, "payload": value},
//                and data events, framed by each transport (the page reads
//                their bytes and acknowledges them once processed); a file
//                read's answer carries its `data` as bytes, framed by each
//                transport too (ipc/page_frames.h)
//
// A message is read once, from its text, within the strict reader's
// nesting limit: no value deeper than that is ever built, and the command's
// argument readers work on the parsed message itself.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/page_input.h"

namespace corvane::shell {

class Dispatcher;
class EventHub;

// Larger messages are refused by the transports (a 1 MiB paste is about
// 4 MB of JSON).
inline constexpr std::size_t kMaxPageMessage = 16u << 20;

struct BridgeHost {
    EventHub& hub;
    const Dispatcher& dispatcher;
    // Runs work on the thread that plays the main thread (the dispatcher
    // runs there, the plugin commands' dialogs with it).
    std::function<void(std::move_only_function<void()>)> on_main;
    // Takes the sessions' input; without it input is refused.
    std::shared_ptr<PageInput> input;
};

std::string window_message(std::string_view label);
// `json_text` is the answer as the Responder gives it: the result, or the
// error as a JSON string.
std::string answer_message(const nlohmann::json& id, bool ok, std::string json_text);

// One message as read from its text.
struct ReadMessage {
    // The message, when it was read whole within the limits.
    nlohmann::json value;
    // Empty when read; otherwise why not ("nesting too deep", "not JSON").
    std::string fault;
    // The top-level "id" when one could be read (a number or a string),
    // even from a message that failed later.
    std::optional<nlohmann::json> id;
};
ReadMessage read_page_message(std::string_view text);

// Where a call's answers go, from any thread, exactly once per call:
// `text` takes the whole answer message. `bytes`, for a transport that
// carries bytes, takes a file read's answer as its message without the
// bytes ({"id":N,"ok":{"truncated":false}}) and the bytes that are the
// value's `data`; without it, such an answer comes to `text` as JSON.
// `piece`, for a transport that streams a file read's bytes
// (ipc/page_frames.h), takes them piece by piece; the stream's opening and
// the answer that ends it go to `text`. `address`, for a transport that
// serves a stream's bytes over HTTP instead (ipc/read_outlets.h), gives the
// address the opening names for stream K; `end` then hears how K ended,
// before its answer goes to `text`. `listing`, for a transport that carries
// a listing's pieces as bytes in order with its messages, takes them
// (ipc/page_frames.h); their stream's opening and the answer go to `text`.
struct PageReply {
    using Piece = std::function<void(std::uint32_t stream, std::vector<std::uint8_t> piece)>;
    std::function<void(std::string message)> text;
    std::function<void(std::string message, std::vector<std::uint8_t> bytes)> bytes;
    Piece piece;
    std::function<std::string(std::uint32_t stream)> address;
    std::function<void(std::uint32_t stream, bool ok)> end;
    Piece listing;
};

enum class PageMessage {
    Call,
    Listen,
    Unlisten,
    Ack,
    Input,
    // Malformed, and answered through `reply` with its id.
    Answered,
    // Malformed without an id to answer: the transport refuses it (the
    // loopback transport drops the page with a policy close).
    Refused,
};

struct Handled {
    PageMessage kind;
    // For Answered and Refused: "invalid message: " and the reason.
    std::string error;
};

// Reads and handles one message of the page of window `label`. A call is
// answered through `reply` exactly once, from any thread; a malformed
// message whose id could be read through `reply.text`.
// Listen, unlisten, acknowledgements and input take effect before this
// returns. `taken` runs on the main thread once a call has been handed to
// the dispatcher (a transport reads the page's next message then, so a page
// has at most one message waiting for the main thread); a command that runs
// on the transport's thread (RunsOn::Transport) is dispatched here, on the
// caller's, and `taken` runs before this returns.
Handled handle_page_message(const BridgeHost& host, const std::string& label, std::string_view text,
                            PageReply reply, std::move_only_function<void()> taken = {});

// Handles one input frame of the page of window `label` (ipc/page_input.h);
// anything else is Refused.
Handled handle_page_input(const BridgeHost& host, const std::string& label,
                          std::span<const std::uint8_t> frame);

}  // namespace corvane::shell
