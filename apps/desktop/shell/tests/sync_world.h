#pragma once

// A signed-in application against the test account server, for the sync
// suites: seeded server copies, record files with chosen times, the
// requests the server saw and the "sync-pulled" events the page would get.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "account_world.h"

namespace corvane::test {

// 2090-01-01T00:00:00Z: later than any file written today.
constexpr std::int64_t k2090 = 3786825600;

inline void set_mtime(const std::filesystem::path& path, std::int64_t seconds, long nanos = 0) {
    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A command's standard output (empty when it cannot run).
inline std::string run_output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

struct SyncWorld : AccountWorld {
    // `extra`: more members of settings.json.
    explicit SyncWorld(const nlohmann::ordered_json& extra = {})
        : AccountWorld(AccountWorld::signed_in(extra)) {
        add_me();
        events = f.state->events->open_window({});
        f.state->events->listen(events, "sync-pulled");
    }

    void seed(const std::string& name, const nlohmann::json& items, const std::string& time) {
        server.set_collection("tok-1", name, items, time);
    }
    // A record file of the data directory with its modification time.
    void file(const std::string& name, const std::string& text, std::int64_t seconds,
              long nanos = 0) {
        f.write(name, text);
        set_mtime(f.dir() / name, seconds, nanos);
    }

    std::string sync() { return f.call("sync_hosts", "{}"); }

    // "METHOD TARGET" of the sync requests, in order.
    std::vector<std::string> requests() {
        std::vector<std::string> out;
        for (const auto& line : server.lines())
            if (line.find("/api/v1/sync/") != std::string::npos) out.push_back(line);
        return out;
    }
    std::vector<std::string> put_bodies() {
        std::vector<std::string> out;
        for (const auto& r : server.log())
            if (r.method == "PUT") out.push_back(r.body);
        return out;
    }
    // The "sync-pulled" events since the last call.
    std::size_t pulled_events() {
        std::size_t n = 0;
        for (auto b = f.state->events->next_batch(events); !b.empty();
             b = f.state->events->next_batch(events)) {
            for (const auto& m : b.messages) {
                EXPECT_EQ(m->json, R"({"event":"sync-pulled","payload":null})");
                ++n;
            }
        }
        return n;
    }
    std::string last_sync_at() {
        return nlohmann::json::parse(status().substr(3))["lastSyncAt"].dump();
    }

    std::string events;  // the page's window label
};

}  // namespace corvane::test
