#pragma once

// The built page, embedded in the program at build time.

#include <span>
#include <string_view>

namespace corvane::shell {

struct PageAsset {
    std::string_view path;  // request path, e.g. "/index.html"
    std::string_view bytes;
};

std::span<const PageAsset> page_assets();

// The asset for a request path ("/" is "/index.html"); nullptr when none.
const PageAsset* find_page_asset(std::string_view path);

// The Content-Type for a path, by its extension.
std::string_view page_mime_type(std::string_view path);

}  // namespace corvane::shell
