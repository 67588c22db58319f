#include "commands/terminal_session.h"

#include "app/app_state.h"
#include "commands/output_pump.h"

namespace corvane::shell {

void start_session(std::shared_ptr<AppState> state, std::string window_label, ConnectTarget target,
                   SessionStarted done, SessionOutputQueue::Limits limits) {
    auto queue = std::make_shared<SessionOutputQueue>(limits);
    auto manager = state->session_manager;
    open_shell_session(std::move(manager), std::move(target), queue,
                       [state = std::move(state), label = std::move(window_label), queue,
                        done = std::move(done)](Result<std::uint64_t> id) mutable {
                           if (!id) return done(fail(std::move(id).error()));
                           state->session_windows.insert(*id, std::move(label));
                           start_output_pump(state->events, state->floods, *id, std::move(queue));
                           done(*id);
                       });
}

}  // namespace corvane::shell
