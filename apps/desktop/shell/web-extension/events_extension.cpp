// Loaded into the desktop window's web process: takes the window's events
// from the program over a Unix socket and hands them to the page, so that
// terminal output does not cross WebKit's IPC as scripts (a fresh shared
// mapping, copies and its unmapping per message), and sends the page's
// input the other way. See ../src/platform/README.md.
//
// Frames from the program: [kind: 1 byte][length: 4 bytes, little-endian][body].
// Kind 1: data records, or a piece of a call's stream (ipc/page_frames.h),
// read straight into a buffer the page lends (receiveData(buffer, length);
// it takes the buffer back once processed). Kind 2: a JSON array of
// messages.
//
// To the program: kind 4, a session's input frame as the page gives it to
// window.__corvaneSendInput(bytes), and kind 5, an acknowledgement of a data
// event's bytes the page has processed, as it gives it to
// window.__corvaneSendAck(name, bytes) (through WebKit's IPC each was a
// message and its reply on the program's main thread). The page's bridge
// script takes both functions for itself before any of the page's scripts
// run.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <glib-unix.h>
#include <webkit2/webkit-web-extension.h>

#include "platform/event_frames.h"

namespace {

constexpr const char* app_origin = "corvane://app/";
using namespace corvane::shell::event_frames;

struct Carrier {
    WebKitWebPage* page = nullptr;  // the window's page, once created
    // Its main frame's script context, from the frame's latest fresh window
    // object (WebKit gives a page's main frame no other way any more).
    JSCContext* main_context = nullptr;
    int fd = -1;
    unsigned char head[head_bytes] = {};
    std::size_t head_at = 0;
    // A data frame is read straight into an ArrayBuffer of the page's (JSC
    // refuses one over memory of ours in the web process); other frames
    // into `text`.
    JSCContext* ctx = nullptr;
    JSCValue* buffer = nullptr;
    std::string text;
    char* body = nullptr;
    std::uint32_t body_size = 0;
    std::uint32_t body_at = 0;
    // Input frames the socket has not taken yet, and the wait for room.
    std::string out;
    guint out_watch = 0;
};

Carrier carrier;

void release_body() {
    g_clear_object(&carrier.buffer);
    g_clear_object(&carrier.ctx);
    carrier.text.clear();
    carrier.body = nullptr;
}

void drop() {
    if (carrier.fd >= 0) close(carrier.fd);
    carrier.fd = -1;
    release_body();
    if (carrier.out_watch) g_source_remove(carrier.out_watch);
    carrier.out_watch = 0;
    carrier.out.clear();
}

// The page's context when the page is ours, else null.
JSCContext* page_context() {
    const char* uri = carrier.page ? webkit_web_page_get_uri(carrier.page) : nullptr;
    if (!uri || !g_str_has_prefix(uri, app_origin) || !carrier.main_context) return nullptr;
    return static_cast<JSCContext*>(g_object_ref(carrier.main_context));
}

// window.__corvaneDesktop's function `name`, if there is one.
JSCValue* host_function(JSCContext* ctx, const char* name) {
    JSCValue* host = jsc_context_get_value(ctx, "__corvaneDesktop");
    JSCValue* fn = nullptr;
    if (host && jsc_value_is_object(host)) {
        fn = jsc_value_object_get_property(host, name);
        if (fn && !jsc_value_is_function(fn)) g_clear_object(&fn);
    }
    if (host) g_object_unref(host);
    return fn;
}

// Where the body of a frame of `size` bytes goes.
void start_body(unsigned char kind, std::uint32_t size) {
    carrier.body_size = size;
    carrier.body_at = 0;
    if (kind != kind_json) carrier.ctx = page_context();
    JSCValue* fn = carrier.ctx ? host_function(carrier.ctx, "frameBuffer") : nullptr;
    if (fn) {
        JSCValue* n = jsc_value_new_number(carrier.ctx, size);
        JSCValue* args[] = {n};
        carrier.buffer = jsc_value_function_callv(fn, 1, args);
        g_object_unref(n);
        g_object_unref(fn);
        gsize have = 0;
        if (carrier.buffer && jsc_value_is_array_buffer(carrier.buffer))
            carrier.body =
                static_cast<char*>(jsc_value_array_buffer_get_data(carrier.buffer, &have));
        if (carrier.body && have >= size) return;
        jsc_context_clear_exception(carrier.ctx);
    }
    release_body();
    // Text, or a frame for a page not ours, which is read and dropped.
    carrier.text.resize(size);
    carrier.body = carrier.text.data();
}

// Gives the page the frame read.
void deliver(unsigned char kind) {
    if (kind != kind_json) {
        // Only into the document the buffer came from, if it is still ours.
        JSCContext* now = page_context();
        const bool same = now == carrier.ctx;
        if (now) g_object_unref(now);
        if (!same) return;
    }
    JSCContext* ctx =
        kind != kind_json ? static_cast<JSCContext*>(g_object_ref(carrier.ctx)) : page_context();
    if (!ctx) return;
    JSCValue* arg = kind != kind_json ? static_cast<JSCValue*>(g_object_ref(carrier.buffer))
                                      : jsc_value_new_from_json(ctx, carrier.text.c_str());
    JSCValue* fn = host_function(ctx, kind == kind_data ? "receiveData" : "receive");
    if (fn && arg) {
        JSCValue* length = jsc_value_new_number(ctx, carrier.body_size);
        JSCValue* args[] = {arg, length};
        JSCValue* r = jsc_value_function_callv(fn, kind == kind_data ? 2 : 1, args);
        if (r) g_object_unref(r);
        g_object_unref(length);
    }
    if (JSCException* e = jsc_context_get_exception(ctx)) {
        g_warning("corvane: an event frame failed in the page: %s", jsc_exception_get_message(e));
        jsc_context_clear_exception(ctx);
    }
    if (arg) g_object_unref(arg);
    if (fn) g_object_unref(fn);
    g_object_unref(ctx);
}

gboolean read_again(gpointer);

// How long the frames of a listing's pieces are handed to the page back to
// back before the web process's main loop gets its turn.
constexpr gint64 kPiecesSliceUs = 8000;

// Reads what the socket holds, frame by frame.
gboolean readable(gint, GIOCondition, gpointer) {
    const gint64 began = g_get_monotonic_time();
    for (;;) {
        if (carrier.head_at < head_bytes) {
            const ssize_t n =
                read(carrier.fd, carrier.head + carrier.head_at, head_bytes - carrier.head_at);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
            if (n <= 0) return drop(), G_SOURCE_REMOVE;
            carrier.head_at += static_cast<std::size_t>(n);
            if (carrier.head_at < head_bytes) continue;
            std::uint32_t size = 0;
            for (int i = 4; i >= 1; --i) size = (size << 8) | carrier.head[i];
            const unsigned char kind = carrier.head[0];
            if ((kind != kind_data && kind != kind_json) || size > max_frame)
                return drop(), G_SOURCE_REMOVE;
            start_body(kind, size);
        }
        if (carrier.body_at < carrier.body_size) {
            const ssize_t n = read(carrier.fd, carrier.body + carrier.body_at,
                                   carrier.body_size - carrier.body_at);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
            if (n <= 0) return drop(), G_SOURCE_REMOVE;
            carrier.body_at += static_cast<std::uint32_t>(n);
            if (carrier.body_at < carrier.body_size) continue;
        }
        carrier.head_at = 0;
        // A stream piece's body begins with 0, a data record's never does.
        const bool piece =
            carrier.head[0] == kind_data && carrier.body_size > 0 && carrier.body[0] == 0;
        if (carrier.buffer || carrier.head[0] == kind_json) deliver(carrier.head[0]);
        release_body();
        // A listing's many pieces leave the page's thread to its other
        // work (timers, drawing) every few milliseconds: the socket is read
        // again once the main loop is idle, not as soon as it is readable
        // (a million names' pieces read back to back held the page's timers
        // and drawing for a quarter second; one piece a turn waited a frame
        // for each).
        if (piece && g_get_monotonic_time() - began >= kPiecesSliceUs) {
            g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, read_again, nullptr, nullptr);
            return G_SOURCE_REMOVE;
        }
    }
}

