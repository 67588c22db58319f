#include "platform/page_assets.h"

namespace corvane::shell {

const PageAsset* find_page_asset(std::string_view path) {
    if (path == "/") path = "/index.html";
    for (const auto& a : page_assets())
        if (a.path == path) return &a;
    return nullptr;
}

std::string_view page_mime_type(std::string_view path) {
    struct Type {
        std::string_view ext, mime;
    };
    static constexpr Type types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
        {".map", "application/json"},
    };
    if (path == "/") return types[0].mime;
    for (const auto& t : types)
        if (path.ends_with(t.ext)) return t.mime;
    return "application/octet-stream";
}

}  // namespace corvane::shell
