#include "platform/desktop.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <openssl/crypto.h>
#include <webkit2/webkit2.h>

#include "app/app_state.h"
#include "app/cleanup.h"
#include "app/setup.h"
#include "app/single_instance.h"
#include "commands/commands_ssh.h"
#include "commands/register_commands.h"
#include "ipc/bridge.h"
#include "ipc/dispatcher.h"
#include "ipc/event_hub.h"
#include "ipc/fetched_answers.h"
#include "ipc/page_frames.h"
#include "ipc/plugins.h"
#include "platform/app_config.h"
#include "platform/event_socket.h"
#include "platform/gtk_plugins.h"
#include "platform/loopback_transport.h"
#include "platform/present_requests.h"
#include "platform/test_commands.h"
#include "platform/window_events.h"
#include "platform/window_icon.h"

namespace corvane::shell {

namespace {

// The "corvane" scheme is the one `make_context` registers. `is_app_uri` matches by this prefix,
// and the main window's URL is appended to it.
constexpr const char* app_origin = "corvane://app/";
// Where the page fetches a file read's bytes (ipc/fetched_answers.h).
constexpr std::string_view answer_path = "/__answer/";
// This must equal `app_origin` followed by `answer_path` without its leading slash. The scheme
// handler sees the path "/__answer/<name>" and strips `answer_path` to get the name.
constexpr const char* answer_address = "corvane://app/__answer/";
constexpr const char* handler_name = "corvane";
constexpr const char* window_label = "main";

// Runs `f` on the GTK main thread (at once when already there).
void on_main_thread(std::move_only_function<void()> f) {
    using Fn = std::move_only_function<void()>;
    // A null context means the default main context: the call runs `f` at once when the caller
    // owns that context, and otherwise schedules it there. The heap `Fn` runs once
    // (`G_SOURCE_REMOVE`) and is then deleted by the destroy callback.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Fn*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Fn(std::move(f)), [](gpointer data) { delete static_cast<Fn*>(data); });
}

// The script injected at document start in the top frame. It alone holds
// the per-process key; page scripts see only post() and receive. The page
// acknowledges terminal output in steps of `ack_every` bytes (EventHub's
// ack_step), over the extension's socket where it is there, else each as a
// message through WebKit's IPC.
std::string bridge_script(const std::string& key, std::size_t ack_every) {
    // The key, the label and the handler name are pasted into JS literals unescaped, so they must
    // hold no quote, backslash or newline. Data frames stay pending until both receivers exist,
    // which keeps them in order with messages; setting `receive` flushes the queue. `capacity`
    // rounds a size up to a power of two of at least 64 KiB: 1000 gives 65536, 100000 gives
    // 131072. `release` keeps at most four buffers per capacity, and only buffers whose length is
    // itself a capacity. The `__corvaneSend*` globals are deleted so that only the bridge holds
    // them.
    return R"JS((() => {
  const key = ")JS" +
           key + R"JS(";
  const handler = window.webkit.messageHandlers.)JS" +
           handler_name + R"JS(;
  const post = handler.postMessage.bind(handler);
  let receiver = null;
  let dataReceiver = null;
  // Messages (arrays) and data frames ({frame, length}, from the web
  // process's extension: data events or a piece of a call's stream) in the
  // order they came.
  const pending = [];
  // The extension reads data frames into buffers the page gives back once
  // it has processed them: fresh memory for every frame (zeroed, faulted
  // in, given back) cost more than the bytes' copies.
  const pool = new Map();
  const capacity = (size) => Math.max(65536, 2 ** Math.ceil(Math.log2(Math.max(size, 1))));
  // The message travels as its JSON text, which the app reads once; the
  // reply comes back as text for the page to parse where it likes.
  const api = { label: ")JS" +
           window_label + R"JS(", ackEvery: )JS" + std::to_string(ack_every) +
           R"JS(, post(message) { return post({ key, message: JSON.stringify(message) }); } };
  // Events that arrive before the page installs its receivers wait for
  // them; the page sets receiveData first.
  const flush = () => {
    for (const item of pending.splice(0)) {
      if (Array.isArray(item)) receiver(item);
      else dataReceiver(item.frame, item.length);
    }
  };
  Object.defineProperty(api, "receive", {
    get() { return (batch) => { if (receiver) receiver(batch); else pending.push(batch); }; },
    set(fn) { receiver = fn; if (fn) flush(); },
  });
  Object.defineProperty(api, "receiveData", {
    get() {
      return (frame, length) => {
        if (receiver && dataReceiver) dataReceiver(frame, length);
        else pending.push({ frame, length });
      };
    },
    set(fn) { dataReceiver = fn; },
  });
  // A session's input frame (ipc/page_input.h) to the program over the
  // extension's socket, which the extension defines before this runs; false
  // where there is none, and the page posts the input instead.
  const sendInput = window.__corvaneSendInput;
  delete window.__corvaneSendInput;
  api.sendInput = (frame) => typeof sendInput === "function" && sendInput(frame) === true;
  // An acknowledgement the same way; false where it cannot go, and the page
  // posts it instead.
  const sendAck = window.__corvaneSendAck;
  delete window.__corvaneSendAck;
  api.sendAck = (name, bytes) => typeof sendAck === "function" && sendAck(name, bytes) === true;
  api.frameBuffer = (size) => pool.get(capacity(size))?.pop() ?? new ArrayBuffer(capacity(size));
  api.release = (frame) => {
    if (!(frame instanceof ArrayBuffer) || frame.byteLength !== capacity(frame.byteLength)) return;
    const free = pool.get(frame.byteLength) ?? [];
    if (free.length < 4) free.push(frame);
    pool.set(frame.byteLength, free);
  };
  Object.defineProperty(window, "__corvaneDesktop", { value: Object.seal(api) });
})();)JS";
}

