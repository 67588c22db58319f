#pragma once

// Matches a call's command name against the command table and runs its body
// on the calling thread (synchronous commands) or as a detached task on the
// shared runtime (spawned commands).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ipc/command_call.h"
#include "ipc/invocation.h"

namespace corvane::shell {

enum class CommandMode { Synchronous, Spawned };
enum class TakesState { No, Yes };
// Where a synchronous command runs: right inside the dispatch, or on the
// file thread or the record thread (ipc/file_thread.h), one after another
// in dispatch order, answering from there. Commands whose work can take
// long (key generation, reading or copying files) go to the file thread,
// those of the record files (which may hold hundreds of thousands of
// records) to the record thread, so the main loop never waits for them.
// A spawned command marked Transport runs right inside the dispatch too,
// which the transport makes on the thread that read the call (ipc/bridge.h):
// its body only hands the work to a connection's thread, so a session's
// typed bytes and resizes get there in the order the page sent them, with
// no hop through the main thread or the runtime.
enum class RunsOn { Caller, FileThread, RecordThread, Transport };

using CommandBody = std::function<void(Call&)>;

// Spawned commands that share a lane start one after another in the order
// they were dispatched. A lane's bodies must not wait: they hand their
// answer on.
class CommandLane;
std::shared_ptr<CommandLane> make_command_lane();

struct CommandEntry {
    std::string name;
    CommandMode mode;
    TakesState takes_state;
    CommandBody body;
    // Spawned commands only; none: the body runs whenever a worker is free.
    std::shared_ptr<CommandLane> lane;
    // Synchronous commands, and Transport for spawned ones.
    RunsOn runs_on = RunsOn::Caller;
};

class Dispatcher {
  public:
    void add(CommandEntry entry);
    // Registers the one state shared by the commands; commands that take
    // it fail until it is registered.
    void manage(std::shared_ptr<CommandState> state);
    const std::shared_ptr<CommandState>& managed_state() const { return state_; }

    // True when the name is in the table (whatever the command's outcome).
    // On false the invocation is released unanswered: the transport answers
    // not_found_text() itself.
    bool dispatch_command(Invocation invocation) const;

    const CommandEntry* find(std::string_view name) const;
    std::size_t size() const { return table_.size(); }
    template <class F>
    void for_each(F&& f) const {
        for (const auto& [name, entry] : table_) f(entry);
    }

  private:
    std::unordered_map<std::string, CommandEntry> table_;
    std::shared_ptr<CommandState> state_;
};

// "Command NAME not found", the name cut to 200 characters.
std::string not_found_text(std::string_view command);

// Runs a call through the state check and its body, answering exactly once
// even when the body throws or forgets to answer.
void run_command(const CommandEntry& entry, Call call);

}  // namespace corvane::shell
