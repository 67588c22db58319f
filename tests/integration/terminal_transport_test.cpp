// Terminal output through the browser transport as a page gets it:
// `corvane --serve` in its own process, a real sshd, and a bridge client
// that reads the frames as the page's bridge does and acknowledges them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <openssl/evp.h>

#include "bridge_client.h"
#include "command_world.h"
#include "sshd_rig.h"
#include "test_files.h"

#ifdef CORVANE_BINARY

namespace corvane::testing {
namespace {

using nlohmann::json;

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

}  // namespace
}  // namespace corvane::testing

#endif  // CORVANE_BINARY
