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
// A file read's answer (OutgoingMessage::bytes_answer) carries its value's
// `data` as bytes:
// - Loopback transport: a binary head frame,
//       [0: 1 byte][message length: 4 bytes][byte count: 4 bytes][message]
//   (counts little-endian), where the message is the answer without its
//   data ({"id":N,"ok":{"truncated":false}}), then the bytes in frames of
//   kBytesAnswerPiece (the last one shorter), each sent from where the bytes
//   are. A record of data events never starts with 0 (event names are not
//   empty). Pieces, because Chromium takes in one message of many MiB on
//   the page's main thread at once: 64 MiB held it for seconds.
// - Desktop transport: the answer fetched once from the app's scheme
//   (platform/answer_bytes.h).

#include <cstddef>
#include <string>

#include "ipc/event_hub.h"

namespace corvane::shell {

// The longest data event name a record can carry.
inline constexpr std::size_t kMaxDataNameBytes = 255;
inline constexpr std::size_t kDataRecordHeadBytes = 1 + 4;  // plus the name

// Appends a record's head (all but the bytes) for data message `m`.
void append_data_record_head(std::string& out, const OutgoingMessage& m);

// The head frame of a file read's answer, and the size of the frames its
// bytes follow in.
std::string bytes_answer_head(const OutgoingMessage& m);
inline constexpr std::size_t kBytesAnswerPiece = 512u << 10;

// Appends the desktop form of data message `m`.
void append_data_message_base64(std::string& out, const OutgoingMessage& m);

}  // namespace corvane::shell
