#pragma once

// The page's plugin commands (the application's identity, file dialogs,
// clipboard text, the opener), commands of the dispatcher like the others,
// and the test doubles that stand in for them in the browser transport.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/invocation.h"
#include "json/json_reader.h"

namespace corvane::shell {

class Dispatcher;

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct DialogOptions {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    bool directory = false;
    bool multiple = false;
    std::vector<FileFilter> filters;
};

json::Read<DialogOptions> read_dialog_options(json::Reader& r);

// What the app plugin's queries answer, from the application's
// configuration.
struct AppIdentity {
    std::string name;
    std::string identifier;
    std::string version;
};

// Whether open_url may hand this URL to the system: http, https, mailto and
// tel only.
bool opener_allows(std::string_view url);

// Every method runs on the main thread and answers through the responder
// (possibly later, from the main thread).
class Plugins {
  public:
    virtual ~Plugins() = default;
    // A path, a list of paths when `multiple`, or null when cancelled.
    virtual void open_dialog(DialogOptions options, Responder answer) = 0;
    // A path or null.
    virtual void save_dialog(DialogOptions options, Responder answer) = 0;
    virtual void read_clipboard(Responder answer) = 0;
    virtual void write_clipboard(std::string text, Responder answer) = 0;
    // The URL has passed opener_allows().
    virtual void open_url(std::string url, Responder answer) = 0;
    virtual void open_path(std::string path, Responder answer) = 0;
};

// Registers the plugin commands ("plugin:NAME|COMMAND") as synchronous
// commands of the calling thread, the main one, which dialogs need: the app
// queries answer from `identity`, the others read their arguments and hand
// the call to `plugins`, which must outlive the dispatcher.
void register_plugin_commands(Dispatcher& dispatcher, Plugins& plugins,
                              const AppIdentity& identity);

// In-process doubles: dialogs answer from a queue (null when it is empty),
// the clipboard is a string, and the opener records what it was given.
class TestPlugins : public Plugins {
  public:
    void open_dialog(DialogOptions options, Responder answer) override;
    void save_dialog(DialogOptions options, Responder answer) override;
    void read_clipboard(Responder answer) override;
    void write_clipboard(std::string text, Responder answer) override;
    void open_url(std::string url, Responder answer) override;
    void open_path(std::string path, Responder answer) override;

    // Each answer is a path (string) or null.
    void queue_dialog_answers(std::vector<std::optional<std::string>> answers);
    std::optional<std::string> clipboard() const;
    void set_clipboard(std::string text);
    std::vector<std::string> opened() const;

  private:
    std::optional<std::string> next_answer();

    mutable std::mutex mu_;
    std::deque<std::optional<std::string>> answers_;
    std::optional<std::string> clipboard_;
    std::vector<std::string> opened_;
};

}  // namespace corvane::shell