// Where the web process's extension lives: beside the program in a build,
// else where it is installed relative to the program; empty (scripts alone)
// when the program's own path is unknown.
std::string web_extensions_dir() {
    // Reads /proc/self/exe; on failure the result is empty, so `make_context` asks `WindowEvents`
    // for no socket and the page falls back to posting its input and acknowledgements.
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const auto beside = exe.parent_path() / "web-extensions";
    if (std::filesystem::is_directory(beside, ec)) return beside.string();
    // This fallback is returned without checking that the directory exists.
    return (exe.parent_path() / CORVANE_WEB_EXTENSIONS_FROM_BIN).lexically_normal().string();
}

// A null URI is not an app URI.
bool is_app_uri(const char* uri) {
    return uri && g_str_has_prefix(uri, app_origin);
}

// A file read's answer as the desktop page receives it: the message without
// its data, and where to fetch the data once.
std::string with_bytes_address(std::string message, const std::string& name, std::size_t size) {
    message.pop_back();  // the message's closing brace
    message += R"(,"bytes":{"url":")";
    message += answer_address;
    message += name;
    message += R"(","size":)" + std::to_string(size) + "}}";
    return message;
}

// The program's name and class as the desktop sees them: the window's
// WM_CLASS (and, on Wayland, its application id) is the identifier, which is
// also the desktop entry's name and StartupWMClass, so the running window
// groups under its launcher. The icon is the one compiled in, for every
// window of the program.
void set_program_identity(const AppConfig& config) {
    // Called from `run()` after `gtk_init_check` and before `make_window`, so the class is set
    // before the window exists.
    gdk_set_program_class(config.identity.identifier.c_str());
    const auto rgba = window_icon_rgba();
    // `g_bytes_new_static` does not copy: the pixbuf, kept as the default icon after this function
    // returns, reads the memory that `rgba` refers to.
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(
        g_bytes_new_static(rgba.data(), rgba.size()), g_bytes_unref);
    // The data is 8-bit RGB with alpha, so each row is `window_icon_size * 4` bytes.
    std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> icon(
        gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, window_icon_size,
                                  window_icon_size, window_icon_size * 4),
        g_object_unref);
    gtk_window_set_default_icon(icon.get());
}

