// Terminal throughput: a remote `cat` of 256 MiB through a PTY session,
// the output pump and the event hub to a page stand-in that takes every
// batch as a transport does (one JSON array per frame), beside OpenSSH's
// `ssh -F /dev/null -tt host cat FILE > /dev/null` on the same sshd with the
// same key, in the same run. Both figures include connecting.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ipc/event_hub.h"
#include "ipc/output_pump.h"
#include "openssh_side.h"
#include "ssh/session_manager.h"
#include "ssh/shell_session.h"
#include "sshd_rig.h"

extern char** environ;

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr std::size_t kFileBytes = 256u << 20;
constexpr int kRuns = 3;

// Text lines, so that the terminal's line-end translation treats both
// clients' copies alike.
void write_file(const std::filesystem::path& path) {
    std::string block;
    for (int line = 0; block.size() < (1u << 20); ++line) {
        std::string text = "line " + std::to_string(line) + ": ";
        while (text.size() < 79) text += static_cast<char>('a' + (text.size() + line) % 26);
        block += text + "\n";
    }
    block.resize(1u << 20);
    block.back() = '\n';
    std::ofstream out(path, std::ios::binary);
    for (std::size_t n = 0; n < kFileBytes; n += block.size())
        out.write(block.data(), block.size());
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
}

// The page's side: drains the window's batches on its own thread, joins
// each batch into one frame as the browser transport does, and counts the
// data bytes (the numbers in the payloads) until the session's "closed".
class PageStandIn {
  public:
    explicit PageStandIn(std::shared_ptr<shell::EventHub> hub) : hub_(std::move(hub)) {
        hub_->open_window_as("bench", [this] {
            std::lock_guard lock(mu_);
            wake_ = true;
            cv_.notify_all();
        });
        thread_ = std::thread([this] { run(); });
    }
    ~PageStandIn() {
        thread_.join();
        hub_->close_window("bench");
    }
    void listen(std::uint64_t id) {
        hub_->listen("bench", shell::ssh_data_event_name(id));
        hub_->listen("bench", shell::ssh_event_event_name(id));
    }
    // Waits for "closed"; gives the data bytes seen.
    std::size_t wait_closed() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return closed_; });
        return bytes_;
    }

  private:
    void run() {
        std::string frame;
        std::size_t bytes = 0;
        for (;;) {
            auto batch = hub_->next_batch("bench");
            if (batch.empty()) {
                std::unique_lock lock(mu_);
                if (closed_) return;
                cv_.wait(lock, [&] { return wake_; });
                wake_ = false;
                continue;
            }
            frame.clear();
            frame += '[';
            bool closed = false;
            for (const auto& m : batch.messages) {
                if (frame.size() > 1) frame += ',';
                if (m->is_data()) {
                    bytes += m->data.size();
                    hub_->acknowledge("bench", m->data_name, m->data.size());
                    continue;
                }
                frame += m->json;
                if (m->json.find(R"("closed")") != std::string::npos) closed = true;
            }
            frame += ']';
            if (closed) {
                std::lock_guard lock(mu_);
                bytes_ = bytes;
                closed_ = true;
                cv_.notify_all();
            }
        }
    }

    std::shared_ptr<shell::EventHub> hub_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool wake_ = false;
    bool closed_ = false;
    std::size_t bytes_ = 0;
    std::thread thread_;
};

struct Run {
    double seconds;
    std::size_t bytes;
};

Run corvane_once(const testing::Sshd& sshd, const std::filesystem::path& key,
                 const std::filesystem::path& file) {
    auto manager = std::make_shared<SessionManager>(sshd.dir(), HostKeyPromptCallback{},
                                                    ClientSettings{}, bench::trust_only(sshd));
    auto hub = std::make_shared<shell::EventHub>();
    PageStandIn page(hub);
    page.listen(1);  // the manager's first id

    ConnectTarget target = bench::key_target(sshd, key);
    auto queue = std::make_shared<SessionOutputQueue>();

    const auto start = Clock::now();
    std::promise<Result<std::uint64_t>> opened;
    open_shell_session(manager, std::move(target), queue,
                       [&](Result<std::uint64_t> id) { opened.set_value(std::move(id)); });
    const auto id = opened.get_future().get();
    if (!id) throw std::runtime_error(id.error().to_string());
    shell::start_output_pump(hub, *id, queue);
    const std::string command = "exec cat " + file.string() + "\n";
    auto session = manager->get_session(*id).value();
    session->shell->write({command.begin(), command.end()});
    const std::size_t bytes = page.wait_closed();
    const auto end = Clock::now();
    std::promise<void> closed;
    manager->close_all_sessions([&] { closed.set_value(); });
    closed.get_future().wait();
    return {Seconds(end - start).count(), bytes};
}

double openssh_once(const testing::Sshd& sshd, const std::filesystem::path& key,
                    const std::filesystem::path& known_hosts, const std::filesystem::path& file) {
    std::vector<std::string> args = bench::openssh_command(sshd, key, known_hosts);
    args.push_back("cat");
    args.push_back(file.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto start = Clock::now();
    const int rc = posix_spawnp(&pid, "ssh", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot run ssh");
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto end = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("ssh failed");
    return Seconds(end - start).count();
}

std::size_t peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
    return 0;
}

}  // namespace

int main() {
    try {
        testing::Sshd sshd;
        const auto key = sshd.client_key("ed25519", "bench");
        const auto known_hosts = bench::openssh_known_hosts(sshd);
        const auto file = sshd.dir() / "terminal-bench.txt";
        write_file(file);

        std::vector<double> ours, theirs;
        std::size_t bytes = 0;
        for (int i = 0; i < kRuns; ++i) {
            const Run r = corvane_once(sshd, key, file);
            ours.push_back(r.seconds);
            bytes = r.bytes;
            theirs.push_back(openssh_once(sshd, key, known_hosts, file));
        }
        wait_for_connections_to_end(std::chrono::seconds(10));
        std::filesystem::remove(file);
        if (bytes < kFileBytes) {
            std::fprintf(stderr, "terminal benchmark: only %zu bytes arrived\n", bytes);
            return 1;
        }
        const double mb = static_cast<double>(kFileBytes) / 1e6;
        const double ours_rate = mb / bench::median(ours), theirs_rate = mb / bench::median(theirs);
        std::printf("terminal throughput, remote cat of 256 MiB through a PTY, median of %d runs\n",
                    kRuns);
        std::printf("  corvane  pump -> events -> page     %8.1f MB/s  (%zu bytes as events)\n",
                    ours_rate, bytes);
        std::printf("  OpenSSH  ssh -tt cat > /dev/null    %8.1f MB/s\n", theirs_rate);
        std::printf("  ratio corvane / OpenSSH             %8.2f  (target >= 0.9)\n",
                    ours_rate / theirs_rate);
        std::printf("  peak resident memory                %8.1f MiB\n",
                    static_cast<double>(peak_resident_kib()) / 1024);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "terminal benchmark failed: %s\n", e.what());
        return 1;
    }
}
