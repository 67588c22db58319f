// SFTP against OpenSSH's `sftp` on the same sshd with the same key, key
// exchange and cipher, in the same run; on loopback and through a link with
// a 20 ms round trip (the delay proxy).
//
// Read: `sftp_read_file` of a 30 MiB file with `maxBytes` 31,457,280 (the
// file viewer's largest preview), timed from the call to its answer's bytes,
// and our peak heap in use meanwhile (mallinfo2; the back end runs in this
// process); and the same call from a page of `corvane --serve`, to the
// arrival of the answer's last byte (bench/page/read.mjs times it into the
// viewer of the real page). OpenSSH: `get FILE` into a local folder.
//
// Transfers: `sftp_upload` and `sftp_download` of 1 GiB on loopback and of
// 256 MiB at a 20 ms round trip, through the commands to an in-process page
// window drained on its own thread, timed from the call to the final
// "sftp-progress:" event; meanwhile our peak heap and the echo of a byte
// typed every 50 ms into a terminal on the same connection. OpenSSH:
// `put -f` (our uploads send the file-sync request) and `get`. Then a tree
// of 5,000 small files each way, in files per second, and 20 files of
// 1 MiB each way one after another (`small`): what each transfer costs
// beyond its bytes. And 4 and 16 downloads of 64 MiB started together on
// one connection (`concurrent`), against as many `sftp` sessions
// multiplexed over one `ssh -M` connection.
//
// Listings: 20 `sftp_list` calls one after another through the served page
// at a 20 ms round trip, on a session that has listed once before (its
// SFTP session is open), against 20 `ls`. Listings during a 256 MiB
// download on the same session at a 20 ms round trip (no OpenSSH figure).
// Jump route: `sftp_download` of 256 MiB from a host reached through a jump
// host at a 20 ms round trip, against `sftp -J`.
//
// Transfers at a served page: `sftp_download` and `sftp_upload` of 256 MiB
// on loopback sent by a page of `corvane --serve`, timed to the final event's
// arrival there, while the page types a byte into the session's terminal
// every 50 ms; the first transfer on a new connection is a run of its own.
//
// A listing's memory: one `sftp_list` of a folder of 999,000 files from a
// page of `corvane --serve`: the program's resident size before, its peak
// meanwhile (VmHWM, reset first), the size of its pieces, and its resident size
// once the answer has been taken (3 s later: the allocator's trim waits
// for 1 s of quiet); then after twelve listings of 100,000 and after the
// session's disconnect. OpenSSH: the peak resident size of `sftp` with
// `ls -l` of the same folder (no target for the comparison; the target is
// a few hundred bytes a name at the peak, and a return to
// within a few MiB of where the program was).
//
// OpenSSH's side of every figure is one `sftp` that stays connected while
// its commands are timed one by one (openssh_timed.h), with the same key,
// key exchange and cipher: its start and its connection are in no figure,
// as ours are timed on a connection already up.
//
// `--busy`: see busy.h; every figure is then the slowest of its runs, for
// OpenSSH too.

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "bridge_client.h"
#include "busy.h"
#include "commands/commands_sftp.h"
#include "commands/commands_ssh.h"
#include "delay_proxy.h"
#include "ipc/dispatcher.h"
#include "openssh_side.h"
#include "openssh_timed.h"
#include "records/host_vault.h"
#include "records/records.h"
#include "serve_process.h"
#include "ssh/session_manager.h"
#include "sshd_rig.h"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = 30u << 20;
constexpr std::uint64_t kMaxBytes = 31457280;
constexpr int kRuns = 3;

// How the runs are summed up (the command line's `--busy`).
bench::Runs how;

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

    // The answer's text (for a file read, its value without the bytes,
    // which go to `bytes`); throws on an error answer.
    std::string call(const std::string& command, json args,
                     std::vector<std::uint8_t>* bytes = nullptr) {
        std::mutex mu;
        std::condition_variable cv;
        bool answered = false, ok = false;
        std::string text;
        shell::Responder::BytesSink bytes_sink;
        if (bytes) {
            bytes_sink = [&](std::string value, std::vector<std::uint8_t> b) {
                std::lock_guard lock(mu);
                ok = true;
                text = std::move(value);
                *bytes = std::move(b);
                answered = true;
                cv.notify_all();
            };
        }
        dispatcher_.dispatch_command(shell::Invocation{command,
                                                       shell::Payload(std::move(args)),
                                                       shell::Responder(
                                                           [&](bool good, std::string t) {
                                                               std::lock_guard lock(mu);
                                                               ok = good;
                                                               text = std::move(t);
                                                               answered = true;
                                                               cv.notify_all();
                                                           },
                                                           std::move(bytes_sink)),
                                                       {}});
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return answered; });
        if (!ok) throw std::runtime_error(command + ": " + text);
        return text;
    }

    std::shared_ptr<shell::EventHub> events() const { return state_->events; }
    void save_host(const HostEntry& host) {
        if (!HostVault{data_}.upsert(host)) throw std::runtime_error("cannot save a host");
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

// The read's answer: its value without the bytes, and the bytes.
void check(std::string_view value, std::span<const std::uint8_t> bytes,
           const std::string& content) {
    if (value != R"({"truncated":false})" ||
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()) != content)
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
    std::vector<std::uint8_t> bytes;
    const std::string answer = backend.call("sftp_read_file", read_args(id, file), &bytes);
    const auto end = Clock::now();
    reading = false;
    sampler.join();
    check(answer, bytes, content);
    return {Seconds(end - start).count(), peak - before};
}

double page_once(testing::BridgeClient& page, std::uint64_t id, const fs::path& file,
                 const std::string& content) {
    static int next_call = 1000;
    const int call = next_call++;
    const std::string prefix = R"({"id":)" + std::to_string(call) + R"(,"ok":)";
    bool arrived = false;
    Clock::time_point end;
    page.on_bytes_answer = [&](const testing::BytesAnswer& answer) {
        if (!answer.message.starts_with(prefix)) return false;
        end = Clock::now();
        arrived = true;
        std::string_view value = answer.message.substr(prefix.size());
        value.remove_suffix(1);  // the message's closing brace
        check(value, answer.bytes, content);
        return true;
    };
    const auto start = Clock::now();
    page.send({{"id", call}, {"cmd", "sftp_read_file"}, {"args", read_args(id, file)}});
    while (!arrived) page.read_frame();
    page.on_bytes_answer = {};
    return Seconds(end - start).count();
}