// `run()` heap-allocates a single `Desktop` and never deletes it, so the `this` pointer handed to
// GLib signals, timers and callbacks stays valid.
struct Desktop {
    AppConfig config;
    std::shared_ptr<AppState> state;
    Dispatcher dispatcher;
    std::unique_ptr<Plugins> plugins;
    std::unique_ptr<BridgeHost> host;
    // A fresh key per process. Only the bridge script holds it, and `received()` refuses any post
    // that lacks it.
    std::string key = new_bridge_token();
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // The page's events, off this thread.
    std::unique_ptr<WindowEvents> events;
    // Kept on the main thread: filled in `answer_bytes`' main-thread hop, taken by the scheme
    // handler, and cleared on load commit and on window destroy.
    FetchedAnswers answers;  // main thread

    // ---- events to the page ---------------------------------------------

    // Evaluates a script of events in the page (the events' thread built it
    // while no extension was connected), then `done`.
    void evaluate(std::string script, std::function<void()> done) {
        // Once the window is destroyed `view` is null, so queued scripts are dropped and their
        // `done` is never run.
        on_main_thread([this, script = std::move(script), done = std::move(done)]() mutable {
            if (!view) return;  // closed: nothing more goes
            webkit_web_view_evaluate_javascript(
                view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                [](GObject* source, GAsyncResult* res, gpointer data) {
                    // Takes back ownership of the heap `done`; it runs whether or not the script
                    // succeeded, since the result is dropped and no error is asked for.
                    const std::unique_ptr<std::function<void()>> then(
                        static_cast<std::function<void()>*>(data));
                    JSCValue* v = webkit_web_view_evaluate_javascript_finish(
                        WEBKIT_WEB_VIEW(source), res, nullptr);
                    if (v) g_object_unref(v);
                    (*then)();
                },
                new std::function<void()>(std::move(done)));
        });
    }

