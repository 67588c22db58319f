#include "app/setup.h"

#include "account/account.h"
#include "app/app_state.h"
#include "app/app_sync.h"
#include "ipc/dispatcher.h"
#include "sync/sync_trigger.h"
#include "util/try.h"

namespace corvane::shell {

Result<std::shared_ptr<AppState>> setup_app(Dispatcher& dispatcher, const DataDirEnv& env,
                                            const std::string& builtin_url) {
    auto dir = CORVANE_TRY(prepare_data_dir(env));

    auto state = std::make_shared<AppState>();
    state->data_dir = dir;
    // The prompt callback shares the pending-answer map with AppState; the
    // SessionManager and the forward engine hold the same callback.
    state->host_key_prompt = make_host_key_prompt(state->events, state->host_key_senders);
    state->session_manager = std::make_shared<SessionManager>(dir, state->host_key_prompt);
    state->session_closer = closer_for(state->session_manager);
    state->vault = HostVault{dir};
    state->key_store = KeyStore{dir};
    state->forward_store = ForwardStore{dir};
    state->forward_manager =
        std::make_shared<ForwardManager>(state->events, connect_through(state->session_manager));
    state->snippet_store = SnippetStore{dir};
    state->account.load_at_start(dir, builtin_url);

    state->sync.set_pass(background_sync_pass(state));

    dispatcher.manage(state);
    schedule_sync(state);
    return state;
}

}  // namespace corvane::shell
