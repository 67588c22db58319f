/*
 * Closes sessions when a window goes away and at exit. A window's sessions are closed one at a
 * time by a self-owning CloseChain posted to the runtime. Exit clean-up stops all forwards, then
 * closes all sessions, and blocks the caller on a promise until both have finished.
 */
#include "app/cleanup.h"

#include <future>

#include <boost/asio/post.hpp>

#include "app/app_state.h"
#include "ipc/runtime.h"
#include "ssh/ssh_connection.h"

namespace corvane::shell {

namespace {

struct CloseChain : std::enable_shared_from_this<CloseChain> {
    std::vector<std::uint64_t> ids;
    std::shared_ptr<SessionCloser> sessions;
    std::size_t next = 0;

    void step() {
        if (next == ids.size()) return;
        const auto id = ids[next++];
        // The callback's reference keeps the chain alive until the last close has called back.
        sessions->close_session(id, [self = shared_from_this()] { self->step(); });
    }
};

}  // namespace

void close_window_sessions(std::vector<std::uint64_t> ids,
                           std::shared_ptr<SessionCloser> sessions) {
    if (ids.empty() || !sessions) return;
    auto chain = std::make_shared<CloseChain>();
    chain->ids = std::move(ids);
    chain->sessions = std::move(sessions);
    boost::asio::post(runtime(), [chain] { chain->step(); });
}

void on_window_destroyed(AppState& state, std::string_view label) {
    auto ids = state.session_windows.take_window(label);
    if (ids.empty()) return;
    close_window_sessions(std::move(ids), state.session_closer);
}

void shutdown_cleanup(AppState& state) {
    std::promise<void> finished;
    // finished lives on this stack frame; the wait below keeps it alive until set_value runs.
    auto close_sessions = [&state, &finished] {
        if (!state.session_closer) return finished.set_value();
        state.session_closer->close_all_sessions([&finished] { finished.set_value(); });
    };
    // Forwards are stopped first; close_sessions runs only once stop_all calls back.
    boost::asio::post(runtime(), [&state, close_sessions] {
        if (!state.forward_manager) return close_sessions();
        state.forward_manager->stop_all(close_sessions);
    });
    finished.get_future().wait();
    // Released connections send their last messages on their own threads.
    wait_for_connections_to_end(std::chrono::seconds(2));
}

}  // namespace corvane::shell
