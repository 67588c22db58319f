#include "platform/app_config.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>

#include "app/data_dir.h"

namespace corvane::shell {

namespace {

// MAJOR.MINOR.PATCH, plain decimal numbers without leading zeros: no
// pre-release and no build part.
constexpr bool is_plain_version(std::string_view v) {
    int parts = 0;
    std::size_t i = 0;
    while (parts < 3) {
        const std::size_t start = i;
        while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
        if (i == start || (v[start] == '0' && i - start > 1)) return false;
        ++parts;
        if (parts < 3 && (i >= v.size() || v[i++] != '.')) return false;
    }
    return i == v.size();
}

static_assert(is_plain_version(CORVANE_VERSION), "the project version must be MAJOR.MINOR.PATCH");
static_assert(is_plain_version("1.0.14") && !is_plain_version("1.0") &&
              !is_plain_version("1.0.14-rc1") && !is_plain_version("1.02.3") &&
              !is_plain_version("1..3"));

}  // namespace

Result<AppConfig> build_app_config() {
    AppConfig c;
    c.identity = {CORVANE_PRODUCT_NAME, app_identifier, CORVANE_VERSION};
    c.assets = page_assets();
    if (!find_page_asset("/index.html"))
        return fail(CoreError::text("the embedded page has no index.html"));
    return c;
}

namespace {

void* build_config_thread(void* arg) {
    auto& built = *static_cast<std::optional<Result<AppConfig>>*>(arg);
    // An exception leaving a thread's function would abort the process
    // (only an allocation could throw here).
    try {
        built = build_app_config();
    } catch (const std::exception& e) {
        built = fail(CoreError::text(e.what()));
    }
    return nullptr;
}

}  // namespace

// The build gets a stack of known size, whatever limit the main thread was
// started with. Start-up has no way on without a configuration, so either
// failure ends the process with status 101.
AppConfig build_app_config_on_large_stack() {
    std::optional<Result<AppConfig>> built;
    pthread_attr_t attr;
    pthread_t thread;
    bool started = pthread_attr_init(&attr) == 0;
    started = started && pthread_attr_setstacksize(&attr, 8u << 20) == 0;
    started = started && pthread_create(&thread, &attr, build_config_thread, &built) == 0;
    pthread_attr_destroy(&attr);
    if (!started) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::exit(101);
    }
    pthread_join(thread, nullptr);
    if (!*built) {
        std::fprintf(stderr, "creating the application configuration failed: %s\n",
                     built->error().to_string().c_str());
        std::exit(101);
    }
    return std::move(**built);
}

}  // namespace corvane::shell