// OpenSSH's `sftp` connected through `port` with our key exchange and
// cipher, its local folder `cwd`, taking commands one by one.
bench::TimedClient openssh_sftp(const testing::Sshd& sshd, const fs::path& key,
                                const fs::path& known_hosts, std::uint16_t port,
                                const fs::path& cwd) {
    return bench::TimedClient(bench::openssh_sftp_command(sshd, key, known_hosts, "-", port),
                              bench::sftp_marker(), cwd);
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
    auto theirs_client = openssh_sftp(sshd, key, known_hosts, port, work);
    const std::string get = "get " + file.string() + " copy.bin\n";

    std::vector<double> ours, at_page, theirs;
    std::size_t heap = 0;
    for (int i = 0; i < kRuns; ++i) {
        const Ours o = backend_once(backend, id, file, content);
        ours.push_back(o.seconds);
        heap = std::max(heap, o.heap_growth);
        if (page) at_page.push_back(page_once(*page, page_id, file, content));
        theirs.push_back(theirs_client.run(get));
        if (fs::file_size(work / "copy.bin") != kFileBytes)
            throw std::runtime_error("sftp's copy has the wrong size");
        fs::remove(work / "copy.bin");
    }
    theirs_client.finish();
    fs::remove_all(work);
    backend.call("ssh_disconnect", {{"sessionId", id}});
    if (page) page->call("ssh_disconnect", {{"sessionId", page_id}});

    const double t = how.seconds(theirs);
    const double o = how.seconds(ours);
    const double mib = static_cast<double>(kFileBytes) / (1 << 20);
    std::printf("  %s\n", link);
    std::printf("    corvane  sftp_read_file, answer bytes ready  %7.3f s  ratio %5.2f\n", o,
                o / t);
    if (page) {
        const double p = how.seconds(at_page);
        std::printf("    corvane  the same, at a served page         %7.3f s  ratio %5.2f\n", p,
                    p / t);
    }
    std::printf("    OpenSSH  sftp get into a local folder        %7.3f s\n", t);
    std::printf("    corvane  peak heap growth during the read    %7.1f MiB  (%.2f x the file)\n",
                static_cast<double>(heap) / (1 << 20),
                static_cast<double>(heap) / (mib * (1 << 20)));
}

// --- listings ---

void measure_listings(std::uint16_t port, const testing::Sshd& sshd, const fs::path& key,
                      const fs::path& known_hosts, testing::BridgeClient& page) {
    constexpr int kListings = 20;
    const fs::path work = sshd.dir() / "sftp-bench-listing";
    const fs::path folder = work / "folder";
    fs::create_directories(folder);
    for (int i = 0; i < 20; ++i) std::ofstream(folder / ("entry-" + std::to_string(i))) << i;
    fs::permissions(work, fs::perms(0755));
    std::string ls;
    for (int i = 0; i < kListings; ++i) ls += "ls " + folder.string() + "\n";
    auto theirs_client = openssh_sftp(sshd, key, known_hosts, port, work);
    const std::uint64_t id = page.connect(connect_request(sshd, key, port));
    if (id == 0) throw std::runtime_error("the page's ssh_connect failed");
    const json args = {{"sessionId", id}, {"path", folder.string()}};
    const auto list = [&] {
        const json answer = page.call("sftp_list", args);
        if (!answer.contains("ok") || answer["ok"].size() != 20)
            throw std::runtime_error("a listing failed: " + answer.dump());
    };
    list();                                                   // the session has been used once
    (void)theirs_client.run("ls " + folder.string() + "\n");  // so has sftp's
    std::vector<double> ours, theirs;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        for (int i = 0; i < kListings; ++i) list();
        ours.push_back(Seconds(Clock::now() - start).count());
        theirs.push_back(theirs_client.run(ls));
    }
    theirs_client.finish();
    page.call("ssh_disconnect", {{"sessionId", id}});
    fs::remove_all(work);
    const double o = how.seconds(ours);
    const double t = how.seconds(theirs);
    std::printf("sftp listings, %d of a folder of 20 entries at a 20 ms round trip, %s of %d\n",
                kListings, how.name(), kRuns);
    std::printf(
        "    corvane  sftp_list at a served page, one after another %7.3f s  ratio %5.2f"
        "  (target <= 1.0)\n",
        o, o / t);
    std::printf("    OpenSSH  sftp, %d ls one after another              %7.3f s\n", kListings, t);
}

// --- a listing's memory ---

// A line of /proc/PID/status ("VmRSS", "VmHWM"), in KiB.
long status_kib(pid_t pid, std::string_view field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::stol(line.substr(field.size() + 1));
    }
    throw std::runtime_error("no " + std::string(field) + " in /proc/PID/status");
}

double mib(long kib) {
    return static_cast<double>(kib) / 1024;
}

// `count` empty files named "listed-file-NNNNNNN.txt" (23 bytes).
void make_listed_folder(const fs::path& folder, int count) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0755));
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) throw std::runtime_error("cannot open " + folder.string());
    char name[32];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "listed-file-%07d.txt", i);
        const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("cannot make the listed files");
        ::close(fd);
    }
    ::close(dir);
}

// One `sftp_list`, its pieces taken as they come; the bytes of its pieces.
std::size_t listed_bytes(testing::BridgeClient& page, std::uint64_t id, const fs::path& folder,
                         std::size_t names) {
    std::size_t size = 0;
    page.on_listing = [&](const json&, const testing::ReadStreams::Pieces& pieces) {
        for (const auto& p : pieces) size += p.size();
        return true;
    };
    const json answer = page.call("sftp_list", {{"sessionId", id}, {"path", folder.string()}});
    page.on_listing = {};
    if (!answer.contains("ok")) throw std::runtime_error("a listing failed");
    if (answer["ok"]["count"].get<std::size_t>() != names)
        throw std::runtime_error("a listing missed names");
    return size;
}

