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

#include <cstddef>
#include <string>

#include "ipc/event_hub.h"

namespace corvane::shell {

// The longest data event name a record can carry.
inline constexpr std::size_t kMaxDataNameBytes = 255;
inline constexpr std::size_t kDataRecordHeadBytes = 1 + 4;  // plus the name

// Appends a record's head (all but the bytes) for data message `m`.
void append_data_record_head(std::string& out, const OutgoingMessage& m);

// Appends the desktop form of data message `m`.
void append_data_message_base64(std::string& out, const OutgoingMessage& m);

}  // namespace corvane::shell
