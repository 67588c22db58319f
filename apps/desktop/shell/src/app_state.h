#pragma once

// The one application state, registered at start-up and shared by every
// command that takes it.

#include <filesystem>

namespace corvane::shell {

struct AppState {
    std::filesystem::path data_dir;
};

}  // namespace corvane::shell
