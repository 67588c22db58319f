#include "commands/commands_keys.h"

#include <filesystem>
#include <system_error>
#include <tuple>

#include "app/app_state.h"
#include "files/file_store.h"
#include "files/local_path.h"
#include "keys/key_generation.h"
#include "keys/key_store.h"
#include "ssh/host_target.h"
#include "ssh/key_deploy.h"
#include "ssh/remote_command.h"
#include "ssh/session_manager.h"
#include "sync/sync_trigger.h"
#include "util/secret.h"

namespace corvane::shell {

namespace {

namespace fs = std::filesystem;

const fs::path& key_dir(Call& c) {
    return app_state(c).key_store.dir;
}

void wipe_passphrase(std::optional<std::string>& passphrase) {
    if (passphrase) corvane::wipe(*passphrase);
}

// A new key is in the store: ask for a sync and answer it.
void answer_new_key(Call& c, const Result<KeyEntry>& stored) {
    if (!stored) return c.fail(stored.error());
    schedule_sync(shared_app_state(c));
    c.ok(to_json(*stored));
}

void keys_list_body(Call& c) {
    auto entries = load_key_entries(key_dir(c));
    if (!entries) return c.fail(entries.error());
    Json out = Json::array();
    for (const auto& e : *entries) out.push_back(to_json(e));
    c.ok(out);
}

void keys_import_body(Call& c) {
    auto args = c.read(arg::Text{"name"}, arg::Text{"path"}, arg::OptText{"passphrase"});
    if (!args) return;
    auto& [name, path, passphrase] = *args;
    auto stored = import_key(key_dir(c), name, path, passphrase);
    wipe_passphrase(passphrase);
    answer_new_key(c, stored);
}

void keys_generate_body(Call& c) {
    auto args = c.read(arg::Text{"name"}, arg::Text{"kind"}, arg::OptSize{"rsaBits"},
                       arg::OptText{"passphrase"});
    if (!args) return;
    auto& [name, kind, rsa_bits, passphrase] = *args;
    auto stored = generate_key(key_dir(c), name, kind, rsa_bits, passphrase);
    wipe_passphrase(passphrase);
    answer_new_key(c, stored);
}

void keys_delete_body(Call& c) {
    auto args = c.read(arg::Text{"id"});
    if (!args) return;
    auto removed = delete_key_entry(key_dir(c), std::get<0>(*args));
    if (!removed) return c.fail(removed.error());
    if (*removed) schedule_sync(shared_app_state(c));
    c.ok(*removed);
}

// Copies the private-key file byte for byte (an encrypted key stays
// encrypted; the copy keeps the file's private mode). A copy failure is
// answered with the system's text alone, and so is a destination that
// holds a NUL byte or is relative, before anything is touched.
void keys_export_body(Call& c) {
    auto args = c.read(arg::Text{"id"}, arg::Text{"destPath"});
    if (!args) return;
    auto& [id, dest] = *args;
    auto target = files::local_path(dest);
    if (!target) return c.fail(target.error());
    auto entry = find_key_entry(key_dir(c), id);
    if (!entry) return c.fail(entry.error());
    if (!*entry) return c.fail("key not found: " + id);
    auto source = key_file_path(key_dir(c), id);
    if (!source) return c.fail(source.error());
    std::error_code ec;
    fs::copy_file(*source, *target, fs::copy_options::overwrite_existing, ec);
    if (ec) return c.fail(os_error_text(ec.value()));
    c.ok_null();
}

// Installs a stored public key on a saved host (spawned: it connects).
// The key is looked up before the host, and its line is checked before
// anything is sent.
void keys_deploy_body(Call& c) {
    auto args = c.read(arg::Text{"hostId"}, arg::Text{"keyId"}, arg::OptText{"keyPassphrase"});
    if (!args) return;
    auto& [host_id, key_id, passphrase] = *args;
    const AppState& state = app_state(c);
    auto entry = find_key_entry(state.key_store.dir, key_id);
    if (!entry || !*entry) {
        wipe_passphrase(passphrase);
        if (!entry) return c.fail(entry.error());
        return c.fail("key not found: " + key_id);
    }
    const std::string& line = (*entry)->public_key_openssh;
    if (auto checked = check_public_key_line(line); !checked) {
        wipe_passphrase(passphrase);
        return c.fail(checked.error());
    }
    auto target = resolve_host_target(state.vault, state.key_store, host_id, std::move(passphrase));
    if (!target) return c.fail(target.error());
    // Connected as a terminal session would be; no session is registered.
    run_command(*state.session_manager, std::move(*target), deploy_command(line),
                [responder = c.share_responder()](Result<RemoteRun> run) {
                    if (!run) return responder->error(run.error());
                    auto outcome = deploy_outcome(*run);
                    if (!outcome) return responder->error(outcome.error());
                    responder->ok(Json());
                });
}

}  // namespace

void register_key_commands(Dispatcher& d) {
    // Generating (RSA up to 16,384 bits), decoding a key file (its
    // passphrase derivation) and copying one run on the file thread; the
    // list (keys.json, which a pull may fill with thousands) on the record
    // thread.
    constexpr auto records = RunsOn::RecordThread;
    constexpr auto file = RunsOn::FileThread;
    for (auto [name, body, runs_on] : {std::tuple{"keys_list", &keys_list_body, records},
                                       std::tuple{"keys_import", &keys_import_body, file},
                                       std::tuple{"keys_generate", &keys_generate_body, file},
                                       std::tuple{"keys_delete", &keys_delete_body, records},
                                       std::tuple{"keys_export", &keys_export_body, file}}) {
        d.add({name, CommandMode::Synchronous, TakesState::Yes, body, nullptr, runs_on});
    }
    d.add({"keys_deploy", CommandMode::Spawned, TakesState::Yes, keys_deploy_body});
}

}  // namespace corvane::shell
