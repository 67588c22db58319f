// Two processes of the program on one data folder, each saving hosts
// through its page while a third reads the file: the record writes of one
// must neither lose nor tear the other's.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/host_vault.h"
#include "serve_process.h"

// The sanitizer builds leave the program out: there is no process to start.
#ifdef CORVANE_BINARY

namespace {

using corvane::testing::Page;
using corvane::testing::ServeProcess;
using nlohmann::json;
namespace fs = std::filesystem;

struct Home {
    fs::path path;
    Home() {
        char tmpl[] = "/tmp/corvane-shared-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~Home() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// What one page saw of its saves.
struct Saves {
    std::vector<std::string> ids;     // answered ok
    std::vector<std::string> errors;  // answered otherwise
};

Saves save_hosts(const ServeProcess& app, const std::string& tag, int count) {
    Saves saves;
    Page page(app);
    if (!page.connected()) {
        saves.errors.push_back("no page connection");
        return saves;
    }
    // Only a hang is stopped: a save of a few megabytes takes far less.
    page.read_limit = std::chrono::seconds(120);
    page.label();
    for (int i = 0; i < count; ++i) {
        // A new host, as the page saves one: the back end gives the id.
        const json entry = {{"id", ""},        {"name", tag + std::to_string(i)},
                            {"host", "h"},     {"port", 22},
                            {"username", "u"}, {"auth", {{"type", "password"}}}};
        const json answer = page.call("vault_save_host", {{"entry", entry}, {"password", "pw"}});
        if (answer.contains("ok"))
            saves.ids.push_back(answer["ok"]["id"]);
        else
            saves.errors.push_back(answer.dump());
    }
    return saves;
}

TEST(SharedDataFolder, TwoProcessesSavingHostsLoseNothingAndNoReadSeesAPartialFile) {
    Home home;
    const fs::path data = home.path / "com.corvane.app";
    fs::create_directory(data);
    fs::permissions(data, fs::perms::owner_all);
    // A list of a few megabytes, so each save spends a while writing.
    constexpr std::size_t kStored = 4000;
    std::vector<corvane::HostEntry> stored;
    for (std::size_t i = 0; i < kStored; ++i) {
        corvane::HostEntry h{"stored-" + std::to_string(i),
                             "stored host " + std::to_string(i),
                             "host.example.org",
                             22,
                             "user",
                             corvane::AuthRef::password()};
        h.password = "a stored password";
        stored.push_back(std::move(h));
    }
    ASSERT_TRUE(corvane::record_store::write(data / "hosts.json", stored));

    ServeProcess first(home.path);
    ServeProcess second(home.path);
    ASSERT_TRUE(first.ready()) << first.first_line();
    ASSERT_TRUE(second.ready()) << second.first_line();

    // A reader polls the file meanwhile: every read must be a whole list,
    // never shorter than one before it.
    std::atomic<bool> saving = true;
    std::size_t reads = 0;
    std::vector<std::string> bad_reads;
    std::thread reader([&] {
        std::size_t last = 0;
        while (saving) {
            auto hosts = corvane::HostVault{data}.list();
            ++reads;
            if (!hosts) {
                bad_reads.push_back(hosts.error().to_string());
            } else if (hosts->size() < last) {
                bad_reads.push_back(std::to_string(hosts->size()) + " hosts after " +
                                    std::to_string(last));
            } else {
                last = hosts->size();
            }
        }
    });

    constexpr int kEach = 60;
    Saves a, b;
    std::thread save_a([&] { a = save_hosts(first, "a-", kEach); });
    std::thread save_b([&] { b = save_hosts(second, "b-", kEach); });
    save_a.join();
    save_b.join();
    saving = false;
    reader.join();

    EXPECT_EQ(a.errors, std::vector<std::string>{});
    EXPECT_EQ(b.errors, std::vector<std::string>{});
    EXPECT_EQ(bad_reads, std::vector<std::string>{});
    EXPECT_GT(reads, 0u);

    auto hosts = corvane::HostVault{data}.list();
    ASSERT_TRUE(hosts) << hosts.error().to_string();
    std::set<std::string> in_file;
    for (const auto& h : *hosts) in_file.insert(h.id);
    std::size_t missing = 0;
    for (const auto* saves : {&a, &b})
        for (const auto& id : saves->ids) missing += in_file.contains(id) ? 0 : 1;
    EXPECT_EQ(missing, 0u) << "saves that answered ok are not in the file";
    EXPECT_EQ(hosts->size(), kStored + a.ids.size() + b.ids.size());

    // Only the file and its lock remain: no temporary file of either.
    std::set<std::string> hosts_files;
    for (const auto& e : fs::directory_iterator(data)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("hosts.json")) hosts_files.insert(name);
    }
    EXPECT_EQ(hosts_files, (std::set<std::string>{"hosts.json", "hosts.json.lock"}));
}

}  // namespace

#endif  // CORVANE_BINARY
