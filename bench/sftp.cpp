// SFTP against OpenSSH's `sftp` on the same sshd with the same key, key
// exchange and cipher, in the same run; on loopback and through a link with
// a 20 ms round trip (the delay proxy).
//
// Read: `sftp_read_file` of a 30 MiB file with `maxBytes` 31,457,280 (the
// file viewer's largest preview), timed from the call to its answer, and
// our peak heap in use meanwhile (mallinfo2; the back end runs in this
// process); and the same call from a page of `corvane --serve`, to the
// answer frame's arrival. OpenSSH: `sftp -b` with `get FILE` into a local
// folder, less the same batch holding only `pwd` (its connection set-up).

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "bridge_client.h"
#include "commands/commands_sftp.h"
#include "commands/commands_ssh.h"
#include "delay_proxy.h"
#include "ipc/dispatcher.h"
#include "openssh_side.h"
#include "read_answer.h"
#include "records/host_vault.h"
#include "ssh/session_manager.h"
#include "sshd_rig.h"

extern char** environ;

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = 30u << 20;
constexpr std::uint64_t kMaxBytes = 31457280;
constexpr int kRuns = 3;

std::string write_file(const fs::path& path) {
    std::mt19937_64 random(11);
    std::string content(kFileBytes, '\0');
    for (std::size_t i = 0; i < content.size(); i += 8) {
        const std::uint64_t w = random();
        std::memcpy(content.data() + i, &w, 8);
    }
    std::ofstream(path, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    return content;
}

std::size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// The back end in this process: the state, the dispatcher and the session
// and SFTP commands, trusting exactly the rig's host key.
class Backend {
  public:
    explicit Backend(const testing::Sshd& sshd) : state_(std::make_shared<shell::AppState>()) {
        char tmpl[] = "/tmp/corvane-bench-XXXXXX";
        data_ = ::mkdtemp(tmpl);
        state_->data_dir = data_;
        state_->vault = HostVault{data_};
        state_->key_store = KeyStore{data_};
        state_->session_manager = std::make_shared<SessionManager>(
            data_, HostKeyPromptCallback{}, ClientSettings{}, bench::trust_only(sshd));
        dispatcher_.manage(state_);
        shell::register_ssh_commands(dispatcher_);
        shell::register_sftp_commands(dispatcher_);
    }
    ~Backend() {
        std::error_code ec;
        fs::remove_all(data_, ec);
    }

    // The answer's text; throws on an error answer.
    std::string call(const std::string& command, json args) {
        std::mutex mu;
        std::condition_variable cv;
        bool answered = false, ok = false;
        std::string text;
        dispatcher_.dispatch_command(
            shell::Invocation{command,
                              shell::Payload(std::move(args)),
                              shell::Responder([&](bool good, std::string t) {
                                  std::lock_guard lock(mu);
                                  ok = good;
                                  text = std::move(t);
                                  answered = true;
                                  cv.notify_all();
                              }),
                              {}});
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return answered; });
        if (!ok) throw std::runtime_error(command + ": " + text);
        return text;
    }

  private:
    fs::path data_;
    std::shared_ptr<shell::AppState> state_;
    shell::Dispatcher dispatcher_;
};

json connect_request(const testing::Sshd& sshd, const fs::path& key, std::uint16_t port) {
    return {{"host", "127.0.0.1"},     {"port", port},
            {"username", sshd.user()}, {"password", nullptr},
            {"keyPath", key.string()}, {"keyPassphrase", nullptr}};
}

json read_args(std::uint64_t id, const fs::path& file) {
    return {{"sessionId", id}, {"path", file.string()}, {"maxBytes", kMaxBytes}};
}

void check(const std::optional<testing::ReadAnswer>& read, const std::string& content) {
    if (!read || read->truncated || read->data != content)
        throw std::runtime_error("the read's answer is not the file");
}

struct Ours {
    double seconds = 0;
    std::size_t heap_growth = 0;  // bytes
};

