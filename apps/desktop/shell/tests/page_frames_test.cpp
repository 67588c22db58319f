// How data events are framed for the transports, and the trim after a
// flood.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "ipc/memory_trim.h"
#include "ipc/page_frames.h"
#include "util/base64.h"
#include "wait_until.h"

namespace corvane::shell {

using namespace std::chrono_literals;

namespace {

// A data message: empty JSON text, an event name, then the bytes.
OutgoingMessage data(std::string name, std::vector<std::uint8_t> bytes) {
    return {{}, std::move(name), std::move(bytes)};
}

// 0x010203 zero bytes: head is length 10, the name, then 03 02 01 00, so 1+10+4 = 15 bytes.
TEST(PageFrames, RecordHeadsCarryNameLengthNameAndLittleEndianCount) {
    std::string out;
    append_data_record_head(out, data("ssh-data:7", std::vector<std::uint8_t>(0x010203, 0)));
    EXPECT_EQ(out, std::string("\x0a"
                               "ssh-data:7"
                               "\x03\x02\x01\x00",
                               15));
    // Appends after the first head; an empty payload still carries a four-byte zero count.
    append_data_record_head(out, data("x", {}));
    EXPECT_EQ(out.substr(15), std::string("\x01x\0\0\0\0", 6));
}

// [0][stream, little-endian]; the bytes follow in the same frame, and a
// data record never starts with 0.
TEST(PageFrames, AStreamPiecesHeadIsAZeroAndItsStream) {
    // Fields after the bytes: a stream flag and stream number 0x01020304, written little-endian
    // after the leading 0.
    OutgoingMessage m{{}, {}, {1, 2, 3}, true, 0x01020304};
    EXPECT_EQ(stream_piece_head(m), std::string("\0\x04\x03\x02\x01", 5));
    m.stream = 7;
    EXPECT_EQ(stream_piece_head(m), std::string("\0\x07\0\0\0", 5));
    // About 16 MiB of 7s, so size() is seen to count the payload bytes.
    m.data.assign(0x01020304, 7);
    EXPECT_EQ(m.size(), 0x01020304u) << "the bytes weigh in the window's queue";
}

// A call's stream is opened with its id, and with the address of its bytes
// where they are served at one; streams never share a number.
TEST(PageFrames, AStreamIsOpenedForItsCall) {
    const auto a = new_stream_number();
    const auto b = new_stream_number();
    EXPECT_NE(a, b);
    // 1u << 20 is 1048576; the id "3" is emitted as a JSON number.
    EXPECT_EQ(stream_opening(7, "3", 1u << 20), R"({"stream":7,"id":3,"size":1048576})");
    EXPECT_EQ(stream_opening(7, "3", 0, "/__read/x"),
              R"({"stream":7,"id":3,"size":0,"url":"/__read/x"})");
    EXPECT_EQ(stream_piece_head(7), std::string("\0\x07\0\0\0", 5));
}

TEST(PageFrames, DesktopFormIsBase64InAnEventObject) {
    std::string out = "[";
    // Bytes 68 69 00 FF encode as aGkA/w==, padding included.
    append_data_message_base64(out, data("ssh-data:12", {'h', 'i', 0, 255}));
    EXPECT_EQ(out, R"([{"event":"ssh-data:12","base64":"aGkA/w=="})");
    out = "[";
    append_stream_piece_base64(out, OutgoingMessage{{}, {}, {'h', 'i', 0, 255}, true, 9});
    EXPECT_EQ(out, R"([{"stream":9,"base64":"aGkA/w=="})");
    // Every tail length, against the plain encoder.
    std::vector<std::uint8_t> bytes;
    // Lengths 0 to 7 cover every remainder mod 3, so each padding case runs more than once.
    // Appending after "prefix" must leave the prefix intact.
    for (int n = 0; n < 8; ++n) {
        std::string appended = "prefix";
        base64::append_encoded(appended,
                               {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
        EXPECT_EQ(appended, "prefix" + base64::encode({reinterpret_cast<const char*>(bytes.data()),
                                                       bytes.size()}));
        // The cast wraps n*97+200 modulo 256, giving varied bytes above 127 too.
        bytes.push_back(static_cast<std::uint8_t>(n * 97 + 200));
    }
}

TEST(MemoryTrim, RunsOnceAfterRequestsHaveStopped) {
    boost::asio::io_context io;
    // The work guard keeps io.run from returning while no timer is pending; resetting it lets the
    // runner thread join.
    auto guard = boost::asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    std::atomic<int> trims{0};
    {
        // Requests come every 50ms for 250ms, each under the 300ms delay, so none fires until
        // 300ms after the last one.
        MemoryTrim trim(io.get_executor(), 300ms, [&] { ++trims; });
        for (int i = 0; i < 5; ++i) {
            trim.request();
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_EQ(trims.load(), 0) << "requests keep moving the moment on";
        EXPECT_TRUE(corvane::test::wait_until([&] { return trims.load() == 1; }));
        std::this_thread::sleep_for(400ms);
        EXPECT_EQ(trims.load(), 1);
        // Leaves a trim pending just before the object is destroyed, which must cancel it.
        trim.request();
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(trims.load(), 1) << "a trim that is gone does not run";
    guard.reset();
    runner.join();
}

}  // namespace

}  // namespace corvane::shell
