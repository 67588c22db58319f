#pragma once

// What the transfer suites share: the events a transfer should give, and a
// world of one sshd, the commands, an in-process page and scratch folders
// on both sides.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_world.h"
#include "sftp_test_support.h"
#include "sshd_rig.h"

namespace corvane::testing {

// The progress events of one file of `size` bytes, as JSON text: one per
// chunk of 32,768 bytes, `transferred` from `base` + 32,768 up to `base` +
// `size`, each with `total`.
std::vector<std::string> chunk_events(std::string_view direction, std::uint64_t size,
                                      std::uint64_t total, std::uint64_t base = 0);
inline std::vector<std::string> chunk_events(std::string_view direction, std::uint64_t size) {
    return chunk_events(direction, size, size);
}
std::string progress_event(std::string_view direction, std::uint64_t transferred,
                           std::uint64_t total);
std::string final_event(std::string_view direction,
                        const std::optional<std::string>& error = std::nullopt);
// The `error` of a final event (none on success), or "not final".
std::optional<std::string> error_of(const std::string& event);
bool is_final(const std::string& event);

// Points TMPDIR (where relays stage) elsewhere while it lives.
class TempDirVariable {
  public:
    explicit TempDirVariable(const std::filesystem::path& dir);
    ~TempDirVariable();
    void set(const std::filesystem::path& dir);
    TempDirVariable(const TempDirVariable&) = delete;
    TempDirVariable& operator=(const TempDirVariable&) = delete;

  private:
    std::optional<std::string> old_;
};

// The final events among `events`.
std::vector<std::string> finals(const std::vector<std::string>& events);

// A file session (no terminal) on `sshd`, through a saved host; `port`
// reaches it another way (a proxy) when set.
std::uint64_t open_file_session(CommandWorld& world, const Sshd& sshd, std::uint16_t port = 0);

// The arguments of sftp_download and sftp_upload (the same names both
// ways), and of sftp_relay_copy.
nlohmann::json transfer_args(std::uint64_t session, const std::string& remote,
                             const std::filesystem::path& local, bool is_dir = false);
nlohmann::json relay_args(std::uint64_t from, const std::string& remote, std::uint64_t to,
                          const std::string& target, bool is_dir = false);

// Starts `command` with `args` and waits for the next final event of
// `events_of` (when 0: `sessionId`, else `srcSessionId`), which `page`
// listens to; gives the events emitted meanwhile, final included. The
// command must answer null.
std::vector<std::string> run_transfer(CommandWorld& world, const PageListener& page,
                                      const std::string& command, nlohmann::json args,
                                      std::uint64_t events_of = 0,
                                      std::chrono::milliseconds limit = std::chrono::seconds(120));

struct TransferWorld {
    explicit TransferWorld(SshdOptions options = {});

    // run_transfer on this world.
    std::vector<std::string> run(const std::string& command, nlohmann::json args,
                                 std::uint64_t events_of = 0,
                                 std::chrono::milliseconds limit = std::chrono::seconds(120));
    // Waits until `id` has had `count` final events in all.
    bool wait_for_finals(std::uint64_t id, std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(120)) const;

    nlohmann::json download(const std::string& remote, const std::string& local,
                            bool is_dir = false) const;
    nlohmann::json upload(const std::string& local, const std::string& remote,
                          bool is_dir = false) const;

    Sshd sshd;
    CommandWorld world;
    PageListener page{world.state->events};
    TempDir local;
    HomeTree remote{"transfer"};
    std::uint64_t session = 0;
};

// A tree's shape and content, for comparing copies: one line per entry,
// "path d" or "path f size sha", sorted; a link reads as what it leads to
// (a transfer copies a link's content).
std::vector<std::string> tree_lines(const std::filesystem::path& root);

}  // namespace corvane::testing
