#pragma once

// The frames of the event socket, written by the program (event_socket.cpp)
// and read by the web process's extension (web-extension/), and the other
// way the page's input and acknowledgements: both ends take the format from
// here. [kind: 1 byte][length: 4 bytes, little-endian][body].

#include <cstddef>
#include <cstdint>

namespace corvane::shell::event_frames {

constexpr std::size_t head_bytes = 5;
// Data records, or a piece of a call's stream (ipc/page_frames.h).
constexpr char kind_data = 1;
// A JSON array of messages.
constexpr char kind_json = 2;
// The largest frame the extension takes: above the largest batch (the
// flood budget) with room.
constexpr std::uint32_t max_frame = 64u << 20;

// From the extension: a piece of a session's input, the page's input frame
// as it is (ipc/page_input.h), no larger than its head and a session's
// budget (checked where the program reads it).
constexpr char kind_input = 4;
constexpr std::uint32_t max_input_frame = 9 + (1u << 20);

// From the extension: the page has processed this many more bytes of a data
// event, written as a data record's head: [name length: 1 byte][name][count:
// 4 bytes, little-endian].
constexpr char kind_ack = 5;
constexpr std::uint32_t min_ack_frame = 1 + 1 + 4;
constexpr std::uint32_t max_ack_frame = 1 + 255 + 4;

}  // namespace corvane::shell::event_frames
