#pragma once

// The web process's extension as the platform tests play it: a peer of the
// window's event socket, and what it reads there.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_socket.h"

namespace corvane::shell::test {

inline int connect_to(const EventSocket& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, socket.name().data(), socket.name().size());
    const auto len =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + socket.name().size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A peer's end: what it has read, and whether the program closed it.
struct Peer {
    int fd = -1;
    std::string got;
    bool closed = false;

    explicit Peer(const EventSocket& socket, const std::string& first = {})
        : fd(connect_to(socket)) {
        if (!first.empty()) {
            EXPECT_EQ(::write(fd, first.data(), first.size()), ssize_t(first.size()));
        }
    }
    ~Peer() {
        if (fd >= 0) ::close(fd);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Reads what is there without waiting.
    void read_some() {
        char buf[65536];
        for (ssize_t n; !closed;) {
            n = ::read(fd, buf, sizeof buf);
            if (n > 0)
                got.append(buf, static_cast<std::size_t>(n));
            else if (n == 0)
                closed = true;
            else
                break;
        }
    }
};

// The frame [kind][size, 4 bytes LE][body], as either end writes it.
inline std::string frame(char kind, const std::string& body) {
    std::string out(1, kind);
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((body.size() >> shift) & 0xff);
    return out + body;
}

// An acknowledgement's body: [name length][name][count, 4 bytes LE]; the
// length written off by `length_off`.
inline std::string ack_body(const std::string& name, std::uint32_t count, int length_off = 0) {
    std::string out(1, static_cast<char>(name.size() + length_off));
    out += name;
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((count >> shift) & 0xff);
    return out;
}

// The frames in `bytes` as the extension reads them: each data record as
// "name:size:fill", each stream piece as "piece K:size:fill" and each JSON
// frame as its text; a partial frame at the end is left out.
inline std::vector<std::string> frames_of(const std::string& bytes) {
    std::vector<std::string> out;
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
        return v;
    };
    // Every byte of a body is its fill: nothing torn or shifted.
    const auto filled = [](std::string_view body) {
        const auto fill = body.empty() ? 0 : static_cast<std::uint8_t>(body[0]);
        EXPECT_EQ(body.find_first_not_of(static_cast<char>(fill)), std::string_view::npos);
        return ":" + std::to_string(body.size()) + ":" + std::to_string(fill);
    };
    for (std::size_t at = 0; at + 5 <= bytes.size();) {
        const char kind = bytes[at];
        const std::size_t end = at + 5 + u32(at + 1);
        if (end > bytes.size()) break;
        if (kind == 2) {
            out.push_back(bytes.substr(at + 5, end - at - 5));
        } else if (bytes[at + 5] == 0) {
            const auto body = std::string_view(bytes).substr(at + 10, end - at - 10);
            out.push_back("piece " + std::to_string(u32(at + 6)) + filled(body));
        } else {
            for (std::size_t r = at + 5; r < end;) {
                const std::size_t name_end = r + 1 + static_cast<std::uint8_t>(bytes[r]);
                const std::size_t size = u32(name_end);
                const std::string name = bytes.substr(r + 1, name_end - r - 1);
                out.push_back(name + filled(std::string_view(bytes).substr(name_end + 4, size)));
                r = name_end + 4 + size;
            }
        }
        at = end;
    }
    return out;
}

}  // namespace corvane::shell::test