    // ---- calls from the page ------------------------------------------

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data) {
        // Returning TRUE tells WebKit the reply will be given, possibly later from another thread
        // through `reply_with`.
        static_cast<Desktop*>(data)->received(value, reply);
        return TRUE;
    }

    // A property of the posted envelope as UTF-8 text; nullopt when the
    // envelope is no object or the property no string.
    static std::optional<std::string> text_property(JSCValue* envelope, const char* name) {
        // The property value is owned by the caller and unreffed below; the string copy is freed
        // with `g_free` once it sits in `out`.
        if (!jsc_value_is_object(envelope)) return std::nullopt;
        JSCValue* v = jsc_value_object_get_property(envelope, name);
        std::optional<std::string> out;
        if (v && jsc_value_is_string(v)) {
            gchar* text = jsc_value_to_string(v);
            if (text) out.emplace(text);
            g_free(text);
        }
        if (v) g_object_unref(v);
        return out;
    }

    void received(JSCValue* value, WebKitScriptMessageReply* reply) {
        // `CRYPTO_memcmp` compares in constant time; the length check must come first because it
        // reads `key.size()` bytes from both.
        const auto given = text_property(value, "key");
        if (!given || given->size() != key.size() ||
            CRYPTO_memcmp(given->data(), key.data(), key.size()) != 0) {
            webkit_script_message_reply_return_error_message(reply, "refused");
            return;
        }
        JSCContext* ctx = jsc_value_get_context(value);
        // The context and the reply are reffed because answers may come after this returns. Each
        // `reply_with` call returns the reply and drops both references once, so it may run only
        // once per post.
        g_object_ref(ctx);
        webkit_script_message_reply_ref(reply);
        auto reply_with = [ctx, reply](std::string message) {
            on_main_thread([ctx, reply, message = std::move(message)] {
                JSCValue* v = jsc_value_new_string(ctx, message.c_str());
                webkit_script_message_reply_return_value(reply, v);
                g_object_unref(v);
                webkit_script_message_reply_unref(reply);
                g_object_unref(ctx);
            });
        };
        // A listing's pieces go on the window's queue, and so do the opening
        // of their stream and the answer that ends it, in order with them;
        // the script message is answered with null at the opening.
        auto queued = std::make_shared<std::atomic<bool>>(false);
        // A stream's opening answers the script message with "null" at once; from then on the
        // opening and every later answer go in order on the window's event queue. The flag is
        // shared and atomic because callbacks may run on other threads.
        auto answer = [this, reply_with, queued](std::string message) {
            if (!*queued && message.starts_with(R"({"stream":)")) {
                *queued = true;
                reply_with("null");
            }
            if (*queued) return (void)state->events->send_to(window_label, std::move(message));
            reply_with(std::move(message));
        };
        auto listing = [this](std::uint32_t stream, std::vector<std::uint8_t> piece) {
            state->events->send_stream_piece_to(window_label, stream, std::move(piece));
        };
        // A file read's bytes wait to be fetched once; the reply says where.
        auto answer_bytes = [this, reply_with](std::string message,
                                               std::vector<std::uint8_t> bytes) {
            // Hops to the main thread because `answers` lives there.
            on_main_thread([this, reply_with, message = std::move(message),
                            bytes = std::move(bytes)]() mutable {
                const std::size_t size = bytes.size();
                const std::string name = answers.keep(std::move(bytes));
                // One timer per kept answer fires one second after its wait runs out, for example
                // 61 s when the wait is 60 s, and drops whatever expired unfetched.
                g_timeout_add_seconds(
                    static_cast<guint>(answers.limits().wait.count()) + 1,
                    [](gpointer data) -> gboolean {
                        static_cast<Desktop*>(data)->answers.expire();
                        return G_SOURCE_REMOVE;
                    },
                    this);
                reply_with(with_bytes_address(std::move(message), name, size));
            });
        };
        const auto text = text_property(value, "message");
        // A post whose "message" is missing or not a string is answered with an error, not
        // refused.
        if (!text) return answer(R"({"err":"invalid message: not JSON"})");
        // Every post has its own reply: a message without an id to answer by
        // is refused through it.
        const Handled handled =
            handle_page_message(*host, window_label, *text,
                                {answer, std::move(answer_bytes), {}, {}, {}, std::move(listing)});
        if (handled.kind == PageMessage::Refused)
            answer(nlohmann::json{{"err", handled.error}}.dump());
        else if (handled.kind != PageMessage::Call && handled.kind != PageMessage::Answered)
            answer("null");
    }

    // ---- navigation lock -------------------------------------------------

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        auto* self = static_cast<Desktop*>(data);
        // Response decisions keep WebKit's default handling.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* nav = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
        const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
        if (!new_window && is_app_uri(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        // The ignored navigation is handed to the system opener only when `link_for_opener`
        // approves it.
        if (self->link_for_opener(nav, new_window, uri)) self->plugins->open_url(uri, Responder());
        return TRUE;
    }

    // A user's click on a link that the system's handler should open: the
    // primary button without Meta or Alt, a "_blank" target or Ctrl or
    // Shift held, and an http, https, mailto or tel address.
    bool link_for_opener(WebKitNavigationAction* nav, bool new_window, const char* uri) const {
        // For example, a left click with Ctrl on an https link returns true, while a plain left
        // click on the same link in the same view returns false, so the navigation is ignored and
        // nothing opens.
        if (webkit_navigation_action_get_navigation_type(nav) !=
            WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
            return false;
        if (!webkit_navigation_action_is_user_gesture(nav)) return false;
        if (webkit_navigation_action_get_mouse_button(nav) != 1) return false;
        const guint mods = webkit_navigation_action_get_modifiers(nav);
        if (mods & (GDK_META_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)) return false;
        const bool asked = new_window || (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK));
        return asked && uri && opener_allows(uri);
    }

    // Returning null creates no new view, so window.open gets no window.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
        return nullptr;
    }

    // alert() and confirm() as native message dialogs; the page's script
    // waits for the answer.
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
        // Prompts and the other dialog types keep WebKit's default handling.
        const auto type = webkit_script_dialog_get_dialog_type(dialog);
        if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)
            return FALSE;
        auto* self = static_cast<Desktop*>(data);
        const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
        GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(self->window), GTK_DIALOG_MODAL,
                                                confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                                confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
                                                "%s", webkit_script_dialog_get_message(dialog));
        gtk_window_set_title(GTK_WINDOW(box), self->config.main_window.title.c_str());
        // The script dialog is reffed so it outlives this handler; the page's script waits until
        // the response handler closes and unrefs it.
        webkit_script_dialog_ref(dialog);
        g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* b, gint response, gpointer d) {
                             auto* script_dialog = static_cast<WebKitScriptDialog*>(d);
                             // Only OK confirms: Cancel or closing the box sets confirmed to
                             // false.
                             if (webkit_script_dialog_get_dialog_type(script_dialog) ==
                                 WEBKIT_SCRIPT_DIALOG_CONFIRM)
                                 webkit_script_dialog_confirm_set_confirmed(
                                     script_dialog, response == GTK_RESPONSE_OK);
                             webkit_script_dialog_close(script_dialog);
                             webkit_script_dialog_unref(script_dialog);
                             gtk_widget_destroy(GTK_WIDGET(b));
                         }),
                         dialog);
        gtk_widget_show(box);
        return TRUE;
    }

    // On commit, events listened for by the old document stop, and its unfetched answers are
    // dropped.
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        // A new document starts without listeners, and nobody fetches the
        // answers the old one asked for.
        if (event == WEBKIT_LOAD_COMMITTED) {
            auto* self = static_cast<Desktop*>(data);
            self->state->events->unlisten_all(window_label);
            self->answers.clear();
        }
    }

    // ---- the embedded page -----------------------------------------------

    static void not_found(WebKitURISchemeRequest* request) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
    }

    // A file read's bytes, once, to the window's own view.
    void serve_answer(WebKitURISchemeRequest* request, std::string_view name) {
        // Requests from any other view get "not found". `take` removes the bytes, so a second
        // fetch of the same name also gets "not found".
        if (webkit_uri_scheme_request_get_web_view(request) != view) return not_found(request);
        auto bytes = answers.take(name);
        if (!bytes) return not_found(request);
        // The vector moves to the heap and the GBytes frees it, so the bytes are not copied. The
        // stream and response hold their own references, so the unrefs below leave the data alive
        // until WebKit is done with it.
        auto* held = new std::vector<std::uint8_t>(std::move(*bytes));
        GBytes* data = g_bytes_new_with_free_func(
            held->data(), held->size(),
            [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, held);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
        webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(data);
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        const char* path = webkit_uri_scheme_request_get_path(request);
        if (!is_app_uri(uri) || !path) return not_found(request);
        const std::string_view p(path);
        if (p.starts_with(answer_path))
            return static_cast<Desktop*>(data)->serve_answer(request, p.substr(answer_path.size()));
        const PageAsset* asset = find_page_asset(path);
        if (!asset) return not_found(request);
        // There is no destroy function: the stream reads the asset's bytes in place, without
        // copying or freeing them.
        GInputStream* stream = g_memory_input_stream_new_from_data(
            asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
        const std::string mime(page_mime_type(asset->path));
        webkit_uri_scheme_response_set_content_type(response, mime.c_str());
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
    }

    // Set by `run()` before `open_view`; empty means no extension, so no event socket.
    std::string extensions_dir;

    WebKitWebContext* make_context() {
        // The web view's data and cache go under the app's data folder, in webview/data and
        // webview/cache.
        const auto data = state->data_dir / "webview";
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", (data / "data").c_str(), "base-cache-directory",
            (data / "cache").c_str(), nullptr);
        WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        webkit_web_context_register_uri_scheme(ctx, "corvane", on_scheme_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
        webkit_security_manager_register_uri_scheme_as_secure(security, "corvane");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "corvane");
        // The page's input and acknowledgements come on the events' thread.
        events = std::make_unique<WindowEvents>(
            *state->events,
            WindowEvents::Options{.label = window_label,
                                  .evaluate =
                                      [this](std::string script, std::function<void()> done) {
                                          evaluate(std::move(script), std::move(done));
                                      },
                                  .socket = !extensions_dir.empty(),
                                  .input =
                                      [this](std::span<const std::uint8_t> frame) {
                                          handle_page_input(*host, window_label, frame);
                                      },
                                  .ack =
                                      [this](std::string_view name, std::uint32_t bytes) {
                                          state->events->acknowledge(window_label, name, bytes);
                                      }});
        // When `WindowEvents` has a socket, the extension directory is set and the socket's name
        // and key go to the web process's extension as an "(ss)" tuple.
        if (const EventSocket* socket = events->socket()) {
            webkit_web_context_set_web_extensions_directory(ctx, extensions_dir.c_str());
            webkit_web_context_set_web_extensions_initialization_user_data(
                ctx, g_variant_new("(ss)", socket->name().c_str(), socket->key().c_str()));
        }
        return ctx;
    }

    WebKitUserContentManager* make_content_manager(const std::string& test_script) {
        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        auto add = [ucm](const std::string& source) {
            WebKitUserScript* s = webkit_user_script_new(
                source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(ucm, s);
            webkit_user_script_unref(s);
        };
        // The bridge script is added first, so a test script runs after `__corvaneDesktop` exists.
        add(bridge_script(key, state->events->ack_step()));
        if (!test_script.empty()) add(test_script);
        // Registered with reply, so posts arrive on the
        // "script-message-with-reply-received::corvane" signal connected below.
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, handler_name,
                                                                               nullptr);
        g_signal_connect(
            ucm, (std::string("script-message-with-reply-received::") + handler_name).c_str(),
            G_CALLBACK(on_message), this);
        return ucm;
    }

    void make_window() {
        const auto& wc = config.main_window;
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), wc.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), wc.width, wc.height);
        GdkGeometry geometry{};
        geometry.min_width = wc.min_width;
        geometry.min_height = wc.min_height;
        // Only the minimum-size hint applies, so the window cannot shrink below 640 by 480 with
        // the defaults.
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }

    void open_view(const std::string& test_script) {
        WebKitWebContext* ctx = make_context();
        WebKitUserContentManager* ucm = make_content_manager(test_script);
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx,
                                            "user-content-manager", ucm, nullptr));
        // The view holds its own references to the context and content manager, so these local
        // ones can go.
        g_object_unref(ucm);
        g_object_unref(ctx);
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view, "create", G_CALLBACK(on_create), this);
        g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

        // `view` is nulled first, so pending `evaluate` scripts, close requests and present
        // requests find the window gone. The answers and the event hub's window are dropped, and
        // `gtk_main` returns into `run()`'s cleanup.
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                             auto* self = static_cast<Desktop*>(data);
                             self->view = nullptr;
                             self->answers.clear();
                             self->state->events->close_window(window_label);
                             on_window_destroyed(*self->state, window_label);
                             gtk_main_quit();
                         }),
                         this);

        // `EventHub` calls the wake callback when events for "main" are queued, and `WindowEvents`
        // then delivers them.
        state->events->open_window_as(
            window_label, [this] { events->wake(); }, EventHub::Budget::GrowsInFloods);
        webkit_web_view_load_uri(view, (std::string(app_origin) + config.main_window.url).c_str());
        gtk_widget_show_all(window);
    }
};

}  // namespace