gboolean read_again(gpointer) {
    if (carrier.fd >= 0)
        g_unix_fd_add(carrier.fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                      readable, nullptr);
    return G_SOURCE_REMOVE;
}

// Writes what input waits, as far as the socket takes it; the rest waits
// for room.
gboolean write_out(gint = 0, GIOCondition = G_IO_OUT, gpointer = nullptr) {
    while (!carrier.out.empty()) {
        const ssize_t n = send(carrier.fd, carrier.out.data(), carrier.out.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (!carrier.out_watch)
                carrier.out_watch = g_unix_fd_add(carrier.fd, G_IO_OUT, write_out, nullptr);
            return G_SOURCE_CONTINUE;
        }
        if (n <= 0) {
            carrier.out_watch = 0;
            drop();
            return G_SOURCE_REMOVE;
        }
        carrier.out.erase(0, static_cast<std::size_t>(n));
    }
    carrier.out_watch = 0;
    return G_SOURCE_REMOVE;
}

// The window's page may send to the program now: there is a socket, the
// page is ours, and what waits for the socket is below its bound.
bool may_send() {
    JSCContext* ours = page_context();
    if (ours) g_object_unref(ours);
    return ours && carrier.fd >= 0 && carrier.out.size() <= 2 * max_input_frame;
}

