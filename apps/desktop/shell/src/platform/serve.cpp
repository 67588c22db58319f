#include "platform/serve.h"

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "app/app_state.h"
#include "app/cleanup.h"
#include "app/setup.h"
#include "app/single_instance.h"
#include "commands/commands_ssh.h"
#include "commands/register_commands.h"
#include "ipc/dispatcher.h"
#include "ipc/plugins.h"
#include "platform/app_config.h"
#include "platform/loopback_transport.h"
#include "platform/test_commands.h"

namespace corvane::shell {

int run_serve(const ServeOptions& options) {
    const auto built = build_app_config();
    if (!built) {
        std::fprintf(stderr, "corvane: %s\n", built.error().to_string().c_str());
        return 1;
    }
    const AppConfig& config = *built;

    // This thread plays the main thread: the dispatcher, synchronous
    // commands, plugin calls and the clean-ups run on `main_loop`.
    boost::asio::io_context main_loop;
    auto guard = boost::asio::make_work_guard(main_loop);

    // Served instances share a data folder with each other, never with a
    // desktop window (whose account state is its own); the hold lasts
    // until the process ends.
    const auto dir = prepare_data_dir(DataDirEnv::from_process());
    if (!dir) {
        std::fprintf(stderr, "corvane: %s\n", dir.error().to_string().c_str());
        return 1;
    }
    const auto claim = claim_served(*dir);
    if (!claim) {
        std::fprintf(stderr, "corvane: %s\n", claim.error().to_string().c_str());
        return 1;
    }

    Dispatcher dispatcher;
    register_commands(dispatcher);
    auto state = setup_app(dispatcher, DataDirEnv::from_process());
    if (!state) {
        std::fprintf(stderr, "corvane: %s\n", state.error().to_string().c_str());
        return 1;
    }
    AppState& app = **state;

    // The browser has no native dialogs, clipboard or opener of ours: the
    // doubles stand in, and test mode adds the commands that drive them.
    TestPlugins doubles;
    register_plugin_commands(dispatcher, doubles, config.identity);
    if (options.test_mode) register_test_commands(dispatcher, *app.events, doubles);

    BridgeHost host{*app.events, dispatcher,
                    [&main_loop](std::move_only_function<void()> f) {
                        boost::asio::post(main_loop, std::move(f));
                    },
                    std::make_shared<PageInput>(*app.events, shell_input(*state))};
    // The pages' sockets have a thread of their own. On the shared runtime
    // each frame of terminal output woke several workers, which then
    // contended for the runtime's queue: that cost more CPU than the frame.
    // Like the runtime's workers it runs until the process ends.
    auto* sockets = new boost::asio::io_context(1);
    std::thread([sockets, guard = boost::asio::make_work_guard(*sockets)] {
        sockets->run();
    }).detach();
    const std::string token = new_bridge_token();
    LoopbackServer server(*sockets, host, token, [&main_loop, &app](std::string label) {
        boost::asio::post(main_loop, [&app, label] { on_window_destroyed(app, label); });
    });
    if (auto listening = server.listen(options.port); !listening) {
        std::fprintf(stderr, "corvane: %s\n", listening.error().to_string().c_str());
        return 1;
    }

    // Handled from before the ready line on, so a stop request that follows
    // it always runs the exit clean-up.
    boost::asio::signal_set signals(main_loop, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) {
        server.stop();
        guard.reset();
        main_loop.stop();
    });

    std::printf("corvane serving http://127.0.0.1:%u/#token=%s\n", server.port(), token.c_str());
    std::fflush(stdout);

    main_loop.run();

    shutdown_cleanup(app);
    std::fflush(nullptr);
    // Runtime workers may still hold work; end here rather than run static
    // destructors underneath them.
    ::_exit(0);
}

}  // namespace corvane::shell
