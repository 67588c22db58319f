#pragma once

// How data events and bytes travel to a page; every other message is JSON
// text.
//
// - Loopback transport: a binary WebSocket frame holds one or more data
//   events in a row, each as a record
//       [name length: 1 byte][name][byte count: 4 bytes, little-endian][bytes]
//   The bytes are not copied into the frame: the record heads and the
//   messages' own bytes are written as one gather list.
// - Desktop transport: the same records in a frame of the web process's
//   extension's socket (platform/event_frames.h), or, in the batch handed to
//   the page's receiver as a script, {"event":NAME,"base64":"..."}
//   (standard alphabet, padded).
//
// The page's bridge turns both into the event's bytes.
//
// A call's bytes go to the page as they come, as a stream: the text message
// {"stream":K,"id":N,"size":S} opens stream K for call N (S: the bytes
// expected, a hint; 0 when unknown), its pieces follow in order, and the
// call's answer ends it; the page drops the pieces of a call that failed.
// Other messages may come between the pieces. Two kinds of call stream:
// - A file read's bytes: the answer is {"id":N,"ok":{"truncated":false}}
//   and the page gives it the bytes as its `data`. Loopback: the opening
//   names an address ("url") the page fetches the bytes from while the file
//   is read (ipc/read_outlets.h), since Chromium takes in every WebSocket
//   message on the page's main thread; without one, the pieces come as
//   below. Desktop: no stream; the bytes gather and the page fetches them
//   once from the app's scheme (ipc/fetched_answers.h).
// - A listing's pieces (files/listing_pieces.h), where the transport
//   carries them (PageReply::listing): the answer is
//   {"id":N,"ok":{"count":C,"prefix":P}}, the entries' count and the prefix
//   of their paths. Both transports carry them, in order with the window's
//   other messages: over the loopback as below; in the desktop window on
//   the window's queue too (its opening and answer with them, the script
//   message answered null), in a frame of the extension's socket as below
//   or, in a script, as {"stream":K,"base64":"..."}.
// A piece travels as a binary frame
//       [0: 1 byte][stream: 4 bytes, little-endian][bytes]
// sent from where the bytes are. A record of data events never starts with
// 0 (event names are not empty). Pieces of kStreamPiece at most, because
// Chromium takes in one message of many MiB on the page's main thread at
// once: 64 MiB held it for seconds.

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
inline constexpr std::size_t kStreamPieceHeadBytes = 1 + 4;
std::string stream_piece_head(const OutgoingMessage& m);
std::string stream_piece_head(std::uint32_t stream);
inline constexpr std::size_t kStreamPiece = 512u << 10;

// A stream's number, unique in the process.
std::uint32_t new_stream_number();

// The text message opening stream K of S bytes for the call whose id is the
// JSON text `id`. A read's bytes served at an address of their own (`url`,
// a path of the served page's: ipc/read_outlets.h) come from there instead
// of in pieces.
std::string stream_opening(std::uint32_t stream, std::string_view id, std::uint64_t size,
                           std::string_view url = {});

// Appends the script form of data message `m`, or of the stream piece `m`.
void append_data_message_base64(std::string& out, const OutgoingMessage& m);
void append_stream_piece_base64(std::string& out, const OutgoingMessage& m);

}  // namespace corvane::shell
