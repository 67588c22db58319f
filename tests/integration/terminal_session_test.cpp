// Terminal sessions through the commands, against real sshd, with a page
// played by an in-process listener on the event hub.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <openssl/evp.h>

#include "command_world.h"

namespace corvane::testing {
namespace {

// The channel requests sshd logged, one a line.
std::string channel_requests(const std::string& log) {
    std::istringstream lines(log);
    std::string line, out;
    while (std::getline(lines, line))
        if (line.find("server_input_channel_req:") != std::string::npos) out += line + "\n";
    return out;
}

struct Terminal : ::testing::Test {
    Sshd sshd;
    CommandWorld world;
    PageListener page{world.state->events};

    std::uint64_t connect() {
        const auto answer = world.call("ssh_connect", connect_args(sshd, sshd.password()));
        EXPECT_TRUE(answer.ok) << answer.json;
        return answer.id();
    }
    // Connects, listens to both names and waits for the first prompt.
    std::uint64_t open_shell() {
        const auto id = connect();
        page.listen_session(id);
        EXPECT_TRUE(page.wait_for_data(id, "$ ")) << page.data(id);
        return id;
    }
    CommandAnswer write(std::uint64_t id, std::string_view text) {
        return world.call("ssh_write", {{"sessionId", id}, {"data", bytes_of(text)}});
    }
};

TEST_F(Terminal, OutputArrivesUnchangedAsDataEvents) {
    const auto id = open_shell();
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(write(id, "").text(), "ok null");  // sends nothing
    EXPECT_EQ(write(id, "printf 'h''i\\n'\n").text(), "ok null");
    // The command's echo holds "h''i"; the output is the bare line.
    EXPECT_TRUE(page.wait_for_data(id, "hi\r\n")) << page.data(id);
    EXPECT_EQ(world.state->session_windows.size(), 1u);
    for (const auto& name : page.names()) EXPECT_TRUE(name == "ssh-data:1") << name;
}

TEST_F(Terminal, LeavingTheShellGivesExitEofAndTwoCloseds) {
    const auto id = open_shell();
    write(id, "exit\n");
    ASSERT_TRUE(page.wait_for_closed(id, 2)) << ::testing::PrintToString(page.events(id));
    auto events = page.events(id);
    ASSERT_EQ(events.size(), 4u) << ::testing::PrintToString(events);
    std::sort(events.begin(), events.begin() + 2);
    EXPECT_EQ(events, (std::vector<std::string>{"eof", "exit:0", "closed", "closed"}));
    // The session stays registered until it is disconnected.
    EXPECT_TRUE(world.state->session_manager->get_session(id));
    EXPECT_EQ(write(id, "still there?\n").text(), "ok null");
}

TEST_F(Terminal, AShellKilledByASignalGivesNoExitEvent) {
    const auto id = open_shell();
    write(id, "kill -9 $$\n");
    ASSERT_TRUE(page.wait_for_closed(id, 2));
    for (const auto& e : page.events(id)) EXPECT_FALSE(e.starts_with("exit:")) << e;
}

TEST_F(Terminal, ResizeChangesWhatSttySizeReports) {
    const auto id = open_shell();
    write(id, "stty size\n");
    EXPECT_TRUE(page.wait_for_data(id, "24 80\r\n")) << page.data(id);
    const auto resized =
        world.call("ssh_resize", {{"sessionId", id}, {"cols", 132u}, {"rows", 43u}});
    EXPECT_EQ(resized.text(), "ok null");
    // A command of its own, so that a failure shows which reading is which.
    EXPECT_EQ(write(id, "stty size # resized\n").text(), "ok null");
    EXPECT_TRUE(page.wait_for_data(id, "43 132\r\n"))
        << page.data(id) << "\nsshd's channel requests:\n"
        << channel_requests(sshd.log());
}

TEST_F(Terminal, ARawModePasteOfOneMebibyteArrivesWhole) {
    const auto id = open_shell();
    std::string paste(1u << 20, '\0');
    for (std::size_t i = 0; i < paste.size(); ++i)
        paste[i] = static_cast<char>('!' + (i * 7 + (i >> 9)) % 90);
    unsigned char digest[32];
    unsigned len = 0;
    EVP_Digest(paste.data(), paste.size(), digest, &len, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < len; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", digest[i]);
        hex += b;
    }
    write(id, "stty raw -echo; echo raw-ready; head -c 1048576 | sha256sum; stty sane\n");
    ASSERT_TRUE(page.wait_for_data(id, "raw-ready"));
    // Answered once every byte is with the connection.
    EXPECT_EQ(write(id, paste).text(), "ok null");
    EXPECT_TRUE(page.wait_for_data(id, hex + "  -")) << page.data(id).substr(0, 400);
}

TEST_F(Terminal, OneThousandOneByteWritesSentAtOnceArriveInOrder) {
    const auto id = open_shell();
    write(id,
          "stty raw -echo; echo raw-ready; head -c 1000 | od -An -c | tr -d ' \\n'; echo; stty "
          "sane\n");
    ASSERT_TRUE(page.wait_for_data(id, "raw-ready"));
    std::string sent;
    AnswerBox box;
    for (int i = 0; i < 1000; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        sent += c;
        world.dispatch("ssh_write", {{"sessionId", id}, {"data", bytes_of(std::string(1, c))}},
                       box);
    }
    ASSERT_TRUE(box.wait(1000));
    for (const auto& a : box.answers()) EXPECT_EQ(a.text(), "ok null");
    EXPECT_TRUE(page.wait_for_data(id, sent)) << page.data(id).substr(0, 2000);
}

TEST_F(Terminal, AListenerTwoSecondsLateStillGetsTheFirstPrompt) {
    const auto id = connect();
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(page.names().empty());
    page.listen("ssh-data:" + std::to_string(id));
    ASSERT_TRUE(page.wait_for_data(id, "$ ")) << page.data(id);
    EXPECT_EQ(page.names().front(), "ssh-data:" + std::to_string(id));
}

TEST_F(Terminal, AnEventListenerAfterTheShellEndedStillGetsExitAndClosed) {
    const auto id = connect();
    page.listen("ssh-data:" + std::to_string(id));
    ASSERT_TRUE(page.wait_for_data(id, "$ "));
    write(id, "exit 3\n");
    // The channel is gone on the server's side, and nothing came through.
    ASSERT_TRUE(sshd.wait_for_log("session_pty_cleanup")) << sshd.log();
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(page.events(id).empty());

    page.listen("ssh-event:" + std::to_string(id));
    ASSERT_TRUE(page.wait_for_closed(id, 2)) << ::testing::PrintToString(page.events(id));
    auto events = page.events(id);
    ASSERT_EQ(events.size(), 4u);
    std::sort(events.begin(), events.begin() + 2);
    EXPECT_EQ(events, (std::vector<std::string>{"eof", "exit:3", "closed", "closed"}));
}

// The expected output of the flood, produced as it is compared.
class FloodContent {
  public:
    explicit FloodContent(int last) : last_(last) { line_ = "1\r\n"; }
    // Compares the next bytes; false at the first difference.
    bool take(std::span<const std::uint8_t> bytes) {
        for (const auto b : bytes) {
            if (finished()) return true;  // what follows (a prompt) is not content
            if (static_cast<char>(b) != line_[at_]) return false;
            if (++at_ == line_.size()) next_line();
        }
        return true;
    }
    bool finished() const { return n_ > last_ + 1; }