void append_u32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xff);
}

// Queues the frame [kind][size][body] and writes what the socket takes.
void send_frame(char kind, std::string_view body) {
    carrier.out += kind;
    append_u32(carrier.out, static_cast<std::uint32_t>(body.size()));
    carrier.out += body;
    if (!carrier.out_watch) write_out();
}

// window.__corvaneSendInput(bytes): one input frame of the window's page to
// the program; false when it may not send or the frame is none. The page
// sends no more than its budget ahead of what the program has taken, so
// what waits here stays bounded.
gboolean send_input(JSCValue* frame, gpointer) {
    if (!may_send() || !jsc_value_is_typed_array(frame) ||
        jsc_value_typed_array_get_type(frame) != JSC_TYPED_ARRAY_UINT8)
        return FALSE;
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(jsc_value_typed_array_get_data(frame, &size));
    if (!bytes || size == 0 || size > max_input_frame) return FALSE;
    send_frame(kind_input, {bytes, size});
    return TRUE;
}

// window.__corvaneSendAck(name, bytes): the page has processed `bytes` more
// bytes of the data event `name`; false when it may not send or either is
// out of bounds, and the page posts the acknowledgement instead.
gboolean send_ack(JSCValue* name, JSCValue* bytes, gpointer) {
    if (!may_send() || !jsc_value_is_string(name) || !jsc_value_is_number(bytes)) return FALSE;
    const double count = jsc_value_to_double(bytes);
    if (!(count >= 0 && count <= 0xffffffffu) || count != static_cast<std::uint32_t>(count))
        return FALSE;
    gchar* text = jsc_value_to_string(name);
    const std::string_view n = text ? text : "";
    const bool fits = !n.empty() && n.size() + min_ack_frame - 1 <= max_ack_frame;
    if (fits) {
        std::string body(1, static_cast<char>(n.size()));
        body += n;
        append_u32(body, static_cast<std::uint32_t>(count));
        send_frame(kind_ack, body);
    }
    g_free(text);
    return fits;
}

// Each new document of the window's page: its main frame's script context
// (WebKit gives a page's main frame no other way), and the functions that
// send its input and acknowledgements, given before the page's own scripts
// run.
void new_document(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (page != carrier.page || !webkit_frame_is_main_frame(frame)) return;
    g_clear_object(&carrier.main_context);
    carrier.main_context = webkit_frame_get_js_context(frame);
    JSCValue* fn =
        jsc_value_new_function(carrier.main_context, "__corvaneSendInput", G_CALLBACK(send_input),
                               nullptr, nullptr, G_TYPE_BOOLEAN, 1, JSC_TYPE_VALUE);
    jsc_context_set_value(carrier.main_context, "__corvaneSendInput", fn);
    g_object_unref(fn);
    fn =
        jsc_value_new_function(carrier.main_context, "__corvaneSendAck", G_CALLBACK(send_ack),
                               nullptr, nullptr, G_TYPE_BOOLEAN, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    jsc_context_set_value(carrier.main_context, "__corvaneSendAck", fn);
    g_object_unref(fn);
}

// Connects to the program's socket and sends the window's key first. On any
// failure the window keeps sending events as scripts.
void connect_to(const std::string& socket_name, const std::string& key) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socket_name.empty() || socket_name.size() >= sizeof(addr.sun_path)) return;
    // An abstract name: the first byte of the path stays 0.
    std::memcpy(addr.sun_path + 1, socket_name.data(), socket_name.size());
    const auto len =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + socket_name.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 ||
        write(fd, key.data(), key.size()) != static_cast<ssize_t>(key.size())) {
        close(fd);
        return;
    }
    const int big = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    g_unix_set_fd_nonblocking(fd, TRUE, nullptr);
    carrier.fd = fd;
    g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), readable, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
    const char* socket_name = nullptr;
    const char* key = nullptr;
    if (!data || !g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE("(ss)"))) return;
    g_variant_get(const_cast<GVariant*>(data), "(&s&s)", &socket_name, &key);
    g_signal_connect(extension, "page-created",
                     G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                         if (!carrier.page) carrier.page = page;
                     }),
                     nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(new_document), nullptr);
    connect_to(socket_name, key);
}
