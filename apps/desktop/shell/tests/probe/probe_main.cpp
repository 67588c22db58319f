// The desktop application with a test script in its page, for the tests
// under Xvfb. The script drives the page through the real bridge and
// reports what it sees on standard output ("probe: ..." lines) through the
// command test_report; test_close_window closes the window as its close
// button does; test_window_identity reads the window's icon and class back
// from the X server; test_hide_window and test_window_shown hide the window
// and tell whether it is shown; test_file_size gives a file's size (-1 when
// there is none) without a listing, whose pieces the page alone takes in
// this window. The scripts' paths come from CORVANE_PROBE_SCRIPT. The
// plugins are the test doubles unless CORVANE_PROBE_PLUGINS is "native";
// events go as scripts alone when CORVANE_PROBE_EVENTS is "scripts".

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

#include "ipc/dispatcher.h"
#include "platform/desktop.h"

using namespace corvane::shell;

namespace {

// A property of `window` as the X server holds it. Items of format 32 come
// as longs, as Xlib gives them.
struct XProperty {
    std::string type;
    std::string bytes;
};

XProperty read_property(GdkWindow* window, const char* name) {
    GdkAtom type = GDK_NONE;
    gint format = 0;
    gint length = 0;
    guchar* data = nullptr;
    XProperty p;
    if (gdk_property_get(window, gdk_atom_intern(name, FALSE), GDK_NONE, 0, G_MAXLONG, FALSE, &type,
                         &format, &length, &data)) {
        gchar* type_name = gdk_atom_name(type);
        p.type = type_name;
        g_free(type_name);
        p.bytes.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
        g_free(data);
    }
    return p;
}

// "icon WxH (N images) class NAME/CLASS" for the program's visible window.
std::string window_identity() {
    GList* windows = gtk_window_list_toplevels();
    GdkWindow* window = nullptr;
    for (GList* w = windows; w && !window; w = w->next)
        if (gtk_widget_get_visible(GTK_WIDGET(w->data)))
            window = gtk_widget_get_window(GTK_WIDGET(w->data));
    g_list_free(windows);
    if (!window) return "no window";

    std::string text = "icon ";
    const auto icon = read_property(window, "_NET_WM_ICON");
    std::vector<long> items(icon.bytes.size() / sizeof(long));
    std::memcpy(items.data(), icon.bytes.data(), items.size() * sizeof(long));
    // Images one after another: width, height, then width x height pixels.
    int images = 0;
    for (std::size_t i = 0; i + 2 <= items.size();) {
        if (images++ == 0) text += std::to_string(items[i]) + "x" + std::to_string(items[i + 1]);
        i += 2 + static_cast<std::size_t>(items[i] * items[i + 1]);
        if (i > items.size()) return text + " truncated";
    }
    text += " (" + std::to_string(images) + " image" + (images == 1 ? "" : "s") + ") " + icon.type;

    // WM_CLASS: the instance name and the class name, each ending in NUL.
    auto wm_class = read_property(window, "WM_CLASS").bytes;
    if (wm_class.ends_with('\0')) wm_class.pop_back();
    std::replace(wm_class.begin(), wm_class.end(), '\0', '/');
    return text + " class " + wm_class;
}

// The program's top-level windows that `keep` selects.
template <class Keep>
std::vector<GtkWidget*> windows_where(Keep keep) {
    std::vector<GtkWidget*> out;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
        if (keep(GTK_WIDGET(w->data))) out.push_back(GTK_WIDGET(w->data));
    g_list_free(windows);
    return out;
}

}  // namespace

int main() {
    DesktopOptions options;
    const char* plugins = std::getenv("CORVANE_PROBE_PLUGINS");
    options.test_mode = !(plugins && std::string_view(plugins) == "native");
    const char* events = std::getenv("CORVANE_PROBE_EVENTS");
    options.without_web_extension = events && std::string_view(events) == "scripts";
    // A ':'-separated list of script files, injected in that order.
    if (const char* paths = std::getenv("CORVANE_PROBE_SCRIPT")) {
        std::stringstream list(paths);
        std::stringstream text;
        for (std::string path; std::getline(list, path, ':');) {
            std::ifstream in(path);
            text << in.rdbuf() << '\n';
        }
        options.test_script = text.str();
    }
    options.add_commands = [](Dispatcher& d, std::function<void()> close_window) {
        d.add({"test_report", CommandMode::Synchronous, TakesState::No, [](Call& c) {
                   auto args = c.read(arg::Text{"text"});
                   if (!args) return;
                   std::printf("probe: %s\n", std::get<0>(*args).c_str());
                   std::fflush(stdout);
                   c.ok_null();
               }});
        d.add({"test_file_size", CommandMode::Synchronous, TakesState::No, [](Call& c) {
                   auto args = c.read(arg::Text{"path"});
                   if (!args) return;
                   std::error_code ec;
                   const auto size = std::filesystem::file_size(std::get<0>(*args), ec);
                   c.ok(ec ? -1 : static_cast<std::int64_t>(size));
               }});
        d.add({"test_window_identity", CommandMode::Synchronous, TakesState::No,
               [](Call& c) { c.ok(window_identity()); }});
        // Hides the window, so a later launch can be seen to bring it back.
        d.add({"test_hide_window", CommandMode::Synchronous, TakesState::No, [](Call& c) {
                   for (GtkWidget* w : windows_where(gtk_widget_get_visible)) gtk_widget_hide(w);
                   c.ok_null();
               }});
        d.add({"test_window_shown", CommandMode::Synchronous, TakesState::No,
               [](Call& c) { c.ok(!windows_where(gtk_widget_get_visible).empty()); }});
        d.add({"test_close_window", CommandMode::Synchronous, TakesState::No,
               [close_window](Call& c) {
                   close_window();
                   c.ok_null();
               }});
    };
    run(options);
}
