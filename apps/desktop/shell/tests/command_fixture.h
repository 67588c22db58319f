#pragma once

// The whole command table over a fresh application state in a temporary
// data directory, with calls answered as "ok JSON" or "err JSON".

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/setup.h"
#include "commands/register_commands.h"
#include "ipc/dispatcher.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace corvane::test {

class CommandFixture {
  public:
    // `settings`: the settings.json text found at start, if any.
    explicit CommandFixture(const std::optional<std::string>& settings = std::nullopt) {
        if (settings) tmp_.write("xdg/com.corvane.app/settings.json", *settings);
        shell::register_commands(dispatcher);
        auto made = shell::setup_app(dispatcher, shell::DataDirEnv{(tmp_.path() / "xdg").string(),
                                                                   std::nullopt, std::nullopt});
        EXPECT_TRUE(made);
        state = *made;
        wait_until([&] { return !state->sync.running(); });
        syncs_at_start_ = state->sync.requests();
    }

    const std::filesystem::path& dir() const { return state->data_dir; }

    // A synchronous call: answered before dispatch returns, or for a
    // command of the file thread, waited for (up to `limit`).
    std::string call(const std::string& name, const nlohmann::json& args,
                     std::chrono::seconds limit = std::chrono::seconds(120)) {
        auto answer = std::make_shared<Answer>();
        shell::Invocation inv{name,
                              args,
                              shell::Responder([answer](bool ok, std::string text) {
                                  std::lock_guard lock(answer->mu);
                                  answer->text = (ok ? "ok " : "err ") + text;
                                  answer->cv.notify_all();
                              }),
                              {}};
        const auto* entry = dispatcher.find(name);
        const bool file_thread = entry && entry->runs_on == shell::RunsOn::FileThread;
        EXPECT_TRUE(dispatcher.dispatch_command(std::move(inv))) << name;
        std::unique_lock lock(answer->mu);
        if (file_thread) {
            answer->cv.wait_for(lock, limit, [&] { return answer->text.has_value(); });
            EXPECT_TRUE(answer->text) << name << " did not answer in time";
        } else {
            EXPECT_TRUE(answer->text) << name << " did not answer synchronously";
        }
        return answer->text.value_or("");
    }
    std::string call(const std::string& name, const char* args) {
        return call(name, nlohmann::json::parse(args));
    }
    // The answer of a successful call, parsed.
    nlohmann::json ok(const std::string& name, const nlohmann::json& args) {
        const std::string answer = call(name, args);
        EXPECT_TRUE(answer.starts_with("ok ")) << name << ": " << answer;
        return answer.starts_with("ok ") ? nlohmann::json::parse(answer.substr(3))
                                         : nlohmann::json();
    }

    // Sync requests since the fixture was built.
    std::uint64_t syncs() const { return state->sync.requests() - syncs_at_start_; }

    void write(const std::string& name, const std::string& bytes) const {
        tmp_.write("xdg/com.corvane.app/" + name, bytes);
    }
    std::string read(const std::string& name) const {
        return tmp_.read("xdg/com.corvane.app/" + name);
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir() / name); }

    shell::Dispatcher dispatcher;
    std::shared_ptr<shell::AppState> state;

  private:
    struct Answer {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<std::string> text;
    };
    TempDir tmp_;
    std::uint64_t syncs_at_start_ = 0;
};

}  // namespace corvane::test
