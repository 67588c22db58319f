#pragma once

// Where the application keeps its files: one private folder per user,
// resolved once at start-up.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/core_error.h"

namespace corvane::shell {

// The application identifier (the build sets it); it names the per-user
// data folder.
inline constexpr const char* app_identifier = CORVANE_IDENTIFIER;

// The environment values the choice depends on (unset = nullopt).
struct DataDirEnv {
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    std::optional<std::string> xdg_runtime_dir;

    static DataDirEnv from_process();
};

// The folders to try, best first: $XDG_DATA_HOME/com.corvane.app,
// $HOME/.local/share/com.corvane.app, $XDG_RUNTIME_DIR/corvane. A variable
// that is unset, empty or not an absolute path gives no candidate. A shared
// temporary folder is never a candidate.
std::vector<std::filesystem::path> data_dir_candidates(const DataDirEnv& env);

// The first candidate that exists as a folder or can be created (0700, with
// its missing parents). Fails with one line naming what was tried.
Result<std::filesystem::path> prepare_data_dir(const DataDirEnv& env);

}  // namespace corvane::shell