  private:
    void next_line() {
        at_ = 0;
        ++n_;
        line_ = n_ <= last_ ? std::to_string(n_) + "\r\n" : ":done\r\n";
    }
    int last_;
    int n_ = 1;
    std::string line_;
    std::size_t at_ = 0;
};

// Watches a listener's data for a flood that runs after the marker
// "flood:" (with echo off), on the listener's thread.
struct FloodWatch {
    explicit FloodWatch(int lines) : content(lines) {}

    void take(std::span<const std::uint8_t> bytes) {
        std::string rest;
        if (!started) {
            before.append(bytes.begin(), bytes.end());
            const auto at = before.find("flood:\r\n");
            if (at == std::string::npos) return;
            started = true;
            rest = before.substr(at + 8);
            bytes = {reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()};
        }
        if (!content.take(bytes)) differs = true;
        if (content.finished()) finished = true;
    }
    static std::string command(int lines) {
        return "stty -echo; echo flood:; seq 1 " + std::to_string(lines) + "; echo :done\n";
    }

    FloodContent content;
    std::string before;
    std::atomic<bool> started{false}, differs{false}, finished{false};
};

TEST_F(Terminal, AFloodToAStallingPageStaysBoundedAndExact) {
    constexpr int kLines = 3000000 / kVolumeShare;  // about 24 MB with the CR LF line ends
    // What the listener's callbacks use outlives the listener, whose
    // thread may still deliver the prompt after the flood.
    FloodWatch flood(kLines);
    std::atomic<std::size_t> peak_kib{0};
    bool stalled = false;
    // A slow page that, once the flood has begun, stops reading for long
    // enough that an unbounded path would hold all of it.
    PageListener slow(world.state->events, "slow", 2ms);
    slow.on_data = [&](std::span<const std::uint8_t> bytes) { flood.take(bytes); };
    slow.after_batch = [&] {
        if (flood.started && !stalled) {
            stalled = true;
            std::this_thread::sleep_for(2500ms);
        }
        peak_kib = std::max(peak_kib.load(), heap_in_use_kib());
    };

    const auto id = connect();
    const std::size_t baseline_kib = heap_in_use_kib();
    slow.listen_session(id);
    write(id, FloodWatch::command(kLines));
    ASSERT_TRUE(slow.wait_for([&] { return flood.differs || flood.finished; }, 300s));
    EXPECT_FALSE(flood.differs);
    // Held back, the path holds its bounds (hub, queue, channel window) and
    // what is in flight, about 5 MB; unbounded it would hold the whole
    // output (24 MB as bytes in the queue, or ~85 MB of event text).
    const std::size_t peak = peak_kib.load();
#if defined(CORVANE_SANITIZED)
    GTEST_SKIP() << "a sanitizer's allocator does not report through mallinfo2";
#endif
    EXPECT_LT(peak - std::min(peak, baseline_kib), 16u * 1024)
        << "peak " << peak << " KiB, at the start " << baseline_kib << " KiB";
}

TEST_F(Terminal, AListenerThatNeverAcknowledgesHoldsTheServerBackAndThenGetsEverything) {
    constexpr int kLines = 3000000 / kVolumeShare;  // about 24 MB with the CR LF line ends
    FloodWatch flood(kLines);                       // outlives the listener's thread
    PageListener quiet(world.state->events, "quiet");
    quiet.on_data = [&](std::span<const std::uint8_t> bytes) { flood.take(bytes); };
    const auto id = connect();
    quiet.listen_session(id);
    ASSERT_TRUE(quiet.wait_for([&] { return quiet.data_bytes(id) > 0; }));  // the prompt
    std::this_thread::sleep_for(200ms);
    const std::size_t baseline_kib = heap_in_use_kib();
    quiet.set_acknowledging(false);
    write(id, FloodWatch::command(kLines));

    // The listener takes one budget's worth, then nothing more arrives.
    const std::size_t budget = world.state->events->limits().data_budget;
    ASSERT_TRUE(quiet.wait_for([&] { return quiet.data_bytes(id) >= budget; }));
    std::this_thread::sleep_for(1s);
    const std::size_t held = quiet.data_bytes(id);
    std::size_t peak_kib = heap_in_use_kib();
    std::this_thread::sleep_for(1s);
    peak_kib = std::max(peak_kib, heap_in_use_kib());
    EXPECT_EQ(quiet.data_bytes(id), held) << "the server is held back";
    EXPECT_LT(held, budget + (64u << 10)) << "the budget and one message over it";
    EXPECT_FALSE(flood.finished);

    quiet.set_acknowledging(true);
    ASSERT_TRUE(quiet.wait_for([&] { return flood.differs || flood.finished; }, 300s));
    EXPECT_FALSE(flood.differs);
#if defined(CORVANE_SANITIZED)
    GTEST_SKIP() << "a sanitizer's allocator does not report through mallinfo2";
#endif
    // Held back: the budget, the output queue and the channel's window in
    // libssh, a few MB; the flood itself is 24 MB.
    EXPECT_LT(peak_kib - std::min(peak_kib, baseline_kib), 8u * 1024)
        << "peak " << peak_kib << " KiB, at the start " << baseline_kib << " KiB";
}

}  // namespace
}  // namespace corvane::testing