Ours backend_once(Backend& backend, std::uint64_t id, const fs::path& file,
                  const std::string& content) {
    ::malloc_trim(0);
    const std::size_t before = heap_in_use();
    std::atomic<bool> reading{true};
    std::size_t peak = before;
    std::thread sampler([&] {
        while (reading) {
            peak = std::max(peak, heap_in_use());
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    const auto start = Clock::now();
    const std::string answer = backend.call("sftp_read_file", read_args(id, file));
    const auto end = Clock::now();
    reading = false;
    sampler.join();
    check(testing::read_answer(answer), content);
    return {Seconds(end - start).count(), peak - before};
}

double page_once(testing::BridgeClient& page, std::uint64_t id, const fs::path& file,
                 const std::string& content) {
    static int next_call = 1000;
    const int call = next_call++;
    const std::string prefix = R"({"id":)" + std::to_string(call) + R"(,"ok":)";
    std::optional<testing::ReadAnswer> read;
    bool arrived = false;
    Clock::time_point end;
    page.on_text = [&](std::string_view text) {
        if (!text.starts_with(prefix)) return false;
        end = Clock::now();
        arrived = true;
        read = testing::read_answer(text.substr(prefix.size()));
        return true;
    };
    const auto start = Clock::now();
    page.send({{"id", call}, {"cmd", "sftp_read_file"}, {"args", read_args(id, file)}});
    while (!arrived) page.read_frame();
    page.on_text = {};
    check(read, content);
    return Seconds(end - start).count();
}

// One `sftp -b` run of `batch`, in seconds.
double sftp_once(const std::vector<std::string>& command, const fs::path& cwd) {
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const auto start = Clock::now();
    const int rc = posix_spawnp(&pid, "sftp", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot run sftp");
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto end = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("sftp failed");
    return Seconds(end - start).count();
}

void measure(const char* link, std::uint16_t port, const testing::Sshd& sshd, const fs::path& key,
             const fs::path& known_hosts, const fs::path& file, const std::string& content,
             Backend& backend, testing::BridgeClient* page) {
    const std::uint64_t id =
        json::parse(backend.call("ssh_connect", {{"windowLabel", "main"},
                                                 {"request", connect_request(sshd, key, port)}}))
            .get<std::uint64_t>();
    std::uint64_t page_id = 0;
    if (page) {
        page_id = page->connect(connect_request(sshd, key, port));
        if (page_id == 0) throw std::runtime_error("the page's ssh_connect failed");
    }

    const fs::path work = sshd.dir() / "sftp-bench-local";
    fs::create_directories(work);
    const fs::path get_batch = work / "get.batch", pwd_batch = work / "pwd.batch";
    std::ofstream(get_batch) << "get " << file.string() << " copy.bin\n";
    std::ofstream(pwd_batch) << "pwd\n";
    const auto like_ours = bench::openssh_like_ours();
    const auto get =
        bench::openssh_sftp_command(sshd, key, known_hosts, get_batch, port, like_ours);
    const auto pwd =
        bench::openssh_sftp_command(sshd, key, known_hosts, pwd_batch, port, like_ours);

    std::vector<double> ours, at_page, theirs, setup;
    std::size_t heap = 0;
    for (int i = 0; i < kRuns; ++i) {
        const Ours o = backend_once(backend, id, file, content);
        ours.push_back(o.seconds);
        heap = std::max(heap, o.heap_growth);
        if (page) at_page.push_back(page_once(*page, page_id, file, content));
        theirs.push_back(sftp_once(get, work));
        if (fs::file_size(work / "copy.bin") != kFileBytes)
            throw std::runtime_error("sftp's copy has the wrong size");
        fs::remove(work / "copy.bin");
        setup.push_back(sftp_once(pwd, work));
    }
    fs::remove_all(work);
    backend.call("ssh_disconnect", {{"sessionId", id}});
    if (page) page->call("ssh_disconnect", {{"sessionId", page_id}});

    const double t = bench::median(theirs) - bench::median(setup);
    const double o = bench::median(ours);
    const double mib = static_cast<double>(kFileBytes) / (1 << 20);
    std::printf("  %s\n", link);
    std::printf("    corvane  sftp_read_file, answer text ready   %7.3f s  ratio %5.2f\n", o,
                o / t);
    if (page) {
        const double p = bench::median(at_page);
        std::printf("    corvane  the same, at a served page         %7.3f s  ratio %5.2f\n", p,
                    p / t);
    }
    std::printf("    OpenSSH  sftp -b get, less its set-up        %7.3f s  (%.3f - %.3f)\n", t,
                bench::median(theirs), bench::median(setup));
    std::printf("    corvane  peak heap growth during the read    %7.1f MiB  (%.2f x the file)\n",
                static_cast<double>(heap) / (1 << 20),
                static_cast<double>(heap) / (mib * (1 << 20)));
}

}  // namespace

int main() {
    try {
        testing::Sshd sshd;
        const auto key = sshd.client_key("ed25519", "bench");
        testing::DelayProxy proxy(sshd.port(), {.delay = std::chrono::milliseconds(10)});
        const auto known_hosts = bench::openssh_known_hosts(sshd, {proxy.port()});
        const auto file = sshd.dir() / "sftp-bench.bin";
        const std::string content = write_file(file);
        Backend backend(sshd);
#ifdef CORVANE_BINARY
        testing::ServeProcess app(CORVANE_BINARY, false);
        if (!app.ready()) throw std::runtime_error("corvane --serve: " + app.first_line());
        testing::BridgeClient page(app);
        testing::BridgeClient* served = &page;
#else
        testing::BridgeClient* served = nullptr;
#endif

        std::printf("sftp read, 30 MiB with maxBytes %llu, median of %d runs\n",
                    static_cast<unsigned long long>(kMaxBytes), kRuns);
        measure("loopback", sshd.port(), sshd, key, known_hosts, file, content, backend, served);
        measure("a 20 ms round trip (target: ratio <= 1.5, heap < 6 x)", proxy.port(), sshd, key,
                known_hosts, file, content, backend, served);
        fs::remove(file);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sftp benchmark failed: %s\n", e.what());
        return 1;
    }
}
