// Record-store benchmark: `vault_list_hosts` and `vault_save_host` with
// 500,000 hosts in hosts.json (what a pull of that many once left behind),
// through `corvane --serve` as a page calls them, while another page asks
// `account_status` in a loop (its slowest answer is the main loop's
// longest hold). OpenSSH keeps no such records: beside each figure stands
// a general JSON library (nlohmann) doing the same work in this process:
// the file read and written out compactly for the list, read and written
// back in the file's layout (to a file, synchronised) for the save.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "bridge_client.h"
#include "serve_process.h"

#ifdef CORVANE_BINARY

namespace {

using namespace corvane::testing;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;
namespace fs = std::filesystem;

constexpr int kHosts = 500'000;

std::string host_id(int i) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    return id;
}

// The record-file layout, as the store writes it.
std::string hosts_file() {
    std::string out = "[";
    for (int i = 0; i < kHosts; ++i) {
        out += i ? ",\n  {\n" : "\n  {\n";
        out += "    \"id\": \"" + host_id(i) + "\",\n";
        out += "    \"name\": \"host " + std::to_string(i) + "\",\n";
        out += "    \"host\": \"10." + std::to_string(i >> 16) + "." +
               std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255) + "\",\n";
        out += "    \"port\": 22,\n    \"username\": \"deploy\",\n";
        out += "    \"auth\": {\n      \"type\": \"password\"\n    }\n  }";
    }
    return out + "\n]";
}

// Asks `account_status` on a page of its own until stopped; the slowest
// answer.
class Prober {
  public:
    explicit Prober(const ServeProcess& p)
        : thread_([this, &p] {
              BridgeClient page(p);
              while (!stop_) {
                  const auto start = Clock::now();
                  page.call("account_status", nlohmann::json::object());
                  const double ms = Ms(Clock::now() - start).count();
                  double seen = worst_.load();
                  while (ms > seen && !worst_.compare_exchange_weak(seen, ms)) {
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}
    double stop() {
        stop_ = true;
        thread_.join();
        return worst_;
    }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<double> worst_{0};
    std::thread thread_;
};

// One call whose answer is taken as text (the list is tens of megabytes);
// the time to its answer and the answer's size.
std::pair<double, std::size_t> timed_call(BridgeClient& page, int id, const std::string& cmd,
                                          const nlohmann::json& args) {
    const std::string head = R"({"id":)" + std::to_string(id) + ",";
    std::size_t size = 0;
    page.on_text = [&](std::string_view text) {
        if (!text.starts_with(head)) return false;
        size = text.size();
        return true;
    };
    const auto start = Clock::now();
    page.send({{"id", id}, {"cmd", cmd}, {"args", args}});
    while (size == 0) page.read_frame();
    page.on_text = nullptr;
    return {Ms(Clock::now() - start).count(), size};
}

}  // namespace

int main() {
    ServeProcess p(true);
    if (!p.ready()) {
        std::fprintf(stderr, "corvane --serve did not start: %s\n", p.first_line().c_str());
        return 1;
    }
    const fs::path file = p.data_dir() / "hosts.json";
    {
        std::ofstream(file, std::ios::binary) << hosts_file();
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    }
    std::printf("hosts.json: %d hosts, %.1f MB\n", kHosts, fs::file_size(file) / 1e6);

    // The library beside us.
    const auto read_file = [&] {
        std::ifstream in(file, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return nlohmann::ordered_json::parse(ss.str());
    };
    auto start = Clock::now();
    const std::string compact = read_file().dump();
    const double lib_list = Ms(Clock::now() - start).count();
    start = Clock::now();
    {
        const std::string again = read_file().dump(2);
        const fs::path copy = p.data_dir() / "hosts.copy";
        const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::write(fd, again.data(), again.size()) < 0 || ::fsync(fd) != 0) return 1;
        ::close(fd);
        fs::remove(copy);
    }
    const double lib_save = Ms(Clock::now() - start).count();

    BridgeClient page(p);
    Prober prober(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double list_ms = 1e300, save_ms = 1e300;
    std::size_t list_bytes = 0;
    for (int run = 0; run < 3; ++run) {
        auto [ms, bytes] =
            timed_call(page, 100 + run, "vault_list_hosts", nlohmann::json::object());
        list_ms = std::min(list_ms, ms);
        list_bytes = bytes;
        nlohmann::json entry = {
            {"id", host_id(250'000)}, {"name", "renamed " + std::to_string(run)},
            {"host", "10.3.208.144"}, {"port", 2222},
            {"username", "deploy"},   {"auth", {{"type", "password"}}}};
        save_ms = std::min(
            save_ms, timed_call(page, 200 + run, "vault_save_host", {{"entry", entry}}).first);
    }
    const double worst_status = prober.stop();

    std::printf(
        "list 500,000 hosts (vault_list_hosts, %.1f MB answer): %8.1f ms   "
        "nlohmann, file to compact text: %8.1f ms   ratio %.2f\n",
        list_bytes / 1e6, list_ms, lib_list, list_ms / lib_list);
    std::printf(
        "save one host among them (vault_save_host):             %8.1f ms   "
        "nlohmann, file to file:         %8.1f ms   ratio %.2f\n",
        save_ms, lib_save, save_ms / lib_save);
    std::printf("another page's account_status meanwhile, slowest answer: %8.1f ms\n",
                worst_status);
    std::printf("peak resident size of the program: %ld MiB\n", p.peak_rss_kib() / 1024);
    return 0;
}

#else

int main() {
    std::puts("records benchmark: the program was not built");
}

#endif
