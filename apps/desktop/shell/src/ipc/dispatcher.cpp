#include "ipc/dispatcher.h"

#include <exception>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "ipc/file_thread.h"
#include "ipc/runtime.h"
#include "util/text_util.h"

namespace corvane::shell {

class CommandLane {
  public:
    boost::asio::strand<boost::asio::io_context::executor_type> strand =
        boost::asio::make_strand(runtime());
};

std::shared_ptr<CommandLane> make_command_lane() {
    return std::make_shared<CommandLane>();
}

std::string not_found_text(std::string_view command) {
    // The name comes from the page: an answer never grows with it.
    return "Command " + std::string(text::cut_chars(command, 200)) + " not found";
}

void Dispatcher::add(CommandEntry entry) {
    std::string name = entry.name;
    table_.insert_or_assign(std::move(name), std::move(entry));
}

void Dispatcher::manage(std::shared_ptr<CommandState> state) {
    state_ = std::move(state);
}

const CommandEntry* Dispatcher::find(std::string_view name) const {
    auto it = table_.find(std::string(name));
    return it == table_.end() ? nullptr : &it->second;
}

void run_command(const CommandEntry& entry, Call call) {
    if (entry.takes_state == TakesState::Yes && !call.has_state()) {
        call.fail("state not managed for field `state` on command `" + entry.name +
                  "`. You must call `.manage()` before using this command");
        return;
    }
    try {
        entry.body(call);
    } catch (const std::exception& e) {
        call.fail(std::string("command failed: ") + e.what());
    } catch (...) {
        call.fail("command failed");
    }
    // A body that handed its responder on has answered or will answer;
    // one that kept it and returned without answering gets an error answer
    // when the call goes out of scope.
}

bool Dispatcher::dispatch_command(Invocation invocation) const {
    const CommandEntry* entry = find(invocation.command);
    if (!entry) {
        invocation.responder.release();
        return false;
    }
    // The state is looked up when the command runs; holding a reference
    // keeps it alive for spawned bodies.
    Call call(std::move(invocation), state_);
    if (entry->mode == CommandMode::Synchronous && entry->runs_on != RunsOn::Caller) {
        auto job = [entry, call = std::move(call)]() mutable {
            run_command(*entry, std::move(call));
        };
        if (entry->runs_on == RunsOn::FileThread)
            post_file_work(std::move(job));
        else
            post_record_work(std::move(job));
    } else if (entry->mode == CommandMode::Synchronous || entry->runs_on == RunsOn::Transport) {
        run_command(*entry, std::move(call));
    } else {
        auto task = [entry, call = std::move(call)]() mutable {
            run_command(*entry, std::move(call));
        };
        if (entry->lane) {
            boost::asio::post(entry->lane->strand, std::move(task));
        } else {
            boost::asio::post(runtime(), std::move(task));
        }
    }
    return true;
}

}  // namespace corvane::shell
