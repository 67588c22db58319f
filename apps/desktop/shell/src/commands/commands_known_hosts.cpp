/*
 * Registers the known-hosts commands and the host-key answer. Listing and deleting work on the
 * file under the data directory of the application state. resolve_host_key hands a request id and
 * the accept flag to the pending host-key senders, which it shares with the prompt callback. Each
 * body answers null or a row array on success, and the error text otherwise.
 */
#include "commands/commands_known_hosts.h"

#include "app/app_state.h"
#include "trust/host_key_prompt.h"
#include "trust/known_hosts.h"

namespace corvane::shell {

namespace {

void known_hosts_list_body(Call& c) {
    Json rows = Json::array();
    for (const auto& row : known_hosts_list(app_state(c).data_dir)) rows.push_back(to_json(row));
    c.ok(rows);
}

void known_hosts_delete_body(Call& c) {
    auto args = c.read(arg::Text{"host"});
    if (!args) return;
    auto done = known_hosts_delete(app_state(c).data_dir, std::get<0>(*args));
    if (!done) return c.fail(done.error());
    c.ok_null();
}

void resolve_host_key_body(Call& c) {
    auto args = c.read(arg::Text{"requestId"}, arg::Flag{"accept"});
    if (!args) return;
    auto& [request_id, accept] = *args;
    // The senders are reached through the shared pointer in the state, the same set the prompt
    // callback holds.
    auto done = resolve_host_key(*app_state(c).host_key_senders, request_id, accept);
    if (!done) return c.fail(done.error());
    c.ok_null();
}

}  // namespace

void register_known_hosts_commands(Dispatcher& dispatcher) {
    // The file has no bound and is read or rewritten whole under its lock:
    // never on the main loop.
    dispatcher.add({"known_hosts_list", CommandMode::Synchronous, TakesState::Yes,
                    known_hosts_list_body, nullptr, RunsOn::RecordThread});
    dispatcher.add({"known_hosts_delete", CommandMode::Synchronous, TakesState::Yes,
                    known_hosts_delete_body, nullptr, RunsOn::RecordThread});
    // No thread is named, so it runs where synchronous commands run by default; it reads no file.
    dispatcher.add(
        {"resolve_host_key", CommandMode::Synchronous, TakesState::Yes, resolve_host_key_body});
}

}  // namespace corvane::shell