void measure_listing_memory(const testing::Sshd& sshd, const fs::path& key,
                            const fs::path& known_hosts, const testing::ServeProcess& app,
                            testing::BridgeClient& page) {
    constexpr int kBig = 999'000;
    constexpr int kSmall = 100'000;
    constexpr auto kSettle = std::chrono::seconds(3);
    const fs::path work = sshd.dir() / "sftp-bench-memory";
    make_listed_folder(work / "big", kBig);
    make_listed_folder(work / "small", kSmall);
    fs::create_directories(work / "empty");
    fs::permissions(work, fs::perms(0755));
    fs::permissions(work / "empty", fs::perms(0755));

    const auto rss = [&] { return status_kib(app.pid(), "VmRSS"); };
    const std::uint64_t id = page.connect(connect_request(sshd, key, sshd.port()));
    if (id == 0) throw std::runtime_error("the page's ssh_connect failed");
    listed_bytes(page, id, work / "empty", 0);  // the SFTP session is open
    std::this_thread::sleep_for(kSettle);
    const long before = rss();
    std::ofstream("/proc/" + std::to_string(app.pid()) + "/clear_refs") << "5";
    const auto start = Clock::now();
    const std::size_t answer = listed_bytes(page, id, work / "big", kBig);
    const double took = Seconds(Clock::now() - start).count();
    const long peak = status_kib(app.pid(), "VmHWM");
    std::this_thread::sleep_for(kSettle);
    const long after = rss();
    for (int i = 0; i < 12; ++i) listed_bytes(page, id, work / "small", kSmall);
    std::this_thread::sleep_for(kSettle);
    const long after_twelve = rss();
    page.call("ssh_disconnect", {{"sessionId", id}});
    std::this_thread::sleep_for(kSettle);
    const long after_disconnect = rss();

    // sftp stays up between its commands, so its peak is read while it waits.
    auto theirs_client = openssh_sftp(sshd, key, known_hosts, sshd.port(), work);
    (void)theirs_client.run("pwd\n");
    const long their_setup_peak = status_kib(theirs_client.pid(), "VmHWM");
    const double theirs = theirs_client.run("ls -l " + (work / "big").string() + "\n");
    const long their_peak = status_kib(theirs_client.pid(), "VmHWM");
    theirs_client.finish();
    fs::remove_all(work);

    const double per_name = static_cast<double>(peak - before) * 1024 / kBig;
    std::printf("a listing of %d names (pieces %.1f MB), loopback\n", kBig, answer / 1e6);
    std::printf(
        "    corvane  resident before %7.1f MiB, peak %7.1f MiB (+%.1f MiB: %.0f bytes a "
        "name; target a few hundred)\n",
        mib(before), mib(peak), mib(peak - before), per_name);
    std::printf("    corvane  resident once answered %7.1f MiB (%+.1f MiB; target within a few)\n",
                mib(after), mib(after - before));
    std::printf(
        "    corvane  after 12 listings of %d %7.1f MiB (%+.1f), after the disconnect "
        "%7.1f MiB (%+.1f)\n",
        kSmall, mib(after_twelve), mib(after_twelve - before), mib(after_disconnect),
        mib(after_disconnect - before));
    std::printf("    corvane  the listing took %.2f s at the page\n", took);
    std::printf(
        "    OpenSSH  sftp ls -l: peak resident %7.1f MiB (%.1f MiB once connected), "
        "%.2f s\n",
        mib(their_peak), mib(their_setup_peak), theirs);
}

// --- transfers ---

// The page's side of the transfers: a window on the back end's hub drained
// on its own thread, as the suites' PageListener. It counts final
// "sftp-progress:" events, and notes the terminal's output bytes (which it
// acknowledges, as a page does).
class PageWindow {
  public:
    explicit PageWindow(std::shared_ptr<shell::EventHub> hub) : hub_(std::move(hub)) {
        // The hub may run a waker it took before the window closed, after
        // this window is gone: the waker holds only the doorbell.
        hub_->open_window_as("bench", [door = door_] { door->ring(); });
        thread_ = std::thread([this] { run(); });
    }
    ~PageWindow() {
        door_->stop();
        thread_.join();
        hub_->close_window("bench");
    }

    void listen(const std::string& name) { hub_->listen("bench", name); }
    std::size_t finals() const {
        std::lock_guard lock(mu_);
        return finals_;
    }
    std::size_t output() const {
        std::lock_guard lock(mu_);
        return output_;
    }
    void wait_finals(std::size_t n) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return finals_ >= n; });
    }
    bool wait_finals_for(std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return finals_ >= n; });
    }
    // When the last final event was taken from the queue.
    Clock::time_point last_final_at() const {
        std::lock_guard lock(mu_);
        return last_final_at_;
    }
    // Waits (up to 10 s) until more than `n` output bytes arrived.
    bool wait_output(std::size_t n) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return output_ > n; });
    }

  private:
    struct Doorbell {
        void ring() {
            std::lock_guard lock(mu);
            rung = true;
            cv.notify_all();
        }
        void stop() {
            std::lock_guard lock(mu);
            stopped = true;
            cv.notify_all();
        }
        // Until rung or stopped; false once stopped.
        bool wait() {
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return rung || stopped; });
            rung = false;
            return !stopped;
        }
        std::mutex mu;
        std::condition_variable cv;
        bool rung = false;
        bool stopped = false;
    };

    void run() {
        for (;;) {
            auto batch = hub_->next_batch("bench");
            if (batch.empty()) {
                if (!door_->wait()) return;
                continue;
            }
            std::map<std::string, std::size_t> taken;
            std::lock_guard lock(mu_);
            for (const auto& m : batch.messages) {
                if (m->is_data()) {
                    output_ += m->data.size();
                    taken[m->data_name] += m->data.size();
                } else if (m->json.find(R"("done":true)") != std::string::npos) {
                    ++finals_;
                    last_final_at_ = Clock::now();
                }
            }
            for (const auto& [name, n] : taken) hub_->acknowledge("bench", name, n);
            cv_.notify_all();
        }
    }

    std::shared_ptr<shell::EventHub> hub_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::shared_ptr<Doorbell> door_ = std::make_shared<Doorbell>();
    std::size_t finals_ = 0;
    std::size_t output_ = 0;
    Clock::time_point last_final_at_{};
    std::thread thread_;
};

struct TransferRun {
    double seconds = 0;
    std::size_t heap_growth = 0;    // bytes
    std::vector<double> echoes_ms;  // a byte typed meanwhile, to its echo
};

