/*
 * Starts, stops, lists and deletes port-forward rules through the forward manager held in the
 * application state. Start looks the rule up in the forward store, resolves its host to a
 * connection target and hands both to the manager. Start and stop broadcast the status list to
 * every window before replying. Delete stops a running rule first, then removes it from the store
 * on the runtime's executor, and asks for a sync only when something was removed.
 */
#include "commands/commands_forward.h"

#include <algorithm>
#include <memory>
#include <string>

#include <boost/asio/post.hpp>

#include "app/app_state.h"
#include "forward/forward_manager.h"
#include "ipc/dispatcher.h"
#include "ipc/runtime.h"
#include "ssh/host_target.h"

namespace corvane::shell {

namespace {

void forward_start_body(Call& c) {
    auto args = c.read(arg::Text{"id"}, arg::OptText{"keyPassphrase"});
    if (!args) return;
    auto& [id, passphrase] = *args;
    AppState& state = app_state(c);
    // All saved rules are read on each start. A store failure is answered with its error text.
    auto rules = state.forward_store.list();
    if (!rules) return c.fail(rules.error());
    const auto rule =
        std::find_if(rules->begin(), rules->end(), [&](const auto& r) { return r.id == id; });
    if (rule == rules->end()) return c.fail("forward rule not found: " + id);
    // The passphrase is for the rule host's own key; a jump host gets none.
    auto target =
        resolve_host_target(state.vault, state.key_store, rule->host_id, std::move(passphrase));
    if (!target) return c.fail(target.error());
    auto manager = state.forward_manager;
    // The completion holds the manager so it can broadcast before answering.
    manager->start(*rule, std::move(*target),
                   [manager, responder = c.share_responder()](Result<ForwardStatus> started) {
                       if (!started) return responder->error(started.error());
                       // Every window learns the new list before the reply.
                       manager->emit_forward_status();
                       responder->ok(to_json(*started));
                   });
}

void forward_stop_body(Call& c) {
    auto args = c.read(arg::Text{"id"});
    if (!args) return;
    auto manager = app_state(c).forward_manager;
    manager->stop(std::get<0>(*args),
                  [manager, responder = c.share_responder()](Result<void> stopped) {
                      if (!stopped) return responder->error(stopped.error());
                      manager->emit_forward_status();
                      responder->ok(Json());
                  });
}

void forward_status_body(Call& c) {
    Json list = Json::array();
    // Answers the manager's current status list, with no store access.
    for (const auto& s : app_state(c).forward_manager->list_status()) list.push_back(to_json(s));
    c.ok(list);
}

// Removes every rule with the id from forwards.json; writes only when one
// was there, and only then asks for a sync.
void delete_saved_rule(const std::shared_ptr<AppState>& state, const std::string& id,
                       Responder& responder) {
    // The result tells whether any rule had the id. A store failure answers its error and
    // schedules nothing.
    auto removed = state->forward_store.remove(id);
    if (!removed) return responder.error(removed.error());
    if (*removed) schedule_sync(state);
    // Answers true or false: whether a rule was removed.
    responder.ok(*removed);
}

void forward_delete_body(Call& c) {
    auto args = c.read(arg::Text{"id"});
    if (!args) return;
    auto id = std::move(std::get<0>(*args));
    auto state = shared_app_state(c);
    // A rule that is not running is deleted at once, with the responder taken from the call.
    if (!state->forward_manager->is_running(id)) {
        Responder responder = c.take_responder();
        return delete_saved_rule(state, id, responder);
    }
    auto manager = state->forward_manager;
    // State and id are captured by value, so the deletion can run after this body has returned.
    manager->stop(id, [state, id, responder = c.share_responder()](Result<void> stopped) {
        // Stopped by someone else in between: the file stays as it is.
        if (!stopped) return responder->error(stopped.error());
        state->forward_manager->emit_forward_status();
        // The file step leaves the connection's thread.
        boost::asio::post(runtime(),
                          [state, id, responder] { delete_saved_rule(state, id, *responder); });
    });
}

}  // namespace

void register_forward_commands(Dispatcher& d) {
    // All four commands are spawned and take the state.
    constexpr auto A = CommandMode::Spawned;
    constexpr auto state = TakesState::Yes;
    d.add({"forward_start", A, state, forward_start_body});
    d.add({"forward_stop", A, state, forward_stop_body});
    d.add({"forward_status", A, state, forward_status_body});
    d.add({"forward_delete", A, state, forward_delete_body});
}

}  // namespace corvane::shell
