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

}  // namespace corvane::shell