// One transfer command, timed from the call to its final event, with the
// heap sampled meanwhile and a byte typed into the session's terminal every
// 50 ms (the dispatcher is called from this thread only, as the window's
// main loop would).
TransferRun ours_once(Backend& backend, PageWindow& page, std::uint64_t id,
                      const std::string& command, json args) {
    const std::size_t ended = page.finals();
    ::malloc_trim(0);
    const std::size_t before = heap_in_use();
    std::atomic<bool> running{true};
    std::size_t peak = before;
    std::thread sampler([&] {
        while (running) {
            peak = std::max(peak, heap_in_use());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    TransferRun run;
    const auto start = Clock::now();
    backend.call(command, std::move(args));
    while (!page.wait_finals_for(ended + 1, std::chrono::milliseconds(50))) {
        const std::size_t shown = page.output();
        const auto typed = Clock::now();
        backend.call("ssh_write", {{"sessionId", id}, {"data", json::array({'x'})}});
        if (!page.wait_output(shown)) throw std::runtime_error("no echo within 10 s");
        run.echoes_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - typed).count());
    }
    run.seconds = Seconds(page.last_final_at() - start).count();
    running = false;
    sampler.join();
    run.heap_growth = peak - before;
    return run;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The file `bytes` long (pseudo-random, readable by the test user).
void write_sized_file(const fs::path& path, std::size_t bytes) {
    std::mt19937_64 random(bytes);
    std::vector<std::uint64_t> block((1u << 20) / 8);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t done = 0; done < bytes; done += 1u << 20) {
        for (auto& w : block) w = random();
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min<std::size_t>(1u << 20, bytes - done)));
    }
    fs::permissions(path, fs::perms(0644));
}

// A folder under the instance's that both sides read and write (the test
// user writes the uploads), holding "source.bin" of `bytes`.
fs::path transfer_folder(const testing::Sshd& sshd, const char* name, std::size_t bytes) {
    const fs::path work = sshd.dir() / name;
    fs::create_directories(work);
    fs::permissions(work, fs::perms::all);
    write_sized_file(work / "source.bin", bytes);
    return work;
}

// OpenSSH's commands for the transfer folder: "source.bin" up to
// "theirs-up.bin" and down to "theirs-down.bin" (local paths from the
// folder sftp runs in, remote ones whole).
std::string put_command(const fs::path& work) {
    return "put -f source.bin " + (work / "theirs-up.bin").string() + "\n";
}
std::string get_command(const fs::path& work) {
    return "get " + (work / "source.bin").string() + " theirs-down.bin\n";
}

// Our session's SFTP session is started before a figure is timed, as
// OpenSSH's is before its commands are.
void open_sftp_session(Backend& backend, std::uint64_t id) {
    backend.call("sftp_home_dir", {{"sessionId", id}});
}

struct Side {
    std::vector<double> seconds;
    double mbps(std::size_t bytes) const {
        return static_cast<double>(bytes) / 1e6 / how.seconds(seconds);
    }
};

// Uploads and downloads of `bytes` through `port`, both sides, `kRuns`
// times each, interleaved.
void measure_transfers(const char* link, std::size_t bytes, double download_target,
                       std::uint16_t port, const testing::Sshd& sshd, const fs::path& key,
                       const fs::path& known_hosts, Backend& backend, PageWindow& page) {
    const std::uint64_t id =
        json::parse(backend.call("ssh_connect", {{"windowLabel", "main"},
                                                 {"request", connect_request(sshd, key, port)}}))
            .get<std::uint64_t>();
    page.listen("ssh-data:" + std::to_string(id));
    page.listen("ssh-event:" + std::to_string(id));
    page.listen("sftp-progress:" + std::to_string(id));

    const fs::path work = transfer_folder(sshd, "sftp-bench-transfers", bytes);
    const fs::path source = work / "source.bin";
    auto theirs_client = openssh_sftp(sshd, key, known_hosts, port, work);
    open_sftp_session(backend, id);

    Side ours_up, ours_down, theirs_up, theirs_down;
    std::vector<double> echoes;
    std::size_t heap = 0;
    for (int i = 0; i < kRuns; ++i) {
        const auto up = ours_once(backend, page, id, "sftp_upload",
                                  {{"sessionId", id},
                                   {"localPath", source.string()},
                                   {"remotePath", (work / "ours-up.bin").string()},
                                   {"isDir", false}});
        const auto down = ours_once(backend, page, id, "sftp_download",
                                    {{"sessionId", id},
                                     {"remotePath", source.string()},
                                     {"localPath", (work / "ours-down.bin").string()},
                                     {"isDir", false}});
        for (const auto* f : {"ours-up.bin", "ours-down.bin"}) {
            if (fs::file_size(work / f) != bytes) throw std::runtime_error("a copy is short");
        }
        ours_up.seconds.push_back(up.seconds);
        ours_down.seconds.push_back(down.seconds);
        heap = std::max({heap, up.heap_growth, down.heap_growth});
        echoes.insert(echoes.end(), up.echoes_ms.begin(), up.echoes_ms.end());
        echoes.insert(echoes.end(), down.echoes_ms.begin(), down.echoes_ms.end());
        theirs_up.seconds.push_back(theirs_client.run(put_command(work)));
        theirs_down.seconds.push_back(theirs_client.run(get_command(work)));
        for (const auto* f : {"theirs-up.bin", "theirs-down.bin"}) {
            if (fs::file_size(work / f) != bytes) throw std::runtime_error("sftp's copy is short");
        }
        for (const auto* f : {"ours-up.bin", "ours-down.bin", "theirs-up.bin", "theirs-down.bin"}) {
            fs::remove(work / f);
        }
    }
    theirs_client.finish();
    backend.call("ssh_disconnect", {{"sessionId", id}});
    fs::remove_all(work);

    std::printf("  %s, %zu MiB\n", link, bytes >> 20);
    const auto row = [&](const char* what, const Side& o, const Side& t, double target) {
        std::printf(
            "    %-8s corvane %7.1f MB/s  OpenSSH %7.1f MB/s  ratio %5.2f  (target >= %.1f)\n",
            what, o.mbps(bytes), t.mbps(bytes), o.mbps(bytes) / t.mbps(bytes), target);
    };
    row("upload", ours_up, theirs_up, 1.0);
    row("download", ours_down, theirs_down, download_target);
    std::printf(
        "    corvane peak heap growth %.1f MiB%s; echo of a typed byte p50 %.1f ms, "
        "p99 %.1f ms (%zu echoes)\n",
        static_cast<double>(heap) / (1 << 20),
        port == sshd.port() ? "" : " (the proxy's buffers included)", percentile(echoes, 0.5),
        percentile(echoes, 0.99), echoes.size());
}

// --- transfers at a served page ---

