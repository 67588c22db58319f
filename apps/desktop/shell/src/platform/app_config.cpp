/*
 * Builds the application's configuration from the compile-time product name, identifier and
 * version plus the embedded page assets, and fails when no /index.html is among those assets. A
 * constexpr parser rejects, at compile time, any version that is not exactly three dot-separated
 * plain decimal numbers.
 */
#include "platform/app_config.h"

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
        // A part fails when it is empty or has a leading zero: "1..3" fails on its empty second
        // part, and "1.02.3" fails on "02".
        if (i == start || (v[start] == '0' && i - start > 1)) return false;
        ++parts;
        // Only the first two parts need a dot after them; "1.0" runs out of text where the second
        // dot should be.
        if (parts < 3 && (i >= v.size() || v[i++] != '.')) return false;
    }
    // Trailing text fails the whole version: for "1.0.14-rc1", `i` stops at '-' short of the end.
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

}  // namespace corvane::shell
