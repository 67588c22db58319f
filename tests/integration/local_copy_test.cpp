// A large local copy runs on the file thread: while it runs, the main
// loop answers, a terminal session's output keeps reaching its page and
// every runtime worker is free.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "command_world.h"
#include "commands/commands_account.h"
#include "commands/commands_local.h"
#include "ipc/runtime.h"

#include <boost/asio/post.hpp>

namespace corvane::testing {
namespace {

// `n` tasks on the runtime that each wait until all of them have started:
// they all finish only if `n` workers are free at once.
class Rendezvous {
  public:
    // `n` is normally the runtime's worker count. With fewer free workers, the tasks that do run
    // time out after 10 s without finishing.
    explicit Rendezvous(unsigned n) : n_(n) {}
    // Every posted task captures `this`, so destruction waits until all `n` have returned. With
    // `n` above zero, post_all must have run first, or `returned_` never reaches `n`.
    ~Rendezvous() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return returned_ == n_; });
    }
    void post_all() {
        for (unsigned i = 0; i < n_; ++i) {
            boost::asio::post(shell::runtime(), [this] {
                std::unique_lock lock(mu_);
                ++started_;
                cv_.notify_all();
                // Each task counts itself started, then waits for the others. It counts as
                // finished only if all `n` started within 10 s. `returned_` rises even on timeout,
                // so the destructor is never left waiting.
                if (cv_.wait_for(lock, 10s, [&] { return started_ == n_; })) ++finished_;
                ++returned_;
                cv_.notify_all();
            });
        }
    }
    // True only if every task saw all `n` tasks running at the same time.
    bool all_finished() {
        std::lock_guard lock(mu_);
        return finished_ == n_;
    }

  private:
    const unsigned n_;
    std::mutex mu_;
    std::condition_variable cv_;
    unsigned started_ = 0;
    unsigned finished_ = 0;
    unsigned returned_ = 0;
};

TEST(LocalCopy, A1GiBCopyHoldsNeitherTheMainLoopNorTheRuntimeNorATerminal) {
    Sshd sshd;
    CommandWorld world;
    shell::register_local_commands(world.dispatcher);
    shell::register_account_commands(world.dispatcher);
    // on_data runs on the listener's thread, hence the atomic counter.
    std::atomic<std::size_t> terminal_bytes{0};  // outlives the listener's thread
    PageListener page{world.state->events};
    page.on_data = [&](std::span<const std::uint8_t> bytes) { terminal_bytes += bytes.size(); };

    const auto id = world.call("ssh_connect", connect_args(sshd, sshd.password())).id();
    page.listen_session(id);
    AnswerBox typed;
    // The shell prints "tick" every 10 ms, so terminal output keeps flowing. Waiting for more than
    // 200 bytes shows the stream is live before the copy starts.
    const std::string ticker = "while :; do echo tick; sleep 0.01; done\n";
    world.dispatch(
        "ssh_write",
        {{"sessionId", id}, {"data", std::vector<std::uint8_t>(ticker.begin(), ticker.end())}},
        typed);
    ASSERT_TRUE(page.wait_for([&] { return terminal_bytes > 200; }));

    // A sparse source: the copy writes every byte of the target.
    TempDir files;
    const auto source = files.path() / "big";
    const auto target = files.path() / "copy";
    // Creates an empty file and extends it to 1073741824 bytes without writing data.
    std::ofstream{source};
    std::filesystem::resize_file(source, 1ull << 30);

    AnswerBox copied;
    const auto start = std::chrono::steady_clock::now();
    world.dispatch("local_copy", {{"from", source.string()}, {"to", target.string()}}, copied);
    // The dispatch returned before any answer arrived, so the copy was not performed on the
    // calling path.
    ASSERT_TRUE(copied.answers().empty()) << "the copy ran inside the dispatch";
    // Posted after the copy has started, so the rendezvous can only succeed if workers stay free
    // while the copy runs.
    Rendezvous workers(shell::runtime_workers());
    workers.post_all();

    const std::size_t bytes_at_start = terminal_bytes;
    bool workers_free = false;
    bool output_moved = false;
    int answered_while_copying = 0;
    // Each status call may take up to 10 s. It counts as answered during the copy only if the copy
    // was still unanswered after the call returned. `workers_free` and `output_moved` stay true
    // once seen.
    while (copied.answers().empty()) {
        const auto status = world.call("account_status", nlohmann::json::object(), 10s);
        EXPECT_TRUE(status.ok) << status.json;
        if (copied.answers().empty()) ++answered_while_copying;
        workers_free = workers_free || workers.all_finished();
        output_moved = output_moved || terminal_bytes > bytes_at_start;
        std::this_thread::sleep_for(5ms);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(copied.wait(1));
    EXPECT_EQ(copied.answers().front().text(), "ok null");
    // The copy's size matches the 1 GiB source.
    EXPECT_EQ(std::filesystem::file_size(target), 1ull << 30);
    std::cout << "copy of 1 GiB: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms, "
              << answered_while_copying << " status calls answered meanwhile\n";

    EXPECT_GT(answered_while_copying, 0) << "the main loop waited for the copy";
    EXPECT_TRUE(workers_free) << "runtime tasks waited for the copy";
    EXPECT_TRUE(output_moved) << "terminal output stopped during the copy";
}

}  // namespace
}  // namespace corvane::testing
