#pragma once

// The one application state, registered at start-up and shared by every
// command that takes it.

#include <filesystem>
#include <memory>

#include "host_key_prompt.h"

namespace corvane::shell {

struct AppState {
    std::filesystem::path data_dir;
    // Pending host-key answers, shared with the host-key prompt callback.
    std::shared_ptr<HostKeySenders> host_key_senders = std::make_shared<HostKeySenders>();
};

}  // namespace corvane::shell
