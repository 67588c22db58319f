// The window's event socket against peers played by the test: who is taken,
// what a taken peer reads, and what comes back when it goes away midway.

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>

#include "extension_peer.h"
#include "platform/event_frames.h"
#include "platform/event_socket.h"

namespace corvane::shell {
namespace {

using namespace std::chrono_literals;
using namespace test;

// Runs the main loop until `done` holds; the bound only stops a hang.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds bound = 20s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

EventHub::Message data(const std::string& name, std::size_t size, std::uint8_t fill) {
    auto m = std::make_shared<OutgoingMessage>();
    m->data_name = name;
    m->data.assign(size, fill);
    return m;
}

EventHub::Message piece(std::uint32_t stream, std::size_t size, std::uint8_t fill) {
    auto m = std::make_shared<OutgoingMessage>();
    m->stream_piece = true;
    m->stream = stream;
    m->data.assign(size, fill);
    return m;
}

EventHub::Message json(const std::string& text) {
    auto m = std::make_shared<OutgoingMessage>();
    m->json = text;
    return m;
}

std::vector<std::string> describe(const std::vector<EventHub::Message>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) {
        const std::string bytes = ":" + std::to_string(m->data.size()) + ":" +
                                  std::to_string(m->data.empty() ? 0 : m->data[0]);
        out.push_back(m->is_data()      ? m->data_name + bytes
                      : m->stream_piece ? "piece " + std::to_string(m->stream) + bytes
                                        : m->json);
    }
    return out;
}

// Sends `messages` and waits for the socket to be done with them; gives
// what it handed back.
std::optional<std::vector<EventHub::Message>> send_all(
    EventSocket& socket, std::vector<EventHub::Message> messages,
    const std::function<void()>& meanwhile = {}) {
    std::optional<std::vector<EventHub::Message>> back;
    EventHub::Batch batch;
    batch.messages = std::move(messages);
    socket.send(std::move(batch),
                [&](std::vector<EventHub::Message> unsent) { back = std::move(unsent); });
    spin_until([&] {
        if (meanwhile) meanwhile();
        return back.has_value();
    });
    return back;
}

std::string wrong_at(std::string key, std::size_t at) {
    key[at] = key[at] == 'A' ? 'B' : 'A';
    return key;
}

TEST(EventSocket, APeerWithoutTheWindowsKeyIsDroppedAndGetsNothing) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string& key)> sends;
        bool then_closes_its_end;
    };
    const std::vector<Case> cases = {
        {"the last byte wrong", [](const std::string& k) { return wrong_at(k, k.size() - 1); },
         false},
        {"the first byte wrong", [](const std::string& k) { return wrong_at(k, 0); }, false},
        {"a short key, then its end closed",
         [](const std::string& k) { return k.substr(0, k.size() - 1); }, true},
        {"a short key, then silence",
         [](const std::string& k) { return k.substr(0, k.size() - 1); }, false},
        {"nothing at all", [](const std::string&) { return std::string(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EventSocket socket(200ms);
        ASSERT_TRUE(socket.ok());
        Peer bad(socket, c.sends(socket.key()));
        if (c.then_closes_its_end) ::shutdown(bad.fd, SHUT_WR);
        ASSERT_TRUE(spin_until([&] {
            bad.read_some();
            return bad.closed;
        })) << "dropped";
        EXPECT_FALSE(socket.connected());

        // The window's own extension is still taken afterwards, and what it
        // is sent reaches it alone.
        Peer good(socket, socket.key());
        ASSERT_TRUE(spin_until([&] { return socket.connected(); }));
        const auto back = send_all(socket, {json(R"({"event":"e"})")});
        ASSERT_TRUE(back && back->empty());
        ASSERT_TRUE(spin_until([&] {
            good.read_some();
            return !frames_of(good.got).empty();
        }));
        EXPECT_EQ(frames_of(good.got), std::vector<std::string>{R"([{"event":"e"}])"});
        EXPECT_EQ(bad.got, "");
    }
}

TEST(EventSocket, ASecondExtensionIsRefusedWhileOneIsConnected) {
    EventSocket socket;
    Peer first(socket, socket.key());
    ASSERT_TRUE(spin_until([&] { return socket.connected(); }));
    Peer second(socket, socket.key());
    ASSERT_TRUE(spin_until([&] {
        second.read_some();
        return second.closed;
    }));
    const auto back = send_all(socket, {data("ssh-data:1", 3, 7)});
    ASSERT_TRUE(back && back->empty());
    ASSERT_TRUE(spin_until([&] {
        first.read_some();
        return !frames_of(first.got).empty();
    }));
    EXPECT_EQ(frames_of(first.got), std::vector<std::string>{"ssh-data:1:3:7"});
    EXPECT_EQ(second.got, "");
}

TEST(EventSocket, AnotherUsersProcessIsRefusedEvenWithTheKey) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    EventSocket socket;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child only makes system calls: 0 when closed having read nothing.
        // The program may close before the key is even sent: that is a refusal
        // too, so a broken pipe or a reset counts as closed.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int fd = connect_to(socket);
        if (fd < 0) ::_exit(3);
        const auto closed = [] { return errno == EPIPE || errno == ECONNRESET; };
        if (::send(fd, socket.key().data(), socket.key().size(), MSG_NOSIGNAL) < 0) {
            ::_exit(closed() ? 0 : 3);
        }
        char c;
        for (int i = 0; i < 20000; ++i) {
            const ssize_t n = ::read(fd, &c, 1);
            if (n == 0 || (n < 0 && closed())) ::_exit(0);
            if (n > 0) ::_exit(4);
            ::usleep(1000);
        }
        ::_exit(5);
    }
    int status = -1;
    ASSERT_TRUE(spin_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(socket.connected());
}

TEST(EventSocket, ABatchArrivesAsFramesInItsOrder) {
    EventSocket socket;
    Peer ext(socket, socket.key());
    ASSERT_TRUE(spin_until([&] { return socket.connected(); }));
    // A stream piece goes in a frame of its own, each data record of a run
    // in one frame, each run of JSON messages as one array.
    const std::vector<EventHub::Message> batch = {
        data("ssh-data:1", 5, 1),
        data("ssh-data:2", 0, 0),
        json(R"({"stream":4,"id":2,"size":0})"),
        piece(4, 3000, 5),
        piece(4, 70000, 6),
        json(R"({"event":"ssh-event:1","payload":"eof"})"),
        json(R"({"event":"x"})"),
        data("ssh-data:1", 70000, 2)};
    const auto back = send_all(socket, batch);
    ASSERT_TRUE(back && back->empty());
    ASSERT_TRUE(spin_until([&] {
        ext.read_some();
        return frames_of(ext.got).size() == 7;
    }));
    EXPECT_EQ(
        frames_of(ext.got),
        (std::vector<std::string>{
            "ssh-data:1:5:1", "ssh-data:2:0:0", R"([{"stream":4,"id":2,"size":0}])",
            "piece 4:3000:5", "piece 4:70000:6",
            R"([{"event":"ssh-event:1","payload":"eof"},{"event":"x"}])", "ssh-data:1:70000:2"}));
}

// The extension stops reading midway through a batch bigger than the
// socket holds: every message either reached it in a whole frame or comes
// back, in order, none both.
TEST(EventSocket, AConnectionLostMidwayHandsBackWhatItDidNotCarry) {
    EventSocket socket;
    Peer ext(socket, socket.key());
    ASSERT_TRUE(spin_until([&] { return socket.connected(); }));
    std::vector<EventHub::Message> batch;
    for (int i = 0; i < 96; ++i) {
        batch.push_back(data("ssh-data:1", 256u << 10, static_cast<std::uint8_t>(i)));
        if (i % 2 == 1) batch.push_back(json("{\"n\":" + std::to_string(i) + "}"));
        if (i % 3 == 1) batch.push_back(piece(8, 100u << 10, static_cast<std::uint8_t>(i)));
    }
    bool stopped = false;
    const auto back = send_all(socket, batch, [&] {
        if (stopped) return ext.read_some();
        ext.read_some();
        if (ext.got.size() >= (3u << 20)) {
            // Takes no more; what the socket already holds stays readable.
            ::shutdown(ext.fd, SHUT_RD);
            stopped = true;
        }
    });
    ASSERT_TRUE(back.has_value());
    ext.read_some();
    EXPECT_FALSE(socket.connected());
    EXPECT_FALSE(back->empty()) << "the batch was bigger than the socket holds";

    // What the frames carried, with each JSON frame's one message unwrapped.
    std::vector<std::string> carried;
    for (auto f : frames_of(ext.got))
        carried.push_back(f.starts_with("[") ? f.substr(1, f.size() - 2) : f);
    auto all = carried;
    for (const auto& m : describe(*back)) all.push_back(m);
    EXPECT_EQ(all, describe(batch));
}

// The extension's input frames and acknowledgements after its key: each
// one whole to the program, in order, however the socket cuts them; a frame
// of another kind, an empty one, one larger than a session's budget or an
// acknowledgement whose name does not fill it drops the extension.
TEST(EventSocket, InputAndAcknowledgementsFromTheExtensionArriveWholeAndAnythingElseDropsIt) {
    const auto listen = [](EventSocket& socket, std::vector<std::string>& got) {
        socket.on_input([&](std::span<const std::uint8_t> f) {
            got.push_back("input " + std::string(f.begin(), f.end()));
        });
        socket.on_ack([&](std::string_view name, std::uint32_t bytes) {
            got.push_back("ack " + std::string(name) + " " + std::to_string(bytes));
        });
    };
    EventSocket socket;
    std::vector<std::string> got;
    listen(socket, got);
    const std::string big(event_frames::max_input_frame, 'b');
    const std::string longest(255, 'n');
    const std::string sent = frame(4, "one") + frame(5, ack_body("ssh-data:1", 131072)) +
                             frame(4, big) + frame(5, ack_body(longest, 0xffffffffu)) +
                             frame(4, "three");
    Peer ext(socket, socket.key());
    // In pieces that cut heads and bodies.
    for (std::size_t at = 0; at < sent.size(); at += 3001) {
        const auto piece = std::string_view(sent).substr(at, 3001);
        ASSERT_EQ(::write(ext.fd, piece.data(), piece.size()), ssize_t(piece.size()));
        g_main_context_iteration(nullptr, FALSE);
    }
    ASSERT_TRUE(spin_until([&] { return got.size() == 5; }));
    EXPECT_EQ(got, (std::vector<std::string>{"input one", "ack ssh-data:1 131072", "input " + big,
                                             "ack " + longest + " 4294967295", "input three"}));
    EXPECT_TRUE(socket.connected());

    // The ones too large are refused by their heads.
    for (const std::string& bad :
         {frame(2, "[]"), frame(4, ""), frame(4, big + "x").substr(0, 5),
          frame(5, ack_body("ssh-data:1", 1, 1)), frame(5, ack_body("ssh-data:1", 1, -1)),
          frame(5, std::string(5, '\0')), frame(5, ack_body(longest + "n", 1)).substr(0, 5)}) {
        EventSocket other;
        std::vector<std::string> taken;
        listen(other, taken);
        Peer peer(other, other.key() + bad);
        ASSERT_TRUE(spin_until([&] {
            peer.read_some();
            return peer.closed;
        })) << "dropped";
        EXPECT_FALSE(other.connected());
        EXPECT_EQ(taken, std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace corvane::shell
