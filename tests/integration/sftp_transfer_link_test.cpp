// Transfers over slow or broken links, under limits of the local disk and
// of the page: what a failure leaves behind, the relay's staging folder,
// the reply limit with a full window, and the page holding a transfer back.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

#include "delay_proxy.h"
#include "test_files.h"
#include "transfer_test_support.h"

namespace corvane::testing {
namespace {

using Json = nlohmann::json;
using Events = std::vector<std::string>;

std::string content_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The names in `dir` that start with `prefix`.
std::vector<std::string> named(const std::filesystem::path& dir, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const auto name = e.path().filename().string();
        if (name.starts_with(prefix)) out.push_back(name);
    }
    return out;
}

std::vector<std::string> hidden_downloads(const std::filesystem::path& dir) {
    return named(dir, ".corvane-download-");
}

Json through(const Sshd& sshd, const DelayProxy& proxy) {
    auto args = connect_args(sshd, sshd.password());
    args["request"]["port"] = proxy.port();
    return args;
}

// Uploads `local/up` to `remote/f`, then downloads it to `local/down`,
// running `during(command, ended)` while each transfer is under way; each
// ends within the bound with its own final event, and both copies hold
// the bytes whose hash is `sha`.
using During = std::function<void(const std::string& command, const std::function<bool()>& ended)>;
void up_then_down(CommandWorld& world, const PageListener& page, std::uint64_t id,
                  const TempDir& local, const HomeTree& remote, const std::string& sha,
                  const During& during) {
    const std::pair<std::string, Json> transfers[] = {
        {"sftp_upload", transfer_args(id, remote.at("f"), local.path() / "up")},
        {"sftp_download", transfer_args(id, remote.at("f"), local.path() / "down")},
    };
    for (const auto& [command, args] : transfers) {
        const auto before = page.transfers_ended(id);
        const std::function<bool()> ended = [&] { return page.transfers_ended(id) > before; };
        ASSERT_EQ(world.call(command, args).text(), "ok null");
        during(command, ended);
        ASSERT_TRUE(page.wait_for(ended, 180s)) << command;
        EXPECT_EQ(finals(page.progress(id)).back(), final_event(command.substr(5))) << command;
    }
    EXPECT_EQ(sha256_of_file(remote.at("f")), sha);
    EXPECT_EQ(sha256_of_file(local.path() / "down"), sha);
}

// Waits for a session's first progress event.
bool first_progress(const PageListener& page, std::uint64_t id) {
    return page.wait_for([&] { return page.progress_count(id) > 0; }, 30s);
}

TEST(SftpTransferLink, AFailedDownloadKeepsTheTargetItWouldHaveReplaced) {
    Sshd sshd;
    DelayProxy proxy(sshd.port(), {.delay = 1ms, .bytes_per_second = 4'000'000});
    CommandWorld world;
    PageListener page{world.state->events};
    TempDir local;
    HomeTree remote("transfer-cut");
    const auto sha = write_random_file(remote.at("f"), 16u << 20);
    const auto target = local.path() / "t";
    std::ofstream(target) << "old content";

    const auto id = open_file_session(world, sshd, proxy.port());
    page.listen("sftp-progress:" + std::to_string(id));
    const Json args = transfer_args(id, remote.at("f"), target);
    ASSERT_EQ(world.call("sftp_download", args).text(), "ok null");
    ASSERT_TRUE(first_progress(page, id));
    EXPECT_EQ(hidden_downloads(local.path()).size(), 1u);
    EXPECT_EQ(world.call("ssh_disconnect", {{"sessionId", id}}).text(), "ok null");
    ASSERT_TRUE(page.wait_for([&] { return page.transfers_ended(id) > 0; }));
    EXPECT_EQ(finals(page.progress(id)),
              Events{final_event("download", "io error: I/O: connection closed")});
    EXPECT_EQ(content_of(target), "old content");
    EXPECT_TRUE(hidden_downloads(local.path()).empty());

    // A download that succeeds replaces it.
    const auto again = open_file_session(world, sshd);
    page.listen("sftp-progress:" + std::to_string(again));
    Json next = args;
    next["sessionId"] = again;
    ASSERT_EQ(world.call("sftp_download", next).text(), "ok null");
    ASSERT_TRUE(page.wait_for([&] { return page.transfers_ended(again) > 0; }, 60s));
    EXPECT_EQ(finals(page.progress(again)), Events{final_event("download")});
    EXPECT_EQ(sha256_of_file(target), sha);
    EXPECT_TRUE(hidden_downloads(local.path()).empty());
}

// The download helper's process, its standard output read line by line.
class HelperProcess {
  public:
    explicit HelperProcess(std::vector<std::string> args) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            std::vector<char*> argv;
            args.insert(args.begin(), CORVANE_TEST_DOWNLOAD);
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = UniqueFd(out[0]);
    }
    ~HelperProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }

    // The next line, or none at the end or after `limit`.
    std::optional<std::string> line(std::chrono::milliseconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_.get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buf[4096];
            const ssize_t n = ::read(out_.get(), buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }
    // The last line before the output ends.
    std::optional<std::string> last_line() {
        std::optional<std::string> last;
        while (auto l = line()) last = std::move(l);
        return last;
    }
    void kill(int signal = SIGKILL) { ::kill(pid_, signal); }
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

  private:
    pid_t pid_ = -1;
    UniqueFd out_;
    std::string buffer_;
};

