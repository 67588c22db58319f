#pragma once

// The application's configuration: identity, the main window and the
// embedded page. A constant built once at start-up.

#include <span>
#include <string>

#include "ipc/plugins.h"
#include "platform/page_assets.h"
#include "util/core_error.h"

namespace corvane::shell {

struct WindowConfig {
    std::string label = "main";
    std::string title = CORVANE_PRODUCT_NAME;
    std::string url = "index.html";
    int width = 1024;
    int height = 720;
    int min_width = 640;
    int min_height = 480;
};

struct AppConfig {
    AppIdentity identity;  // name, identifier, version
    WindowConfig main_window;
    std::span<const PageAsset> assets;
};

// Fails when the embedded page has no index.html.
Result<AppConfig> build_app_config();

// Builds the configuration on a dedicated thread with an 8 MiB stack and
// joins it at once. Stops the process with a one-line message when that
// thread cannot be made or the build fails.
AppConfig build_app_config_on_large_stack();

}  // namespace corvane::shell