// One transfer sent by the page, timed to its final event's arrival there,
// with a byte typed into the session's terminal every 50 ms meanwhile
// (unless `typing` is false).
TransferRun page_transfer(testing::BridgeClient& page, std::uint64_t id, const std::string& command,
                          json args, bool typing = true) {
    static int next_call = 5000;
    const std::string data = "ssh-data:" + std::to_string(id);
    const std::string progress = "sftp-progress:" + std::to_string(id);
    TransferRun run;
    std::optional<Clock::time_point> typed;
    page.on_data = [&](std::string_view name, std::span<const std::uint8_t>) {
        if (!typed || name != data) return;
        run.echoes_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - *typed).count());
        typed.reset();
    };
    auto next_type = Clock::now() + std::chrono::milliseconds(50);
    const auto start = Clock::now();
    page.send({{"id", next_call++}, {"cmd", command}, {"args", std::move(args)}});
    for (;;) {
        const json m = page.next();
        if (m.contains("err")) throw std::runtime_error(command + ": " + m.dump());
        if (m.value("event", "") == progress && m["payload"].value("done", false)) {
            run.seconds = Seconds(Clock::now() - start).count();
            if (!m["payload"]["error"].is_null())
                throw std::runtime_error(command + ": " + m["payload"]["error"].dump());
            break;
        }
        if (typing && !typed && Clock::now() >= next_type) {
            typed = Clock::now();
            next_type = *typed + std::chrono::milliseconds(50);
            page.send({{"id", next_call++},
                       {"cmd", "ssh_write"},
                       {"args", {{"sessionId", id}, {"data", json::array({'x'})}}}});
        }
    }
    page.on_data = {};
    return run;
}

// Downloads and uploads of `bytes` on loopback sent by a served page, each
// direction on a new connection per run, its first transfer apart, beside
// OpenSSH's the same way (a new `sftp` per direction and run, its first
// command apart; ours starts its SFTP session with its first transfer).
void measure_page_transfers(std::size_t bytes, const testing::Sshd& sshd, const fs::path& key,
                            const fs::path& known_hosts, testing::BridgeClient& page) {
    const fs::path work = transfer_folder(sshd, "sftp-bench-page-transfers", bytes);
    const fs::path source = work / "source.bin";
    const auto connected = [&] {
        const std::uint64_t id = page.connect(connect_request(sshd, key, sshd.port()));
        if (id == 0) throw std::runtime_error("the page's ssh_connect failed");
        for (const char* name : {"ssh-data:", "ssh-event:", "sftp-progress:"})
            page.listen(name + std::to_string(id));
        return id;
    };
    const auto down = [&](std::uint64_t id) {
        return page_transfer(page, id, "sftp_download",
                             {{"sessionId", id},
                              {"remotePath", source.string()},
                              {"localPath", (work / "ours-down.bin").string()},
                              {"isDir", false}});
    };
    const auto up = [&](std::uint64_t id) {
        return page_transfer(page, id, "sftp_upload",
                             {{"sessionId", id},
                              {"localPath", source.string()},
                              {"remotePath", (work / "ours-up.bin").string()},
                              {"isDir", false}});
    };
    const auto same = [&](const char* name) {
        if (fs::file_size(work / name) != bytes) throw std::runtime_error("a copy is short");
        fs::remove(work / name);
    };

    Side first_down, later_down, first_up, later_up;
    Side theirs_first_down, theirs_later_down, theirs_first_up, theirs_later_up;
    std::vector<double> echoes;
    const auto keep = [&](Side& side, const TransferRun& run, const char* file) {
        same(file);
        side.seconds.push_back(run.seconds);
        echoes.insert(echoes.end(), run.echoes_ms.begin(), run.echoes_ms.end());
    };
    for (int i = 0; i < kRuns; ++i) {
        const std::uint64_t a = connected();
        keep(first_down, down(a), "ours-down.bin");
        keep(later_down, down(a), "ours-down.bin");
        page.call("ssh_disconnect", {{"sessionId", a}});
        const std::uint64_t b = connected();
        keep(first_up, up(b), "ours-up.bin");
        keep(later_up, up(b), "ours-up.bin");
        page.call("ssh_disconnect", {{"sessionId", b}});
        const auto theirs = [&](Side& first, Side& later, const std::string& command,
                                const char* file) {
            auto client = openssh_sftp(sshd, key, known_hosts, sshd.port(), work);
            first.seconds.push_back(client.run(command));
            same(file);
            later.seconds.push_back(client.run(command));
            same(file);
            client.finish();
        };
        theirs(theirs_first_down, theirs_later_down, get_command(work), "theirs-down.bin");
        theirs(theirs_first_up, theirs_later_up, put_command(work), "theirs-up.bin");
    }
    fs::remove_all(work);
    std::printf("  at a served page, loopback, %zu MiB, each direction on a new connection\n",
                bytes >> 20);
    const auto row = [&](const char* what, const Side& o, const Side& t) {
        std::printf("    %-22s corvane %7.1f MB/s  OpenSSH %7.1f MB/s  ratio %5.2f%s\n", what,
                    o.mbps(bytes), t.mbps(bytes), o.mbps(bytes) / t.mbps(bytes),
                    how.busy ? "  (target >= 0.9)" : "  (target >= 1.0)");
    };
    row("download, first", first_down, theirs_first_down);
    row("download, second", later_down, theirs_later_down);
    row("upload, first", first_up, theirs_first_up);
    row("upload, second", later_up, theirs_later_up);
    std::printf("    echo of a byte typed at the page p50 %.1f ms, p99 %.1f ms (%zu echoes)\n",
                percentile(echoes, 0.5), percentile(echoes, 0.99), echoes.size());
}