// Each download in a process of its own: what a file-size limit and a kill
// leave, and what a later download clears up.
TEST(SftpTransferLink, WhatFailedAndKilledDownloadsLeaveBehind) {
    Sshd sshd;
    DelayProxy proxy(sshd.port(), {.delay = 1ms, .bytes_per_second = 4'000'000});
    TempDir local;
    HomeTree remote("transfer-limits");
    const auto sha = write_random_file(remote.at("f"), 16u << 20);
    const auto target = local.path() / "t";
    std::ofstream(target) << "old content";
    const auto helper = [&](std::uint16_t port, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{std::to_string(port), sshd.user(), sshd.password(),
                                      remote.at("f"), target.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<HelperProcess>(std::move(args));
    };

    // Writes beyond the limit fail (SIGXFSZ ignored).
    {
        auto p = helper(sshd.port(), {std::to_string(1u << 20)});
        EXPECT_EQ(p->last_line(),
                  final_event("download", "io error: File too large (os error 27)"));
        EXPECT_EQ(p->wait(), 0);
        EXPECT_EQ(content_of(target), "old content");
        EXPECT_TRUE(hidden_downloads(local.path()).empty());
    }
    // Killed in the middle of the file: only the hidden file remains.
    {
        auto p = helper(proxy.port());
        const auto first = p->line();
        ASSERT_TRUE(first);
        EXPECT_EQ(*first, progress_event("download", 32768, 16u << 20));
        p->kill();
        p->wait();
        EXPECT_EQ(content_of(target), "old content");
        EXPECT_EQ(hidden_downloads(local.path()).size(), 1u);
    }
    // Then a download that succeeds replaces the target, and takes away
    // what the killed one left.
    {
        auto p = helper(sshd.port());
        EXPECT_EQ(p->last_line(), final_event("download"));
        EXPECT_EQ(sha256_of_file(target), sha);
        EXPECT_TRUE(hidden_downloads(local.path()).empty());
    }
    // Two processes on the target: the later one, done first, leaves the
    // running one's hidden file alone, and that one ends well too.
    {
        auto slow = helper(proxy.port());
        ASSERT_TRUE(slow->line());  // its hidden file is being written
        slow->kill(SIGSTOP);        // and stays so while the other runs
        auto quick = helper(sshd.port());
        EXPECT_EQ(quick->last_line(), final_event("download"));
        EXPECT_EQ(hidden_downloads(local.path()).size(), 1u);
        slow->kill(SIGCONT);
        EXPECT_EQ(slow->last_line(), final_event("download"));
        EXPECT_EQ(sha256_of_file(target), sha);
        EXPECT_TRUE(hidden_downloads(local.path()).empty());
    }
}

TEST(SftpTransferLink, ClosingATerminalLetsItsDownloadFinish) {
    Sshd sshd;
    DelayProxy proxy(sshd.port(), {.delay = 10ms, .bytes_per_second = 4'000'000});
    CommandWorld world;
    PageListener page{world.state->events};
    TempDir local;
    HomeTree remote("transfer-close");
    const auto sha = write_random_file(remote.at("f"), 8u << 20);
    const auto id = world.call("ssh_connect", through(sshd, proxy)).id();
    page.listen("sftp-progress:" + std::to_string(id));
    const auto target = local.path() / "f";
    ASSERT_EQ(world.call("sftp_download", transfer_args(id, remote.at("f"), target)).text(),
              "ok null");
    ASSERT_TRUE(first_progress(page, id));
    EXPECT_EQ(world.call("ssh_disconnect", {{"sessionId", id}}).text(), "ok null");
    ASSERT_TRUE(page.wait_for([&] { return page.transfers_ended(id) > 0; }, 60s));
    // The connection stayed for the download (an early end would have
    // failed it), and ends after it; how soon after is the machine's.
    EXPECT_EQ(finals(page.progress(id)), Events{final_event("download")});
    EXPECT_EQ(sha256_of_file(target), sha);
    EXPECT_TRUE(sshd.wait_for_log("Received disconnect from")) << sshd.log();
}

TEST(SftpTransferLink, ARelayStagesInOnePrivateFolderAndRemovesIt) {
    Sshd sshd;
    DelayProxy proxy(sshd.port(), {.delay = 1ms, .bytes_per_second = 4'000'000});
    CommandWorld world;
    PageListener page{world.state->events};
    TempDir tmp;
    TempDirVariable staging_in(tmp.path());
    HomeTree remote("transfer-relay");
    write_random_file(remote.at("f"), 4u << 20);
    const auto slow = world.call("ssh_connect", through(sshd, proxy)).id();
    const auto fast = terminal(world, sshd);
    page.listen("sftp-progress:" + std::to_string(slow));
    const auto relay = [&](const std::string& from, const std::string& to, bool is_dir = false) {
        return relay_args(slow, from, fast, to, is_dir);
    };

    const struct {
        Json args;
        bool fails;
    } cases[] = {
        {relay(remote.at("f"), remote.at("copy")), false},
        {relay(remote.at("missing"), remote.at("copy2")), true},
        {relay(remote.at("f"), remote.at("no/such/folder")), true},
    };
    for (const auto& c : cases) {
        const auto before = page.transfers_ended(slow);
        const auto events = page.progress_count(slow);
        ASSERT_EQ(world.call("sftp_relay_copy", c.args).text(), "ok null");
        if (c.args["remotePath"] == remote.at("f")) {
            // While it runs: one staging folder, only its owner's.
            ASSERT_TRUE(page.wait_for([&] { return page.progress_count(slow) > events; }));
            const auto staging = named(tmp.path(), "corvane-relay-");
            ASSERT_EQ(staging.size(), 1u);
            EXPECT_EQ(staging[0].size(), std::string("corvane-relay-").size() + 36);
            struct stat st {};
            ASSERT_EQ(::lstat((tmp.path() / staging[0]).c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        }
        ASSERT_TRUE(page.wait_for([&] { return page.transfers_ended(slow) > before; }));
        EXPECT_EQ(error_of(finals(page.progress(slow)).back()).has_value(), c.fails)
            << c.args.dump();
        EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << c.args.dump();
    }
    EXPECT_EQ(sha256_of_file(remote.at("copy")), sha256_of_file(remote.at("f")));

    // A last part that is no plain name stages in the staging folder itself.
    remote.dir("tree");
    remote.dir("tree/sub");
    remote.file("tree/a", "a");
    for (const std::string& from : {remote.at("tree") + "/", remote.at("tree/sub") + "/.."}) {
        const auto to = remote.at("from-" + std::to_string(from.size()));
        const auto before = page.transfers_ended(slow);
        ASSERT_EQ(world.call("sftp_relay_copy", relay(from, to, true)).text(), "ok null");
        ASSERT_TRUE(page.wait_for([&] { return page.transfers_ended(slow) > before; }));
        EXPECT_EQ(finals(page.progress(slow)).back(), final_event("relay")) << from;
        EXPECT_EQ(content_of(std::filesystem::path(to) / "a"), "a") << from;
        EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << from;
    }

    // A temporary folder that is a file.
    std::ofstream(tmp.path() / "file") << "x";
    staging_in.set(tmp.path() / "file");
    const auto before = page.transfers_ended(slow);
    ASSERT_EQ(world.call("sftp_relay_copy", relay(remote.at("f"), remote.at("copy3"))).text(),
              "ok null");
    ASSERT_TRUE(page.wait_for([&] { return page.transfers_ended(slow) > before; }));
    EXPECT_EQ(page.progress(slow).back(),
              final_event("relay", "io error: Not a directory (os error 20)"));
    EXPECT_FALSE(std::filesystem::exists(remote.at("copy3")));
}

// Each way the window in flight (2 MiB of WRITEs, the whole 4 MiB file of
// READs) takes longer than the reply limit to cross the link, so a limit
// counted from each request's sending would fail it; the limit itself is
// many times what the session's start takes, busy machine included.
TEST(SftpTransferLink, AFullWindowOnASlowLinkMeetsTheReplyLimit) {
    Sshd sshd;
    DelayProxy proxy(sshd.port(), {.delay = 10ms, .bytes_per_second = 400'000});
    CommandWorld world;
    world.state->sftp.reply_limit = 3s;
    PageListener page{world.state->events};
    TempDir local;
    HomeTree remote("transfer-window");
    const auto sha = write_random_file(local.path() / "up", 4u << 20);
    const auto id = world.call("ssh_connect", through(sshd, proxy)).id();
    page.listen("sftp-progress:" + std::to_string(id));
    ASSERT_NO_FATAL_FAILURE(up_then_down(world, page, id, local, remote, sha, [](auto&&...) {}));
}

// --- the page ---

// A page that takes 4 KiB at most and no more events while `stalled`, and
// a 16 MiB file to download to it.
struct StalledPage {
    static std::shared_ptr<shell::EventHub> small_hub(CommandWorld& w) {
        w.state->events = std::make_shared<shell::EventHub>(
            shell::EventHub::Limits{.queue_bytes = 4096, .batch_bytes = 1024});
        return w.state->events;
    }

    StalledPage() {
        page.after_batch = [this] {
            while (stalled) std::this_thread::sleep_for(5ms);
        };
        sha = write_random_file(remote.at("f"), kSize);
    }

    Json download(std::uint64_t id) const { return transfer_args(id, remote.at("f"), target); }

    // Waits until the hidden file stops growing: the download stopped with
    // the page. Its size then, or 0 when it did not stop.
    std::uintmax_t written_when_held() const {
        std::uintmax_t written = 0;
        const bool held = page.wait_for(
            [&] {
                const auto hidden = hidden_downloads(local.path());
                if (hidden.size() != 1) return false;
                const auto now = std::filesystem::file_size(local.path() / hidden[0]);
                const bool still = now > 0 && now == written;
                written = now;
                if (!still) std::this_thread::sleep_for(300ms);
                return still;
            },
            30s);
        return held ? written : 0;
    }

    static constexpr std::uint64_t kSize = 16u << 20;
    Sshd sshd;
    CommandWorld world;
    const std::shared_ptr<shell::EventHub> hub = small_hub(world);
    std::atomic<bool> stalled{true};
    PageListener page{hub};
    TempDir local;
    HomeTree remote{"transfer-room"};
    const std::filesystem::path target = local.path() / "f";
    std::string sha;
};

TEST(SftpTransferLink, APageWithoutRoomHoldsTheDownloadBackAndLosesNothing) {
    StalledPage s;
    const auto id = terminal(s.world, s.sshd);
    s.page.listen("sftp-progress:" + std::to_string(id));
    ASSERT_EQ(s.world.call("sftp_download", s.download(id)).text(), "ok null");
    // Once the page is full, the batch the disk writer holds (up to an
    // eighth of the 16 MiB window) is still written: with the page's own
    // events about 4 MiB at most, a quarter of the file; a download that
    // ignored the page would write it all.
    const std::uintmax_t written = s.written_when_held();
    ASSERT_GT(written, 0u);
    EXPECT_LT(written, StalledPage::kSize / 2);
    EXPECT_FALSE(std::filesystem::exists(s.target));

    s.stalled = false;
    ASSERT_TRUE(s.page.wait_for([&] { return s.page.transfers_ended(id) > 0; }, 120s));
    auto expected = chunk_events("download", StalledPage::kSize);
    expected.push_back(final_event("download"));
    EXPECT_EQ(s.page.progress(id), expected);
    EXPECT_EQ(sha256_of_file(s.target), s.sha);
}

// The connection ends while the page holds the download, with no READ left
// in flight to fail: once the page has room, the download ends with the
// connection's end and leaves no hidden file.
TEST(SftpTransferLink, ADownloadHeldByThePageWhenItsConnectionEndsEndsOnceThereIsRoom) {
    StalledPage s;
    // A session without a terminal: its disconnect ends the connection.
    const auto id = open_file_session(s.world, s.sshd);
    s.page.listen("sftp-progress:" + std::to_string(id));
    ASSERT_EQ(s.world.call("sftp_download", s.download(id)).text(), "ok null");
    ASSERT_GT(s.written_when_held(), 0u);
    EXPECT_EQ(s.world.call("ssh_disconnect", {{"sessionId", id}}).text(), "ok null");
    EXPECT_TRUE(s.sshd.wait_for_log("Received disconnect from")) << s.sshd.log();

    s.stalled = false;
    ASSERT_TRUE(s.page.wait_for([&] { return s.page.transfers_ended(id) > 0; }, 60s));
    EXPECT_EQ(finals(s.page.progress(id)),
              Events{final_event("download", "io error: I/O: connection closed")});
    EXPECT_FALSE(std::filesystem::exists(s.target));
    EXPECT_TRUE(hidden_downloads(s.local.path()).empty());
}

// Progress events of downloads nobody listens to are dropped, not held for
// a later listener (as a terminal's first output is).
TEST(SftpTransferLink, DownloadsNobodyListensToHoldNothingForLater) {
    Sshd sshd;
    CommandWorld world;
    TempDir local;
    HomeTree remote("transfer-unheard");
    constexpr std::uint64_t kSize = 4u << 20;
    constexpr int kDownloads = 10;
    write_random_file(remote.at("f"), kSize);
    const auto id = open_file_session(world, sshd);
    AnswerBox box;
    for (int i = 0; i < kDownloads; ++i) {
        world.dispatch("sftp_download",
                       transfer_args(id, remote.at("f"), local.path() / std::to_string(i)), box);
    }
    ASSERT_TRUE(box.wait(kDownloads));
    for (const auto& a : box.answers()) ASSERT_EQ(a.text(), "ok null");
    ASSERT_TRUE(wait_until(
        [&] {
            for (int i = 0; i < kDownloads; ++i) {
                const auto p = local.path() / std::to_string(i);
                if (!std::filesystem::exists(p) || std::filesystem::file_size(p) != kSize)
                    return false;
            }
            return true;
        },
        300s));
    // Their final events follow the last rename at once.
    std::this_thread::sleep_for(1s);

    PageListener page{world.state->events};
    page.listen("sftp-progress:" + std::to_string(id));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(page.progress(id).empty());
}

// --- sharing the connection ---

// Each echo arrives while the transfer is still under way: an echo held
// back until the end is not counted, so two show that typing went on twice
// while the transfer ran (a loaded sanitizer build may manage no more before
// it ends). How long an echo takes meanwhile is measured by bench/sftp.
TEST(SftpTransferLink, ATerminalKeepsEchoingDuringLargeTransfers) {
    Sshd sshd;
    CommandWorld world;
    PageListener page{world.state->events};
    TempDir local;
    HomeTree remote("transfer-echo");
    constexpr std::uint64_t kSize = (256ull << 20) / kVolumeShare;
    const auto sha = write_random_file(local.path() / "up", kSize);
    const auto id = terminal(world, sshd);
    page.listen_session(id);
    page.listen("sftp-progress:" + std::to_string(id));
    ASSERT_TRUE(page.wait_for_data(id, "$ "));

    const auto echoing = [&](const std::string& command, const std::function<bool()>& ended) {
        ASSERT_TRUE(page.wait_for([&] { return page.progress_count(id) > 100; }));
        int echoes = 0;
        bool listed = false;
        while (!ended()) {
            const auto shown = page.data(id).size();
            world.call("ssh_write", {{"sessionId", id}, {"data", bytes_of("x")}});
            ASSERT_TRUE(page.wait_for([&] { return page.data(id).size() > shown; }, 60s));
            if (!ended()) ++echoes;
            if (!listed) {
                const auto listing =
                    world.call("sftp_list", {{"sessionId", id}, {"path", remote.path()}}, 60s);
                EXPECT_TRUE(listing.ok) << listing.json;
                listed = true;
            }
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_GE(echoes, 2) << command;
    };
    ASSERT_NO_FATAL_FAILURE(up_then_down(world, page, id, local, remote, sha, echoing));
}

}  // namespace
}  // namespace corvane::testing
