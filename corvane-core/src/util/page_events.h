#pragma once

// Every event the back end sends a page, by name: the one place each name is
// written, beside the event list the page's typed subscriptions are checked
// against (apps/desktop/events.json). A session's events carry its id after
// the colon.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::page_events {

inline constexpr std::string_view kForwardStatus = "forward-status";
inline constexpr std::string_view kSyncPulled = "sync-pulled";
inline constexpr std::string_view kHostKeyPrompt = "host-key-prompt";

inline std::string sftp_progress(std::uint64_t session_id) {
    return "sftp-progress:" + std::to_string(session_id);
}
inline std::string ssh_data(std::uint64_t session_id) {
    return "ssh-data:" + std::to_string(session_id);
}
inline std::string ssh_event(std::uint64_t session_id) {
    return "ssh-event:" + std::to_string(session_id);
}

// The name patterns, as the event list writes them.
inline constexpr std::array<std::string_view, 6> kPatterns = {
    "ssh-data:{sessionId}", "ssh-event:{sessionId}", "sftp-progress:{sessionId}",
    "host-key-prompt",      "forward-status",        "sync-pulled"};

}  // namespace corvane::page_events
