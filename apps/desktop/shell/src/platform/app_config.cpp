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

AppConfig build_app_config() {
    AppConfig c;
    c.identity = {CORVANE_PRODUCT_NAME, app_identifier, CORVANE_VERSION};
    c.assets = page_assets();
    if (!find_page_asset("/index.html"))
        throw std::runtime_error("the embedded page has no index.html");
    return c;
}

namespace {

struct ConfigJob {
    std::optional<AppConfig> config;
    std::string error;
};

void* build_config_thread(void* arg) {
    auto* job = static_cast<ConfigJob*>(arg);
    try {
        job->config = build_app_config();
    } catch (const std::exception& e) {
        job->error = e.what();
    }
    return nullptr;
}

}  // namespace

AppConfig build_app_config_on_large_stack() {
    ConfigJob job;
    pthread_attr_t attr;
    pthread_t thread;
    bool started = pthread_attr_init(&attr) == 0;
    started = started && pthread_attr_setstacksize(&attr, 8u << 20) == 0;
    started = started && pthread_create(&thread, &attr, build_config_thread, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!started) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::exit(101);
    }
    pthread_join(thread, nullptr);
    if (!job.config) {
        std::fprintf(stderr, "creating the application configuration failed: %s\n",
                     job.error.c_str());
        std::exit(101);
    }
    return std::move(*job.config);
}

}  // namespace corvane::shell
