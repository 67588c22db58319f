#pragma once

// The whole command table (the plugins' commands over their doubles) over
// a fresh application state in a temporary data directory, with calls
// answered as "ok JSON" or "err JSON". Spawned commands are awaited.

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
#include "ipc/bridge.h"
#include "ipc/dispatcher.h"
#include "ipc/plugins.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace corvane::test {

// The answer text of a call that failed with `message`.
inline std::string err_answer(const std::string& message) {
    return "err " + nlohmann::json(message).dump();
}

// The answer of one dispatched call, filled in from whichever thread gives
// it (also after the test has stopped waiting).
class PendingAnswer {
  public:
    shell::Responder responder() {
        return shell::Responder([slot = slot_](bool ok, std::string text) {
            std::lock_guard lock(slot->mu);
            slot->text = (ok ? "ok " : "err ") + text;
            slot->cv.notify_all();
        });
    }
    bool answered() const {
        std::lock_guard lock(slot_->mu);
        return slot_->text.has_value();
    }
    // The answer, or "" when none came within `limit`.
    std::string wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        std::unique_lock lock(slot_->mu);
        slot_->cv.wait_for(lock, limit, [&] { return slot_->text.has_value(); });
        return slot_->text.value_or("");
    }

  private:
    struct Slot {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<std::string> text;
    };
    std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
};

class CommandFixture {
  public:
    // `settings`: the settings.json text found at start, if any;
    // `builtin_url`: the built-in account-server address.
    explicit CommandFixture(const std::optional<std::string>& settings = std::nullopt,
                            const std::string& builtin_url = shell::default_server_url()) {
        if (settings) tmp_.write("xdg/com.corvane.app/settings.json", *settings);
        shell::register_commands(dispatcher);
        shell::register_plugin_commands(dispatcher, plugins, {"corvane", "com.corvane.app", "1"});
        auto made = shell::setup_app(
            dispatcher,
            shell::DataDirEnv{(tmp_.path() / "xdg").string(), std::nullopt, std::nullopt},
            builtin_url);
        EXPECT_TRUE(made);
        state = *made;
        wait_until([&] { return !state->sync.running(); });
        syncs_at_start_ = state->sync.requests();
    }

    const std::filesystem::path& dir() const { return state->data_dir; }

    // Starts a call without waiting for its answer.
    std::shared_ptr<PendingAnswer> dispatch(const std::string& name, const nlohmann::json& args) {
        auto pending = std::make_shared<PendingAnswer>();
        EXPECT_TRUE(
            dispatcher.dispatch_command(shell::Invocation{name, args, pending->responder(), {}}))
            << name;
        return pending;
    }

    // A call and its answer: a synchronous command has answered before
    // dispatch returns; a spawned one, or one of the file or record thread,
    // is awaited (up to `limit`).
    std::string call(const std::string& name, const nlohmann::json& args,
                     std::chrono::seconds limit = std::chrono::seconds(120)) {
        const auto* entry = dispatcher.find(name);
        auto pending = dispatch(name, args);
        if (entry && entry->mode == shell::CommandMode::Synchronous &&
            entry->runs_on == shell::RunsOn::Caller) {
            EXPECT_TRUE(pending->answered()) << name << " did not answer synchronously";
            return pending->wait(std::chrono::milliseconds(0));
        }
        std::string answer = pending->wait(limit);
        EXPECT_FALSE(answer.empty()) << name << " did not answer in time";
        return answer;
    }
    std::string call(const std::string& name, const char* args) {
        return call(name, nlohmann::json::parse(args));
    }
    // The answer of a successful call, parsed as the page reads it (names
    // that are not UTF-8 come back as their bytes).
    nlohmann::json ok(const std::string& name, const nlohmann::json& args) {
        const std::string answer = call(name, args);
        EXPECT_TRUE(answer.starts_with("ok ")) << name << ": " << answer;
        if (!answer.starts_with("ok ")) return nlohmann::json();
        auto read = shell::read_page_message(std::string_view(answer).substr(3));
        EXPECT_EQ(read.fault, "") << answer;
        return std::move(read.value);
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

    shell::TestPlugins plugins;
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
