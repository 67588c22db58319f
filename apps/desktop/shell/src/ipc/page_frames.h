#pragma once

// How data events travel to a page; every other message is JSON text.
//
// - Loopback transport: a binary WebSocket frame holds one or more data
//   events in a row, each as a record
//       [name length: 1 byte][name][byte count: 4 bytes, little-endian][bytes]
//   The bytes are not copied into the frame: the record heads and the
//   messages' own bytes are written as one gather list.
// - Desktop transport: in the batch handed to the page's receiver, a data
//   event is {"event":NAME,"base64":"..."} (standard alphabet, padded).
//
// The page's bridge turns both into the event's bytes.
//
// A file read's bytes go to the page as they are read, as a stream: the
// text message {"stream":K,"id":N,"size":S} opens stream K for call N (S:
// the bytes expected, a hint), its pieces follow in order, and the call's
// answer ({"id":N,"ok":{"truncated":false}} or an error) ends it; the page
// gives an answer that ended a stream its bytes as `data`, and drops the
// bytes of one that failed. Other messages may come between the pieces.
// - Loopback transport: the opening names an address ("url") the page
//   fetches the bytes from while the file is read (ipc/read_outlets.h),
//   since Chromium takes in every WebSocket message on the page's main
//   thread. Without one, a piece is a binary frame
//       [0: 1 byte][stream: 4 bytes, little-endian][bytes]
//   sent from where the bytes are. A record of data events never starts
//   with 0 (event names are not empty). Pieces of kStreamPiece at most,
//   because Chromium takes in one message of many MiB on the page's main
//   thread at once: 64 MiB held it for seconds.
// - Desktop transport: no stream; the whole answer is fetched once from the
//   app's scheme (ipc/fetched_answers.h).
//
// A JSON message of kLongMessage bytes or more (a big folder's listing) goes
// to the served page as a stream of its own, for the same reason: the text
// message {"stream":K,"size":S}, without a call id, then the message's text
// in pieces [0][K][bytes], S bytes in all. The page parses the text once it
// is whole (off its main thread) and takes it as if one frame had held it.
// The desktop window keeps such an answer to be fetched once, like a read's
// bytes, and replies {"text":{"url":U,"size":S}}.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ipc/event_hub.h"

namespace corvane::shell {

// The longest data event name a record can carry.
inline constexpr std::size_t kMaxDataNameBytes = 255;
inline constexpr std::size_t kDataRecordHeadBytes = 1 + 4;  // plus the name

// Appends a record's head (all but the bytes) for data message `m`.
void append_data_record_head(std::string& out, const OutgoingMessage& m);

// The head of a stream piece's frame (all but the bytes), and the most
// bytes a piece holds.
std::string stream_piece_head(const OutgoingMessage& m);
std::string stream_piece_head(std::uint32_t stream);
inline constexpr std::size_t kStreamPiece = 512u << 10;

// A stream's number, unique in the process.
std::uint32_t new_stream_number();

// Messages from this size on travel as a stream of their own.
inline constexpr std::size_t kLongMessage = 1u << 20;

// The text message opening stream K of S bytes: a file read's, for the call
// whose id is the JSON text `id`, or a long message's, without one. A
// read's bytes served at an address of their own (`url`, a path of the
// served page's: ipc/read_outlets.h) come from there instead of in pieces.
std::string stream_opening(std::uint32_t stream, std::uint64_t size, std::string_view id = {},
                           std::string_view url = {});

// Appends the desktop form of data message `m`.
void append_data_message_base64(std::string& out, const OutgoingMessage& m);

}  // namespace corvane::shell
