// Terminal output through the browser transport as a page gets it:
// `corvane --serve` in its own process, a real sshd, and a bridge client
// that reads the frames as the page's bridge does and acknowledges them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <openssl/evp.h>

#include "bridge_client.h"
#include "command_world.h"
#include "ipc/page_input.h"
#include "sshd_rig.h"
#include "test_files.h"

#ifdef CORVANE_BINARY

namespace corvane::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The bytes between a start marker and `size` bytes later, digested as they
// arrive; what follows is kept.
class MarkedStream {
  public:
    MarkedStream(std::string marker, std::size_t size)
        : marker_(std::move(marker)), left_(size), md_(EVP_MD_CTX_new()) {
        EVP_DigestInit_ex(md_, EVP_sha256(), nullptr);
    }
    ~MarkedStream() { EVP_MD_CTX_free(md_); }

    void take(std::span<const std::uint8_t> bytes) {
        if (!started_) {
            before_.append(bytes.begin(), bytes.end());
            const auto at = before_.find(marker_);
            if (at == std::string::npos) return;
            started_ = true;
            const std::string rest = before_.substr(at + marker_.size());
            return take_content({reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()});
        }
        take_content(bytes);
    }
    std::string digest() {
        unsigned char d[32];
        unsigned len = 0;
        EVP_DigestFinal_ex(md_, d, &len);
        return hex_digest({d, len});
    }
    std::size_t left() const { return left_; }
    const std::string& after() const { return after_; }

  private:
    void take_content(std::span<const std::uint8_t> bytes) {
        const std::size_t n = std::min(left_, bytes.size());
        EVP_DigestUpdate(md_, bytes.data(), n);
        left_ -= n;
        after_.append(bytes.begin() + static_cast<std::ptrdiff_t>(n), bytes.end());
    }

    std::string marker_;
    std::string before_;
    bool started_ = false;
    std::size_t left_;
    std::string after_;
    EVP_MD_CTX* md_;
};

TEST(TerminalTransport, SixtyFourMebibytesOfRandomOutputArriveExactAndInOrder) {
    constexpr std::size_t kSize = 64u << 20;
    Sshd sshd;
    const auto file = sshd.dir() / "random.bin";
    const std::string want = write_random_file(file, kSize);
    ServeProcess app(CORVANE_BINARY, false);
    ASSERT_TRUE(app.ready()) << app.first_line();
    BridgeClient page(app);
    const std::uint64_t id = page.connect(connect_args(sshd, sshd.password())["request"]);
    ASSERT_NE(id, 0u);
    const std::string data_name = "ssh-data:" + std::to_string(id);
    const std::string event_name = "ssh-event:" + std::to_string(id);

    MarkedStream stream("BEGIN\n", kSize);
    std::vector<std::string> events;
    bool data_after_events = false;
    page.on_data = [&](std::string_view name, std::span<const std::uint8_t> bytes) {
        EXPECT_EQ(name, data_name);
        if (!events.empty()) data_after_events = true;
        stream.take(bytes);
    };
    page.listen(data_name);
    page.listen(event_name);
    // Raw mode passes the bytes through the terminal unchanged.
    const std::string line =
        "stty raw -echo; printf 'BEGIN\\n'; cat " + file.string() + "; printf END; exit 3\n";
    const json written = page.call("ssh_write", {{"sessionId", id}, {"data", bytes_of(line)}});
    EXPECT_TRUE(written.contains("ok") && written["ok"].is_null()) << written.dump();
    while (std::count(events.begin(), events.end(), "closed") < 2) {
        const json m = page.next();
        if (m.value("event", "") == event_name) events.push_back(m["payload"]);
    }
    EXPECT_EQ(stream.left(), 0u);
    EXPECT_EQ(stream.digest(), want);
    EXPECT_TRUE(stream.after().starts_with("END")) << stream.after();  // then "logout"
    EXPECT_FALSE(data_after_events) << "every data event comes before the exit";
    std::sort(events.begin(), events.begin() + 2);
    EXPECT_EQ(events, (std::vector<std::string>{"eof", "exit:3", "closed", "closed"}));
    EXPECT_GT(page.frames(), 10u);
}

// 32 MiB of input as the page sends it, into a program that reads none of
// it until the file GO exists: the page is held back at its budget, the
// back end holds a budget rather than the whole input, the connection
// holds, and once the program reads, every byte arrives in order.
TEST(TerminalTransport, InputFarBeyondTheWindowWaitsForTheProgramAndArrivesWhole) {
    constexpr std::size_t kSize = 32u << 20;
    Sshd sshd;
    const auto go = sshd.dir() / "go";
    std::string input(kSize, '\0');
    for (std::size_t i = 0; i < kSize; ++i)
        input[i] = static_cast<char>((i * 131 + (i >> 13)) & 0xff);
    ServeProcess app(CORVANE_BINARY, false);
    ASSERT_TRUE(app.ready()) << app.first_line();
    BridgeClient page(app);
    const std::uint64_t id = page.connect(connect_args(sshd, sshd.password())["request"]);
    ASSERT_NE(id, 0u);
    std::string output;
    page.on_data = [&](std::string_view, std::span<const std::uint8_t> b) {
        output.append(b.begin(), b.end());
    };
    page.listen("ssh-data:" + std::to_string(id));
    // The input waits for the terminal to be raw: the line's echo does not
    // hold what it prints.
    const std::string line = "stty raw -echo; printf 'raw-%s\\n' ready; while [ ! -e " +
                             go.string() + " ]; do sleep 0.1; done; head -c " +
                             std::to_string(kSize) + " | sha256sum; stty sane\n";
    page.send_input(id, {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
    while (output.find("raw-ready") == std::string::npos) page.read_frame();
    const long rss_before = app.peak_rss_kib();

    // Nothing reads the input until GO, which comes a while after the page
    // began: by then it has been held back, far short of the whole.
    std::atomic<std::size_t> sent{0};
    std::size_t sent_at_go = 0;
    std::thread release([&] {
        std::this_thread::sleep_for(3s);
        sent_at_go = sent;
        std::ofstream{go};
    });
    for (; sent < kSize; sent += 1u << 20) {
        page.send_input(id, {reinterpret_cast<const std::uint8_t*>(input.data()) + sent, 1u << 20});
        EXPECT_LE(page.input_untaken(id), shell::kInputBudget);
    }
    release.join();
    EXPECT_LT(sent_at_go, kSize / 2);
    const std::string want = sha256_of_text(input) + "  -";
    while (output.find(want) == std::string::npos) page.read_frame();
    // The connection held, and the page's other calls are answered.
    EXPECT_EQ(page.call("local_sandboxed", json::object()).value("ok", json()), false);
    EXPECT_TRUE(page.input_errors().empty()) << page.input_errors().front();
    // A budget and the connection's buffers, not the input.
    EXPECT_LT(app.peak_rss_kib() - rss_before, 16 * 1024);
}

}  // namespace
}  // namespace corvane::testing

#endif  // CORVANE_BINARY
