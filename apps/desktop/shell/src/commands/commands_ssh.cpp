#include "commands/commands_ssh.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "commands/terminal_session.h"
#include "ipc/dispatcher.h"
#include "ssh/connect_request.h"
#include "ssh/host_target.h"
#include "util/page_events.h"
#include "util/try.h"

namespace corvane::shell {

namespace {

SessionStarted answer_id(SharedResponder responder) {
    return [responder = std::move(responder)](Result<std::uint64_t> id) {
        if (!id) return responder->error(id.error());
        responder->ok(*id);
    };
}

Done answer_null(SharedResponder responder) {
    return [responder = std::move(responder)](Result<void> r) {
        if (!r) return responder->error(r.error());
        responder->ok(Json());
    };
}

void ssh_connect_body(Call& c) {
    auto args = c.read(arg::Text{"windowLabel"},
                       arg::Record<ConnectRequest>{"request", read_connect_request});
    if (!args) return;
    auto& [label, request] = *args;
    start_session(shared_app_state(c), std::move(label),
                  connect_target_from_request(std::move(request)), answer_id(c.share_responder()));
}

// The window label and the resolved saved host of `ssh_connect_host` and
// `ssh_connect_sftp_host`; a failure has been answered.
std::optional<std::pair<std::string, ConnectTarget>> saved_host_target(Call& c) {
    auto args =
        c.read(arg::Text{"windowLabel"}, arg::Text{"hostId"}, arg::OptText{"keyPassphrase"});
    if (!args) return std::nullopt;
    auto& [label, host_id, passphrase] = *args;
    auto target = resolve_host_target(app_state(c).vault, app_state(c).key_store, host_id,
                                      std::move(passphrase));
    if (!target) {
        c.fail(target.error());
        return std::nullopt;
    }
    return std::pair(std::move(label), std::move(*target));
}

void ssh_connect_host_body(Call& c) {
    auto saved = saved_host_target(c);
    if (!saved) return;
    start_session(shared_app_state(c), std::move(saved->first), std::move(saved->second),
                  answer_id(c.share_responder()));
}

// A connection for the file commands only: no channel, no shell, no events.
void ssh_connect_sftp_host_body(Call& c) {
    auto saved = saved_host_target(c);
    if (!saved) return;
    auto& [label, target] = *saved;
    auto state = shared_app_state(c);
    auto& manager = *state->session_manager;
    manager.connect_client(std::move(target), [state = std::move(state), label = std::move(label),
                                               responder = c.share_responder()](
                                                  Result<ConnectedClient> connected) mutable {
        if (!connected) return responder->error(connected.error());
        const auto id = state->session_manager->register_session(
            {std::move(connected->client), std::nullopt, std::move(connected->jump)});
        state->session_windows.insert(id, std::move(label));
        responder->ok(id);
    });
}

// The shell channel of a terminal session, or the failure to answer.
Result<ChannelRef> shell_of(AppState& state, std::uint64_t id) {
    auto session = CORVANE_TRY(state.session_manager->get_session(id));
    if (!(session)->shell) return fail(CoreError::session_closed());
    return *(session)->shell;
}

// Hands `bytes` to session `id`'s shell; `done` runs once the last byte is
// with the connection, or with why not.
void write_input(AppState& state, std::uint64_t id, const ChannelRef& shell,
                 std::vector<std::uint8_t> bytes, Done done) {
    if (bytes.empty()) return done({});
    // The echo must not wait behind a flood's grown budget.
    state.floods->typed(page_events::ssh_data(id));
    shell.write(std::move(bytes), std::move(done));
}

void ssh_write_body(Call& c) {
    auto args = c.read(arg::Id64{"sessionId"}, arg::Bytes{"data"});
    if (!args) return;
    auto& [id, data] = *args;
    auto shell = shell_of(app_state(c), id);
    if (!shell) return c.fail(shell.error());
    write_input(app_state(c), id, *shell, std::move(data),
                [responder = c.share_responder()](Result<void> r) {
                    // Input after the shell's channel closed is dropped
                    // there; the call answers as its bytes were handed over.
                    if (!r && r.error().kind() != CoreError::Kind::SessionClosed)
                        return responder->error(r.error());
                    responder->ok(Json());
                });
}

void ssh_resize_body(Call& c) {
    auto args = c.read(arg::Id64{"sessionId"}, arg::Count32{"cols"}, arg::Count32{"rows"});
    if (!args) return;
    auto& [id, cols, rows] = *args;
    auto shell = shell_of(app_state(c), id);
    if (!shell) return c.fail(shell.error());
    // No answer is asked for: done once the request is handed on.
    shell->request(WindowChange{cols, rows},
                   [done = answer_null(c.share_responder())](Result<Answer> r) {
                       done(r ? Result<void>{} : fail(r.error()));
                   });
}

void ssh_disconnect_body(Call& c) {
    auto args = c.read(arg::Id64{"sessionId"});
    if (!args) return;
    const auto id = std::get<0>(*args);
    app_state(c).session_windows.erase(id);
    app_state(c).session_manager->close_session(id, answer_null(c.share_responder()));
}

}  // namespace

void register_ssh_commands(Dispatcher& d) {
    constexpr auto A = CommandMode::Spawned;
    constexpr auto state = TakesState::Yes;
    d.add({"ssh_connect", A, state, ssh_connect_body});
    d.add({"ssh_connect_host", A, state, ssh_connect_host_body});
    d.add({"ssh_connect_sftp_host", A, state, ssh_connect_sftp_host_body});
    // Input and resizes go from the transport's thread straight to the
    // connection's, in the order the page sent them, and so ahead of a
    // close the page sent after them.
    d.add({"ssh_write", A, state, ssh_write_body, nullptr, RunsOn::Transport});
    d.add({"ssh_resize", A, state, ssh_resize_body, nullptr, RunsOn::Transport});
    d.add({"ssh_disconnect", A, state, ssh_disconnect_body, make_command_lane()});
}

InputTaker shell_input(std::shared_ptr<AppState> state) {
    return [state = std::move(state)](std::uint64_t id, std::vector<std::uint8_t> bytes,
                                      std::function<void(Result<void>)> taken) {
        auto shell = shell_of(*state, id);
        if (!shell) return taken(fail(shell.error()));
        write_input(*state, id, *shell, std::move(bytes), std::move(taken));
    };
}

}  // namespace corvane::shell