void run(const DesktopOptions& options) {
    // Callbacks capture `d` as a raw pointer, and the process ends through `_exit`, so the object
    // is never torn down.
    auto* d = new Desktop();  // lives until the process ends
    auto built = build_app_config();
    if (!built) {
        std::fprintf(stderr, "corvane: %s\n", built.error().to_string().c_str());
        std::exit(1);
    }
    d->config = std::move(*built);
    g_set_prgname(d->config.identity.identifier.c_str());
    g_set_application_name(d->config.identity.name.c_str());

    // One window per data folder: a later launch brings this one forward
    // and ends before it reads or writes anything there.
    const auto dir = prepare_data_dir(DataDirEnv::from_process());
    if (!dir) {
        std::fprintf(stderr, "corvane: %s\n", dir.error().to_string().c_str());
        std::exit(1);
    }
    // A second launch either presents the running window and exits 0, or holds the claim for this
    // process; failures end with exit status 1.
    auto claim = claim_desktop(*dir, startup_id_from_env(), std::chrono::seconds(10));
    if (!claim) {
        std::fprintf(stderr, "corvane: %s\n", claim.error().to_string().c_str());
        std::exit(1);
    }
    if (claim->outcome == DesktopClaim::Outcome::Presented) {
        std::fprintf(stderr, "corvane: already running on %s; its window was brought forward\n",
                     dir->c_str());
        std::exit(0);
    }

    // The display is opened only after the claim, so a launch that only presents another window
    // never touches GTK.
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("error while building corvane: cannot open the display\n", stderr);
        std::exit(1);
    }
    set_program_identity(d->config);

    register_commands(d->dispatcher);
    auto state = setup_app(d->dispatcher, DataDirEnv::from_process());
    if (!state) {
        std::fprintf(stderr, "corvane: %s\n", state.error().to_string().c_str());
        std::exit(1);
    }
    d->state = *state;

    // Must be set before `open_view`, whose `make_context` reads it to decide whether to ask for
    // an event socket.
    d->extensions_dir = options.without_web_extension ? std::string() : web_extensions_dir();
    d->make_window();
    // Test mode swaps in `TestPlugins` and test commands; otherwise the plugins get the real
    // window as their parent.
    if (options.test_mode) {
        auto doubles = std::make_unique<TestPlugins>();
        register_test_commands(d->dispatcher, *d->state->events, *doubles);
        d->plugins = std::move(doubles);
    } else {
        d->plugins = std::make_unique<GtkPlugins>(GTK_WINDOW(d->window));
    }
    register_plugin_commands(d->dispatcher, *d->plugins, d->config.identity);
    if (options.add_commands) {
        // The given closure closes the window on the main thread, and does nothing once the view
        // is gone.
        options.add_commands(d->dispatcher, [d] {
            on_main_thread([d] {
                if (d->view) gtk_window_close(GTK_WINDOW(d->window));
            });
        });
    }
    // Calls arrive on the main thread: the dispatcher runs them right there.
    d->host = std::make_unique<BridgeHost>(
        BridgeHost{*d->state->events, d->dispatcher, [](std::move_only_function<void()> f) { f(); },
                   std::make_shared<PageInput>(*d->state->events, shell_input(d->state))});
    d->open_view(options.test_script);
    serve_present_requests(std::move(claim->listener), [d](const std::string& startup_id) {
        // Returning false tells the waiting launch that this window is closing.
        if (!d->view) return false;  // closing: the launch waits for the folder
        if (!startup_id.empty())
            gtk_window_set_startup_id(GTK_WINDOW(d->window), startup_id.c_str());
        gtk_window_present(GTK_WINDOW(d->window));
        return true;
    });

    // Returns after the window's destroy handler calls `gtk_main_quit`.
    gtk_main();

    shutdown_cleanup(*d->state);
    release_desktop_claim(*dir);
    // `_exit` flushes no stdio buffers and runs no static destructors, so output is flushed first.
    // The detached runtime workers and the never-freed objects are then left alone rather than
    // torn down under running threads.
    std::fflush(nullptr);
    ::_exit(0);
}

}  // namespace corvane::shell
