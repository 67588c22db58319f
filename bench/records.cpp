// Record-store benchmark: `vault_list_hosts` and `vault_save_host` with
// 500,000 hosts in hosts.json (what a pull of that many once left behind),
// through `corvane --serve` as a page calls them, while another page asks
// `account_status` in a loop (its slowest answer is the main loop's
// longest hold). OpenSSH keeps no such records: beside each figure stands
// a general JSON library (nlohmann) doing the same work in this process,
// through its event (SAX) reader into the same records and its writer out
// of them: for the list, the file read and each host written compactly
// without its password; for the save, the file read into a list, one host
// replaced and the list written in the file's layout to a file, in
// megabyte pieces, synchronised.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "bridge_client.h"
#include "records/records.h"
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

// nlohmann's event reader filling hosts as the file is read, each handed
// to `each` once its object closes; anything not of a host's shape stops
// the parse.
template <class Each>
class HostSax : public nlohmann::json_sax<nlohmann::json> {
  public:
    explicit HostSax(Each each) : each_(std::move(each)) {}

    bool null() override {
        if (depth_ != 2) return false;
        return key_ == "password" || key_ == "jumpHostId" || key_ == "connectSnippetId" ||
               key_ == "reconnectSnippetId";
    }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t) override { return false; }
    bool number_unsigned(number_unsigned_t v) override {
        if (depth_ != 2 || key_ != "port" || v > 0xFFFF) return false;
        host_.port = static_cast<std::uint16_t>(v);
        seen_ |= 8;
        return true;
    }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool binary(binary_t&) override { return false; }
    bool string(string_t& v) override {
        if (depth_ == 3) {
            if (key_ == "type" && (v == "password" || v == "key")) {
                host_.auth.type =
                    v == "key" ? corvane::AuthRef::Type::Key : corvane::AuthRef::Type::Password;
                return true;
            }
            if (key_ != "keyId") return false;
            host_.auth.key_id = std::move(v);
            return true;
        }
        if (depth_ != 2) return false;
        const struct {
            const char* key;
            std::string* text;
            std::optional<std::string>* optional;
            unsigned bit;
        } fields[] = {{"id", &host_.id, nullptr, 1},
                      {"name", &host_.name, nullptr, 2},
                      {"host", &host_.host, nullptr, 4},
                      {"username", &host_.username, nullptr, 16},
                      {"password", nullptr, &host_.password, 0},
                      {"jumpHostId", nullptr, &host_.jump_host_id, 0},
                      {"connectSnippetId", nullptr, &host_.connect_snippet_id, 0},
                      {"reconnectSnippetId", nullptr, &host_.reconnect_snippet_id, 0}};
        for (const auto& f : fields) {
            if (key_ != f.key) continue;
            if (f.text) *f.text = std::move(v);
            if (f.optional) *f.optional = std::move(v);
            seen_ |= f.bit;
            return true;
        }
        return false;
    }
    bool start_object(std::size_t) override {
        ++depth_;
        if (depth_ == 2) {
            host_ = corvane::HostEntry();
            seen_ = 0;
        }
        return depth_ == 2 || (depth_ == 3 && key_ == "auth");
    }
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        if (--depth_ == 2) seen_ |= 32;
        if (depth_ != 1) return true;
        if (seen_ != 63) return false;
        each_(std::move(host_));
        return true;
    }
    bool start_array(std::size_t) override { return ++depth_ == 1; }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    Each each_;
    corvane::HostEntry host_;
    std::string key_;
    int depth_ = 0;
    unsigned seen_ = 0;
};

// The whole file, read into a string sized from it.
std::string file_bytes(const fs::path& file) {
    std::string out(fs::file_size(file), '\0');
    std::ifstream(file, std::ios::binary)
        .read(out.data(), static_cast<std::streamsize>(out.size()));
    return out;
}

template <class Each>
bool library_read(const fs::path& file, Each each) {
    HostSax<Each> sax(std::move(each));
    return nlohmann::json::sax_parse(file_bytes(file), &sax);
}

// The library's list: each host's compact text without its password.
bool library_list(const fs::path& file, std::string& out) {
    out = "[";
    return library_read(file,
                        [&](corvane::HostEntry&& h) {
                            h.password.reset();
                            if (out.size() > 1) out += ',';
                            out += corvane::to_json(h).dump();
                        }) &&
           (out += ']', true);
}

// The library's save: the list read, one host replaced, the list written
// in the file's layout in megabyte pieces and synchronised.
bool library_save(const fs::path& file, const fs::path& copy, const corvane::HostEntry& entry) {
    std::vector<corvane::HostEntry> hosts;
    if (!library_read(file, [&](corvane::HostEntry&& h) { hosts.push_back(std::move(h)); }))
        return false;
    for (auto& h : hosts)
        if (h.id == entry.id) h = entry;
    const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    std::string piece = "[";
    using Serializer = nlohmann::detail::serializer<nlohmann::ordered_json>;
    Serializer writer(nlohmann::detail::output_adapter<char>(piece), ' ');
    bool ok = true;
    for (std::size_t i = 0; i < hosts.size() && ok; ++i) {
        piece += i ? ",\n  " : "\n  ";
        writer.dump(corvane::to_json(hosts[i]), true, false, 2, 2);
        if (piece.size() >= (1u << 20) || i + 1 == hosts.size()) {
            if (i + 1 == hosts.size()) piece += "\n]";
            ok = ::write(fd, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size());
            piece.clear();
        }
    }
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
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

    // The library beside us, best of three as ours.
    const fs::path copy = p.data_dir() / "hosts.copy";
    double lib_list = 1e300, lib_save = 1e300;
    std::string lib_text;
    for (int run = 0; run < 3; ++run) {
        auto start = Clock::now();
        if (!library_list(file, lib_text)) return 1;
        lib_list = std::min(lib_list, Ms(Clock::now() - start).count());
        corvane::HostEntry entry{host_id(250'000), "renamed " + std::to_string(run), "10.3.208.144",
                                 2222, "deploy"};
        start = Clock::now();
        if (!library_save(file, copy, entry)) return 1;
        lib_save = std::min(lib_save, Ms(Clock::now() - start).count());
        fs::remove(copy);
    }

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

    // The answer is {"id":N,"ok":<list>}: the same list as the library's.
    const std::size_t envelope = std::string(R"({"id":100,"ok":})").size();
    if (list_bytes != lib_text.size() + envelope)
        std::printf("the answer (%zu bytes) is not the library's list (%zu bytes)\n", list_bytes,
                    lib_text.size());
    std::printf(
        "list 500,000 hosts (vault_list_hosts, %.1f MB answer): %8.1f ms  (target: well under "
        "1 s)   nlohmann: %8.1f ms   ratio %.2f\n",
        list_bytes / 1e6, list_ms, lib_list, list_ms / lib_list);
    std::printf(
        "save one host among them (vault_save_host):             %8.1f ms  (target: a good "
        "library's)  nlohmann: %8.1f ms   ratio %.2f\n",
        save_ms, lib_save, save_ms / lib_save);
    std::printf(
        "another page's account_status meanwhile, slowest answer: %7.1f ms  (target: at most "
        "50 ms)\n",
        worst_status);
    std::printf("peak resident size of the program: %ld MiB\n", p.peak_rss_kib() / 1024);
    return 0;
}

#else

int main() {
    std::puts("records benchmark: the program was not built");
}

#endif
