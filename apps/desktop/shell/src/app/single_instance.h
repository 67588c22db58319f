#pragma once

// One desktop window per data folder, with no session bus needed. The
// window's process holds an exclusive flock on "<data dir>/instance.lock"
// while it runs and listens on "<data dir>/instance.sock" (0600, in the
// 0700 folder; both ends check that the peer runs as the same user). A
// second launch finds the lock taken, asks the first through the socket to
// bring its window forward, and ends. `corvane --serve` holds the same lock
// shared: served instances run beside each other on one folder, but none
// beside a window on it (the window's account state is its own).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/core_error.h"
#include "util/unique_fd.h"

namespace corvane::shell {

inline constexpr const char* kInstanceLockName = "instance.lock";
inline constexpr const char* kInstanceSocketName = "instance.sock";

// What a desktop launch found.
struct DesktopClaim {
    enum class Outcome {
        First,      // this process holds the folder: `lock` and `listener` are set
        Presented,  // the first one brought its window forward: end with status 0
    };
    Outcome outcome = Outcome::First;
    UniqueFd lock;
    UniqueFd listener;  // non-blocking, listening
};

// Claims `dir` for the desktop window. When another window holds it, asks
// that one to present itself (with `startup_id`, the launcher's startup
// notification id, when valid) and waits at most `limit` for its answer.
// Fails, for the launch to end with status 1, when another holds the folder
// and cannot be asked.
Result<DesktopClaim> claim_desktop(const std::filesystem::path& dir, std::string_view startup_id,
                                   std::chrono::milliseconds limit);

// Claims `dir` for a served instance (a shared hold, kept by the returned
// descriptor); fails when a desktop window holds it.
Result<UniqueFd> claim_served(const std::filesystem::path& dir);

// The launcher's startup notification id from the environment
// (DESKTOP_STARTUP_ID, else XDG_ACTIVATION_TOKEN), when it is one we pass on.
std::string startup_id_from_env();

// Whether a startup id may travel in a request: 1 to 200 printable ASCII
// characters without spaces.
bool valid_startup_id(std::string_view id);

// A request read so far on an accepted connection: "present\n" or
// "present ID\n". nullopt while incomplete; `bad` once it can never be one.
struct PresentRequest {
    std::string startup_id;  // empty when none was sent
};
struct RequestRead {
    std::optional<PresentRequest> request;
    bool bad = false;
};
RequestRead read_present_request(std::string_view received);
inline constexpr std::size_t kMostRequestBytes = 256;

// The answer the first process writes once its window is forward.
inline constexpr std::string_view kPresentedAnswer = "ok\n";

// Whether the process at the other end of a connected Unix socket runs as
// this process's effective user.
bool peer_is_same_user(int fd);

// Removes the socket file; the process still holds the lock, so no newer
// instance has made its own meanwhile.
void release_desktop_claim(const std::filesystem::path& dir);

}  // namespace corvane::shell