// Listings of a folder of 20 entries while a download of `bytes` runs on
// the same session, at a 20 ms round trip: how long each waits behind the
// download's requests in flight (no OpenSSH figure: its sftp runs one
// command at a time).
void measure_listing_during_download(std::size_t bytes, std::uint16_t port,
                                     const testing::Sshd& sshd, const fs::path& key,
                                     Backend& backend, PageWindow& page) {
    const std::uint64_t id =
        json::parse(backend.call("ssh_connect", {{"windowLabel", "main"},
                                                 {"request", connect_request(sshd, key, port)}}))
            .get<std::uint64_t>();
    page.listen("sftp-progress:" + std::to_string(id));
    const fs::path work = transfer_folder(sshd, "sftp-bench-listing-during", bytes);
    for (int i = 0; i < 20; ++i) std::ofstream(work / ("entry-" + std::to_string(i))) << i;
    const json list = {{"sessionId", id}, {"path", work.string()}};
    backend.call("sftp_list", list);  // the session is open before the download
    const std::size_t ended = page.finals();
    backend.call("sftp_download", {{"sessionId", id},
                                   {"remotePath", (work / "source.bin").string()},
                                   {"localPath", (work / "ours-down.bin").string()},
                                   {"isDir", false}});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the reads fill the window
    std::vector<double> listings_ms;
    while (page.finals() == ended && listings_ms.size() < 20) {
        const auto start = Clock::now();
        backend.call("sftp_list", list);
        if (page.finals() != ended) break;  // the download ended meanwhile
        listings_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    page.wait_finals(ended + 1);
    backend.call("ssh_disconnect", {{"sessionId", id}});
    fs::remove_all(work);
    std::printf("  listings during a %zu MiB download on the same session, 20 ms round trip\n",
                bytes >> 20);
    std::printf(
        "    corvane sftp_list p50 %.0f ms, max %.0f ms (%zu listings; %.1f round trips "
        "at p50)\n",
        percentile(listings_ms, 0.5), percentile(listings_ms, 1.0), listings_ms.size(),
        percentile(listings_ms, 0.5) / 20.0);
}

// A download of `bytes` from the rig's sshd reached through itself as the
// jump host behind the delay proxy (a 20 ms round trip on the first hop), both
// sides. OpenSSH's jump connection takes its options from the same
// configuration file (-J passes -F on, not -i or -o).
void measure_jump_download(std::size_t bytes, std::uint16_t jump_port, const testing::Sshd& sshd,
                           const fs::path& key, const fs::path& known_hosts, Backend& backend,
                           PageWindow& page) {
    HostEntry jump;
    jump.id = jump.name = "jump";
    jump.host = "127.0.0.1";
    jump.port = jump_port;
    jump.username = sshd.user();
    jump.password = sshd.password();
    HostEntry target = jump;
    target.id = target.name = "target";
    target.port = sshd.port();
    target.jump_host_id = "jump";
    backend.save_host(jump);
    backend.save_host(target);
    const std::uint64_t id = json::parse(backend.call("ssh_connect_host", {{"windowLabel", "main"},
                                                                           {"hostId", "target"}}))
                                 .get<std::uint64_t>();
    page.listen("sftp-progress:" + std::to_string(id));

    const fs::path work = transfer_folder(sshd, "sftp-bench-jump", bytes);
    const fs::path source = work / "source.bin";
    std::ofstream(work / "ssh_config")
        << "Host *\n  IdentityFile " << key.string() << "\n  IdentitiesOnly yes\n"
        << "  BatchMode yes\n  StrictHostKeyChecking yes\n  UserKnownHostsFile "
        << known_hosts.string() << "\n  KexAlgorithms "
        << bench::first_algorithm(kKeyExchangeAlgorithms) << "\n  Ciphers "
        << bench::first_algorithm(kCiphers) << "\n";
    bench::TimedClient theirs_client(
        {"sftp", "-F", (work / "ssh_config").string(), "-J",
         sshd.user() + "@127.0.0.1:" + std::to_string(jump_port), "-b", "-", "-P",
         std::to_string(sshd.port()), sshd.user() + "@127.0.0.1"},
        bench::sftp_marker(), work);
    open_sftp_session(backend, id);

    Side ours, theirs;
    for (int i = 0; i < kRuns; ++i) {
        const std::size_t ended = page.finals();
        const auto start = Clock::now();
        backend.call("sftp_download", {{"sessionId", id},
                                       {"remotePath", source.string()},
                                       {"localPath", (work / "ours-down.bin").string()},
                                       {"isDir", false}});
        page.wait_finals(ended + 1);
        ours.seconds.push_back(Seconds(page.last_final_at() - start).count());
        theirs.seconds.push_back(
            theirs_client.run("get " + source.string() + " theirs-down.bin\n"));
        for (const auto* f : {"ours-down.bin", "theirs-down.bin"}) {
            if (fs::file_size(work / f) != bytes) throw std::runtime_error("a copy is short");
            fs::remove(work / f);
        }
    }
    theirs_client.finish();
    backend.call("ssh_disconnect", {{"sessionId", id}});
    fs::remove_all(work);
    std::printf("  through a jump host at a 20 ms round trip, %zu MiB\n", bytes >> 20);
    std::printf(
        "    download corvane %7.1f MB/s  OpenSSH sftp -J %7.1f MB/s  ratio %5.2f  (target >= "
        "1.5)\n",
        ours.mbps(bytes), theirs.mbps(bytes), ours.mbps(bytes) / theirs.mbps(bytes));
}

// One command sent to the back end, timed from the call to its final
// "sftp-progress:" event.
double timed_transfer(Backend& backend, PageWindow& page, const std::string& command, json args) {
    const std::size_t ended = page.finals();
    const auto start = Clock::now();
    backend.call(command, std::move(args));
    page.wait_finals(ended + 1);
    return Seconds(page.last_final_at() - start).count();
}

// A connection of the back end with its SFTP session open, its progress
// events listened to by `window`.
std::uint64_t connected_session(Backend& backend, PageWindow& window, const testing::Sshd& sshd,
                                const fs::path& key) {
    const std::uint64_t id =
        json::parse(
            backend.call("ssh_connect", {{"windowLabel", "main"},
                                         {"request", connect_request(sshd, key, sshd.port())}}))
            .get<std::uint64_t>();
    window.listen("sftp-progress:" + std::to_string(id));
    open_sftp_session(backend, id);
    return id;
}

// A tree of 5,000 files of 1 KiB in 50 folders, both ways, both sides.
void measure_tree(const testing::Sshd& sshd, const fs::path& key, const fs::path& known_hosts,
                  Backend& backend, PageWindow& page) {
    constexpr int kFolders = 50, kFiles = 100;
    const std::uint64_t id = connected_session(backend, page, sshd, key);
    const fs::path work = sshd.dir() / "sftp-bench-tree";
    fs::create_directories(work);
    fs::permissions(work, fs::perms::all);
    const std::string block(1024, 'k');
    for (int d = 0; d < kFolders; ++d) {
        const fs::path folder = work / "tree" / ("d" + std::to_string(d));
        fs::create_directories(folder);
        for (int f = 0; f < kFiles; ++f) std::ofstream(folder / ("f" + std::to_string(f))) << block;
    }
    auto theirs_client = openssh_sftp(sshd, key, known_hosts, sshd.port(), work);
    Side ours_up, ours_down, theirs_up, theirs_down;
    for (int i = 0; i < kRuns; ++i) {
        ours_up.seconds.push_back(timed_transfer(backend, page, "sftp_upload",
                                                 {{"sessionId", id},
                                                  {"localPath", (work / "tree").string()},
                                                  {"remotePath", (work / "ours-up").string()},
                                                  {"isDir", true}}));
        ours_down.seconds.push_back(timed_transfer(backend, page, "sftp_download",
                                                   {{"sessionId", id},
                                                    {"remotePath", (work / "tree").string()},
                                                    {"localPath", (work / "ours-down").string()},
                                                    {"isDir", true}}));
        theirs_up.seconds.push_back(
            theirs_client.run("put -R -f tree " + (work / "theirs-up").string() + "\n"));
        theirs_down.seconds.push_back(
            theirs_client.run("get -R " + (work / "tree").string() + " theirs-down\n"));
        for (const char* copy : {"ours-up", "ours-down", "theirs-up", "theirs-down"}) {
            std::size_t files = 0;
            for (const auto& e : fs::recursive_directory_iterator(work / copy))
                files += e.is_regular_file() && e.file_size() == block.size();
            if (files != kFolders * kFiles) throw std::runtime_error("a tree's copy is short");
            fs::remove_all(work / copy);
        }
    }
    theirs_client.finish();
    backend.call("ssh_disconnect", {{"sessionId", id}});
    fs::remove_all(work);
    constexpr double n = kFolders * kFiles;
    std::printf(
        "  a tree of %d files of 1 KiB in %d folders, loopback, on a session already open, %s of "
        "%d\n",
        kFolders * kFiles, kFolders, how.name(), kRuns);
    const auto row = [&](const char* what, const Side& o, const Side& t, const char* target) {
        const double ours_rate = n / how.seconds(o.seconds);
        const double theirs_rate = n / how.seconds(t.seconds);
        std::printf("    %-8s corvane %7.0f files/s  OpenSSH %7.0f files/s  ratio %5.2f%s\n", what,
                    ours_rate, theirs_rate, ours_rate / theirs_rate, target);
    };
    row("upload", ours_up, theirs_up, "");
    row("download", ours_down, theirs_down, "  (target >= 0.9)");
}

// Twenty files of 1 MiB each way, one after another (each waits for the one
// before), on a session already open: what each transfer costs beyond its
// bytes. In the back end and from a page of `corvane --serve`.
void measure_small(const testing::Sshd& sshd, const fs::path& key, const fs::path& known_hosts,
                   Backend& backend, PageWindow& window, testing::BridgeClient* served) {
    constexpr int kCount = 20;
    const fs::path work = sshd.dir() / "sftp-bench-small";
    fs::create_directories(work);
    fs::permissions(work, fs::perms::all);
    for (int i = 0; i < kCount; ++i)
        write_sized_file(work / ("source-" + std::to_string(i)), std::size_t{1} << 20);
    const auto name = [](const char* side, int i) {
        return std::string(side) + "-" + std::to_string(i);
    };
    const auto args = [&](bool down, int i, const char* side) {
        const fs::path source = work / ("source-" + std::to_string(i));
        const fs::path copy = work / name(side, i);
        return json{{"sessionId", 0},
                    {down ? "remotePath" : "localPath", source.string()},
                    {down ? "localPath" : "remotePath", copy.string()},
                    {"isDir", false}};
    };
    const auto check_copies = [&](const char* side) {
        for (int i = 0; i < kCount; ++i) {
            const fs::path copy = work / name(side, i);
            if (fs::file_size(copy) != (1u << 20)) throw std::runtime_error("a copy is short");
            fs::remove(copy);
        }
    };

    // The back end in this process.
    const std::uint64_t id = connected_session(backend, window, sshd, key);
    const auto backend_batch = [&](bool down) {
        const auto start = Clock::now();
        for (int i = 0; i < kCount; ++i) {
            json a = args(down, i, "ours");
            a["sessionId"] = id;
            timed_transfer(backend, window, down ? "sftp_download" : "sftp_upload", std::move(a));
        }
        const double seconds = Seconds(window.last_final_at() - start).count();
        check_copies("ours");
        return seconds;
    };

    // The served page.
    std::uint64_t page_id = 0;
    if (served) {
        page_id = served->connect(connect_request(sshd, key, sshd.port()));
        if (page_id == 0) throw std::runtime_error("the page's ssh_connect failed");
        served->listen("sftp-progress:" + std::to_string(page_id));
        served->call("sftp_home_dir", {{"sessionId", page_id}});
    }
    const auto page_batch = [&](bool down) {
        const auto start = Clock::now();
        for (int i = 0; i < kCount; ++i) {
            json a = args(down, i, "page");
            a["sessionId"] = page_id;
            page_transfer(*served, page_id, down ? "sftp_download" : "sftp_upload", std::move(a),
                          false);
        }
        const double seconds = Seconds(Clock::now() - start).count();
        check_copies("page");
        return seconds;
    };

    auto theirs_client = openssh_sftp(sshd, key, known_hosts, sshd.port(), work);
    const auto theirs_batch = [&](bool down) {
        std::string commands;
        for (int i = 0; i < kCount; ++i) {
            const std::string source = "source-" + std::to_string(i);
            commands += down
                            ? "get " + (work / source).string() + " " + name("theirs", i) + "\n"
                            : "put -f " + source + " " + (work / name("theirs", i)).string() + "\n";
        }
        const double seconds = theirs_client.run(commands);
        check_copies("theirs");
        return seconds;
    };

    Side ours_down, ours_up, page_down, page_up, theirs_down, theirs_up;
    for (int run = 0; run < kRuns; ++run) {
        ours_down.seconds.push_back(backend_batch(true));
        ours_up.seconds.push_back(backend_batch(false));
        if (served) {
            page_down.seconds.push_back(page_batch(true));
            page_up.seconds.push_back(page_batch(false));
        }
        theirs_down.seconds.push_back(theirs_batch(true));
        theirs_up.seconds.push_back(theirs_batch(false));
    }
    theirs_client.finish();
    backend.call("ssh_disconnect", {{"sessionId", id}});
    if (served) served->call("ssh_disconnect", {{"sessionId", page_id}});
    fs::remove_all(work);

    std::printf(
        "  %d files of 1 MiB one after another, loopback, on a session already open, %s "
        "of %d\n",
        kCount, how.name(), kRuns);
    const auto row = [&](const char* what, const Side& o, const Side& t) {
        const double ours_s = how.seconds(o.seconds), theirs_s = how.seconds(t.seconds);
        std::printf("    %-28s corvane %6.3f s  OpenSSH %6.3f s  ratio %5.2f  (target <= 1.2)\n",
                    what, ours_s, theirs_s, ours_s / theirs_s);
    };
    if (served) {
        row("download, at a served page", page_down, theirs_down);
        row("upload, at a served page", page_up, theirs_up);
    }
    row("download, in the back end", ours_down, theirs_down);
    row("upload, in the back end", ours_up, theirs_up);
}

// `count` downloads of 64 MiB started together on one connection, timed
// from the first call to the last final event; OpenSSH: as many `sftp`
// sessions multiplexed over one `ssh -M` connection, each already up, their
// `get`s written at once, timed to the last one's end.
void measure_concurrent(int count, const testing::Sshd& sshd, const fs::path& key,
                        const fs::path& known_hosts, Backend& backend, PageWindow& window) {
    constexpr std::size_t kBytes = 64u << 20;
    const fs::path work = sshd.dir() / "sftp-bench-concurrent";
    fs::create_directories(work);
    fs::permissions(work, fs::perms::all);
    const auto source = [&](int i) { return work / ("source-" + std::to_string(i)); };
    const auto copy = [&](const char* side, int i) {
        return work / (std::string(side) + "-" + std::to_string(i));
    };
    for (int i = 0; i < count; ++i) write_sized_file(source(i), kBytes);
    const auto check_copies = [&](const char* side) {
        for (int i = 0; i < count; ++i) {
            if (fs::file_size(copy(side, i)) != kBytes) throw std::runtime_error("a copy is short");
            fs::remove(copy(side, i));
        }
    };

    const std::uint64_t id = connected_session(backend, window, sshd, key);
    const auto ours = [&] {
        const std::size_t ended = window.finals();
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            backend.call("sftp_download", {{"sessionId", id},
                                           {"remotePath", source(i).string()},
                                           {"localPath", copy("ours", i).string()},
                                           {"isDir", false}});
        }
        window.wait_finals(ended + static_cast<std::size_t>(count));
        const double seconds = Seconds(window.last_final_at() - start).count();
        check_copies("ours");
        return seconds;
    };

    // OpenSSH's master connection, then one sftp per download through it.
    const fs::path control = work / "control";
    auto master_args = bench::openssh_command(sshd, key, known_hosts, {.tty = false});
    master_args.insert(master_args.begin() + 1,
                       {"-M", "-S", control.string(), "-o", "ControlPersist=no"});
    bench::TimedClient master(master_args, bench::shell_marker(), work);
    std::vector<std::unique_ptr<bench::TimedClient>> clients;
    const std::vector<std::string> mux{"-o", "ControlPath=" + control.string(), "-o",
                                       "ControlMaster=no"};
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<bench::TimedClient>(
            bench::openssh_sftp_command(sshd, key, known_hosts, "-", sshd.port(), mux),
            bench::sftp_marker(), work));
    }
    const auto theirs = [&] {
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            clients[static_cast<std::size_t>(i)]->send("get " + source(i).string() + " " +
                                                       copy("theirs", i).string() + "\n");
        }
        for (auto& c : clients) c->await();
        const double seconds = Seconds(Clock::now() - start).count();
        check_copies("theirs");
        return seconds;
    };

    Side ours_side, theirs_side;
    for (int run = 0; run < kRuns; ++run) {
        ours_side.seconds.push_back(ours());
        theirs_side.seconds.push_back(theirs());
    }
    for (auto& c : clients) c->finish();
    clients.clear();
    master.finish();
    backend.call("ssh_disconnect", {{"sessionId", id}});
    fs::remove_all(work);
    const double o = how.seconds(ours_side.seconds), t = how.seconds(theirs_side.seconds);
    std::printf(
        "    %2d at once  corvane %6.3f s  OpenSSH %6.3f s (as many sessions)  ratio %5.2f\n",
        count, o, t, o / t);
}

}  // namespace

