/*
 * Implements the plugins on GTK and GIO. File dialogs are native choosers shown modally over the
 * parent and answered from their response signal. Clipboard text is read asynchronously and
 * written at once. URLs and paths are opened with the default application for their URI. Each
 * asynchronous call puts its Responder on the heap, and the callback takes it back and frees it
 * after answering.
 */
#include "platform/gtk_plugins.h"

#include <filesystem>
#include <memory>

namespace corvane::shell {

namespace {

// Lets unique_ptr free with a GLib function and skips null; GCharPtr uses void so that g_free's
// signature fits.
template <class T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const {
        if (p) F(p);
    }
};
using GCharPtr = std::unique_ptr<gchar, Deleter<void, g_free>>;
using GErrorPtr = std::unique_ptr<GError, Deleter<GError, g_error_free>>;

struct DialogCall {
    Responder answer;
    bool multiple = false;
};

// A single choice gives a path string, or null when nothing is chosen. Multiple choices give an
// array of paths, after which the list and its strings are freed.
Json chosen_files(GtkFileChooser* chooser, bool multiple) {
    if (!multiple) {
        GCharPtr path(gtk_file_chooser_get_filename(chooser));
        return path ? Json(path.get()) : Json();
    }
    Json list = Json::array();
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* f = files; f; f = f->next) list.push_back(static_cast<const char*>(f->data));
    g_slist_free_full(files, g_free);
    return list;
}

// Any response other than accept, such as cancelling, answers null. The unref releases the
// reference from gtk_file_chooser_native_new.
void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
    if (response == GTK_RESPONSE_ACCEPT)
        call->answer.ok(chosen_files(GTK_FILE_CHOOSER(dialog), call->multiple));
    else
        call->answer.ok(Json());
    g_object_unref(dialog);
}

// An existing directory becomes the current folder. For a save, "/home/u/a.txt" gives the folder
// "/home/u" and the name "a.txt". For an open, only an absolute path preselects a file. Errors in
// `ec` count as "not a directory".
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool save) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    const fs::path p(path);
    if (save) {
        if (p.has_parent_path())
            gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    } else if (p.is_absolute()) {
        gtk_file_chooser_set_filename(chooser, path.c_str());
    }
}

void respond_launch(const char* uri, Responder& answer) {
    GError* raw = nullptr;
    // Success answers null; on failure, GLib's message is given, or a fixed text if no error was
    // set.
    if (g_app_info_launch_default_for_uri(uri, nullptr, &raw)) return answer.ok(Json());
    GErrorPtr err(raw);
    answer.error(err ? err->message : "cannot open");
}

}  // namespace

void GtkPlugins::run_dialog(const DialogOptions& o, bool save, Responder answer) {
    // Saving takes precedence over `directory`, and `multiple` is ignored for a save.
    const GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(o.title ? o.title->c_str() : nullptr,
                                                               parent_, action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    const bool multiple = !save && o.multiple;
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (o.default_path && !o.default_path->empty())
        apply_default_path(chooser, *o.default_path, save);
    for (const auto& f : o.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions)
            gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    // Freed by on_dialog_response once the dialog answers.
    auto* call = new DialogCall{std::move(answer), multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), call);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkPlugins::open_dialog(DialogOptions options, Responder answer) {
    run_dialog(options, false, std::move(answer));
}

void GtkPlugins::save_dialog(DialogOptions options, Responder answer) {
    run_dialog(options, true, std::move(answer));
}

void GtkPlugins::read_clipboard(Responder answer) {
    auto* call = new Responder(std::move(answer));
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<Responder> r(static_cast<Responder*>(data));
            // Missing clipboard text is answered as an empty string, not null.
            r->ok(Json(text ? text : ""));
        },
        call);
}

void GtkPlugins::write_clipboard(std::string text, Responder answer) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    // Asks a clipboard manager to keep the text after the window is gone; the answer comes at
    // once.
    gtk_clipboard_store(clipboard);
    answer.ok(Json());
}

void GtkPlugins::open_url(std::string url, Responder answer) {
    respond_launch(url.c_str(), answer);
}

void GtkPlugins::open_path(std::string path, Responder answer) {
    // GIO builds the file URI, escaping the path as needed.
    GFile* file = g_file_new_for_path(path.c_str());
    GCharPtr uri(g_file_get_uri(file));
    g_object_unref(file);
    respond_launch(uri.get(), answer);
}

}  // namespace corvane::shell
