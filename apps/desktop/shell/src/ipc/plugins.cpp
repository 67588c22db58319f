/*
 * Reads the page's dialog options from JSON, checks URLs for the opener, and registers the plugin
 * commands with the dispatcher. Each command reads its arguments through the Call and hands a
 * responder to the Plugins object. The app queries answer at once from their own copies of the
 * identity strings. TestPlugins implements Plugins in process: dialogs pop queued answers, the
 * clipboard is a stored string, and open calls are recorded, with one mutex guarding all of this
 * state.
 */
#include "ipc/plugins.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "files/local_path.h"
#include "ipc/command_call.h"
#include "ipc/dispatcher.h"
#include "json/record_reading.h"
#include "records/records.h"
#include "util/try.h"

namespace corvane::shell {

namespace {

json::Read<std::vector<std::string>> read_strings(json::Reader& r) {
    return read_list<std::string>(r, [](json::Reader& rr) { return rr.string(); });
}

json::Read<FileFilter> read_filter(json::Reader& r) {
    // The index passed to the member callback is the key's position here: 0 is name, 1 is
    // extensions.
    static constexpr std::array<std::string_view, 2> keys = {"name", "extensions"};
    FileFilter f;
    auto seen = CORVANE_TRY(json::read_members(r, keys, [&](std::size_t i) -> json::Read<void> {
        if (i == 0)
            f.name = CORVANE_TRY(r.string());
        else
            f.extensions = CORVANE_TRY(read_strings(r));
        return {};
    }));
    // Both members are required: first_missing names the first key not seen, and that becomes the
    // read's error.
    if (auto m = json::first_missing(r, keys, seen, 2)) return std::unexpected(std::move(*m));
    return f;
}

json::Read<std::vector<FileFilter>> read_filters(json::Reader& r) {
    return read_list<FileFilter>(r, read_filter);
}

// An optional member: null reads as absent.
template <class T, class F>
json::Read<void> optional_member(json::Reader& r, T& target, F&& read) {
    auto k = CORVANE_TRY(r.peek());
    // A null is still consumed, so the reader moves past it, while target keeps its default.
    if (k == json::Kind::Null) return r.null("a value");
    target = CORVANE_TRY(read(r));
    return {};
}

}  // namespace

json::Read<DialogOptions> read_dialog_options(json::Reader& r) {
    // Unlike a filter, no member is required; an absent one keeps the DialogOptions defaults (no
    // title or path, false flags, no filters).
    static constexpr std::array<std::string_view, 5> keys = {"title", "defaultPath", "directory",
                                                             "multiple", "filters"};
    DialogOptions o;
    auto boolean = [](json::Reader& rr) { return rr.boolean(); };
    CORVANE_TRY(json::read_members(r, keys, [&](std::size_t i) -> json::Read<void> {
        switch (i) {
            case 0:
                o.title = CORVANE_TRY(json::optional_string(r));
                break;
            case 1:
                o.default_path = CORVANE_TRY(json::optional_string(r));
                break;
            case 2:
                return optional_member(r, o.directory, boolean);
            case 3:
                return optional_member(r, o.multiple, boolean);
            case 4:
                return optional_member(r, o.filters, read_filters);
        }
        return {};
    }));
    return o;
}

bool opener_allows(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string scheme(url.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto rest = url.substr(colon + 1);
    if (scheme == "mailto" || scheme == "tel") return true;
    // http and https need an authority: "http://*".
    return (scheme == "http" || scheme == "https") && rest.starts_with("//") && rest.size() > 2;
}

void register_plugin_commands(Dispatcher& d, Plugins& plugins, const AppIdentity& identity) {
    // Every plugin command is registered as synchronous and takes no state.
    const auto add = [&d](std::string name, CommandBody body) {
        d.add({std::move(name), CommandMode::Synchronous, TakesState::No, std::move(body)});
    };
    // The pair copies each identity string and the lambda captures that copy, so `identity` need
    // not outlive registration.
    for (const auto& [name, value] : {std::pair{"plugin:app|name", identity.name},
                                      std::pair{"plugin:app|identifier", identity.identifier},
                                      std::pair{"plugin:app|version", identity.version}})
        add(name, [value](Call& c) { c.ok(value); });

    // One factory builds the bodies of both dialog commands; only `save` tells them apart.
    const auto dialog = [&plugins](bool save) {
        return [&plugins, save](Call& c) {
            auto args = c.read(arg::Record<DialogOptions>{"options", read_dialog_options});
            // When the arguments do not read, the body returns at once and the call is not handed
            // on.
            if (!args) return;
            auto& [options] = *args;
            // A default path holding a NUL byte is refused before any dialog opens.
            if (options.default_path && files::holds_nul(*options.default_path))
                return c.fail(files::kNulInPathText);
            if (save)
                plugins.save_dialog(std::move(options), c.take_responder());
            else
                plugins.open_dialog(std::move(options), c.take_responder());
        };
    };
    add("plugin:dialog|open", dialog(false));
    add("plugin:dialog|save", dialog(true));

    add("plugin:clipboard-manager|read_text",
        [&plugins](Call& c) { plugins.read_clipboard(c.take_responder()); });
    add("plugin:clipboard-manager|write_text", [&plugins](Call& c) {
        auto args = c.read(arg::Text{"text"});
        if (!args) return;
        plugins.write_clipboard(std::move(std::get<0>(*args)), c.take_responder());
    });
    add("plugin:opener|open_url", [&plugins](Call& c) {
        auto args = c.read(arg::Text{"url"});
        if (!args) return;
        auto& [url] = *args;
        // A refused URL fails the call, naming the URL.
        if (!opener_allows(url)) return c.fail("url not allowed: " + url);
        plugins.open_url(std::move(url), c.take_responder());
    });
    add("plugin:opener|open_path", [&plugins](Call& c) {
        auto args = c.read(arg::Path{"path"});
        if (!args) return;
        auto& [path] = *args;
        // A path holding a NUL byte fails the call before it is handed to the system.
        if (files::holds_nul(path)) return c.fail(files::kNulInPathText);
        plugins.open_path(std::move(path), c.take_responder());
    });
}

// Test doubles.

std::optional<std::string> TestPlugins::next_answer() {
    std::lock_guard lock(mu_);
    // An empty queue gives nullopt, the same value as a queued null answer.
    if (answers_.empty()) return std::nullopt;
    auto a = std::move(answers_.front());
    answers_.pop_front();
    return a;
}

void TestPlugins::open_dialog(DialogOptions options, Responder answer) {
    auto path = next_answer();
    // No answer, whether the queue is empty or a null was queued, is answered as JSON null, like a
    // cancelled dialog.
    if (!path) return answer.ok(Json());
    // With `multiple`, the single queued path is wrapped in a one-element array.
    if (options.multiple) return answer.ok(Json::array({*path}));
    answer.ok(Json(*path));
}

void TestPlugins::save_dialog(DialogOptions, Responder answer) {
    auto path = next_answer();
    answer.ok(path ? Json(*path) : Json());
}

void TestPlugins::read_clipboard(Responder answer) {
    auto text = clipboard();
    // A clipboard never set reads as the empty string, not null.
    answer.ok(Json(text.value_or("")));
}

void TestPlugins::write_clipboard(std::string text, Responder answer) {
    set_clipboard(std::move(text));
    answer.ok(Json());
}

void TestPlugins::open_url(std::string url, Responder answer) {
    {
        std::lock_guard lock(mu_);
        // open_url and open_path record into one shared list, in call order.
        opened_.push_back(std::move(url));
    }
    answer.ok(Json());
}

void TestPlugins::open_path(std::string path, Responder answer) {
    {
        std::lock_guard lock(mu_);
        opened_.push_back(std::move(path));
    }
    answer.ok(Json());
}

void TestPlugins::queue_dialog_answers(std::vector<std::optional<std::string>> answers) {
    std::lock_guard lock(mu_);
    // New answers go after any still queued; next_answer consumes them from the front.
    for (auto& a : answers) answers_.push_back(std::move(a));
}

std::optional<std::string> TestPlugins::clipboard() const {
    std::lock_guard lock(mu_);
    return clipboard_;
}

void TestPlugins::set_clipboard(std::string text) {
    std::lock_guard lock(mu_);
    clipboard_ = std::move(text);
}

std::vector<std::string> TestPlugins::opened() const {
    std::lock_guard lock(mu_);
    return opened_;
}

}  // namespace corvane::shell
