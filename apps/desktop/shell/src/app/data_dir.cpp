#include "app/data_dir.h"

#include <cstdlib>

#include "files/file_store.h"

namespace corvane::shell {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// An environment path is usable only when it is absolute; anything else
// would make the folder depend on the working directory.
std::optional<fs::path> absolute_dir(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::nullopt;
    fs::path p(*value);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

}  // namespace

DataDirEnv DataDirEnv::from_process() {
    return DataDirEnv{env_value("XDG_DATA_HOME"), env_value("HOME"), env_value("XDG_RUNTIME_DIR")};
}

std::vector<fs::path> data_dir_candidates(const DataDirEnv& env) {
    std::vector<fs::path> out;
    if (auto d = absolute_dir(env.xdg_data_home)) out.push_back(*d / app_identifier);
    if (auto h = absolute_dir(env.home)) out.push_back(*h / ".local" / "share" / app_identifier);
    if (auto r = absolute_dir(env.xdg_runtime_dir)) out.push_back(*r / "corvane");
    return out;
}

Result<fs::path> prepare_data_dir(const DataDirEnv& env) {
    const auto candidates = data_dir_candidates(env);
    if (candidates.empty()) {
        return fail(CoreError::text(
            "no data directory: none of XDG_DATA_HOME, HOME, XDG_RUNTIME_DIR is an absolute path"));
    }
    std::string tried;
    for (const auto& dir : candidates) {
        auto made = files::create_private_dir(dir);
        if (made) return dir;
        if (!tried.empty()) tried += "; ";
        tried += dir.string() + ": " + made.error().to_string();
    }
    return fail(CoreError::text("cannot create a data directory (" + tried + ")"));
}

}  // namespace corvane::shell