int main(int argc, char** argv) {
    how = bench::read_runs(
        argc, argv,
        {"read", "listings", "page", "transfers", "jump", "tree", "small", "memory", "concurrent"});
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

        const bench::CpuLoad load(how.busy);
        bench::print_mode(how, load);
        if (how.wants("read")) {
            std::printf("sftp read, 30 MiB with maxBytes %llu, %s of %d runs\n",
                        static_cast<unsigned long long>(kMaxBytes), how.name(), kRuns);
            measure("loopback", sshd.port(), sshd, key, known_hosts, file, content, backend,
                    served);
            measure("a 20 ms round trip (target: ratio <= 1.5, heap < 6 x)", proxy.port(), sshd,
                    key, known_hosts, file, content, backend, served);
        }
        fs::remove(file);
        if (served && how.wants("listings"))
            measure_listings(proxy.port(), sshd, key, known_hosts, *served);
#ifdef CORVANE_BINARY
        if (how.wants("memory")) measure_listing_memory(sshd, key, known_hosts, app, page);
#endif

        PageWindow window(backend.events());
        const std::string ciphers = kCiphers;
        const std::string cipher = ciphers.substr(0, ciphers.find(','));
        std::printf("sftp transfers, %s of %d runs, %s on both sides\n", how.name(), kRuns,
                    cipher.c_str());
        if (served && how.wants("page"))
            measure_page_transfers(256u << 20, sshd, key, known_hosts, *served);
        // Before the parts that leave the served page idle for minutes: the
        // app closes a page's socket after five minutes without a frame.
        if (how.wants("small")) measure_small(sshd, key, known_hosts, backend, window, served);
        if (how.wants("concurrent")) {
            std::printf(
                "  downloads of 64 MiB started together on one connection, loopback, %s "
                "of %d\n",
                how.name(), kRuns);
            for (const int count : {4, 16})
                measure_concurrent(count, sshd, key, known_hosts, backend, window);
        }
        if (how.wants("transfers")) {
            measure_transfers("loopback", 1u << 30, 1.0, sshd.port(), sshd, key, known_hosts,
                              backend, window);
            measure_transfers("a 20 ms round trip", 256u << 20, 2.0, proxy.port(), sshd, key,
                              known_hosts, backend, window);
        }
        if (how.wants("listings"))
            measure_listing_during_download(256u << 20, proxy.port(), sshd, key, backend, window);
        if (how.wants("jump"))
            measure_jump_download(256u << 20, proxy.port(), sshd, key, known_hosts, backend,
                                  window);
        if (how.wants("tree")) measure_tree(sshd, key, known_hosts, backend, window);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sftp benchmark failed: %s\n", e.what());
        return 1;
    }
}
