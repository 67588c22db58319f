#include "platform/window_events.h"

#include <functional>
#include <utility>
#include <vector>

#include <glib.h>

#include "ipc/page_frames.h"

namespace corvane::shell {

namespace {

// The script that hands `batch` to the page: data events and stream pieces
// in their base64 form (ipc/page_frames.h), the rest as they are.
std::string receive_script(const EventHub::Batch& batch) {
    std::string script = "window.__corvaneDesktop.receive([";
    script.reserve(script.size() + batch.bytes / 3 * 4 + batch.messages.size() * 48 + 4);
    for (std::size_t i = 0; i < batch.messages.size(); ++i) {
        if (i) script += ',';
        const auto& m = *batch.messages[i];
        if (m.is_data())
            append_data_message_base64(script, m);
        else if (m.stream_piece)
            append_stream_piece_base64(script, m);
        else
            script += m.json;
    }
    script += "]);";
    return script;
}

}  // namespace

struct WindowEvents::Impl {
    EventHub& hub;
    Options options;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::unique_ptr<EventSocket> socket;

    // The carrier's thread's alone.
    std::vector<EventHub::Message> unsent;  // go before the queue, as scripts or not
    bool busy = false;                      // a batch is on its way
    bool in_send = false;

    Impl(EventHub& h, Options o) : hub(h), options(std::move(o)) {
        if (!options.socket) return;
        socket = std::make_unique<EventSocket>(std::chrono::seconds(5), context);
        if (!socket->ok()) {
            socket.reset();
            return;
        }
        socket->on_input(std::move(options.input));
        socket->on_ack(std::move(options.ack));
    }

    ~Impl() {
        socket.reset();
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // Runs `f` on the carrier's thread, never before this returns.
    void post(std::move_only_function<void()> f) {
        using Fn = std::move_only_function<void()>;
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                (*static_cast<Fn*>(data))();
                return G_SOURCE_REMOVE;
            },
            new Fn(std::move(f)), [](gpointer data) { delete static_cast<Fn*>(data); });
        g_source_attach(source, context);
        g_source_unref(source);
    }

    void pump() {
        while (!busy) {
            // Batches as large as the budget: each script crosses to the web
            // process as one message, whose fixed cost made 32 KiB batches
            // take twice the CPU of batches of the budget.
            EventHub::Batch batch;
            if (!unsent.empty())
                batch.messages = std::exchange(unsent, {});
            else
                batch = hub.next_batch(options.label, hub.largest_data_budget());
            if (batch.empty()) return;
            if (!socket || !socket->connected()) return run_script(batch);
            // One batch at a time, so a batch that falls back to scripts
            // never overtakes one still on the socket.
            busy = in_send = true;
            socket->send(std::move(batch), [this](std::vector<EventHub::Message> left) {
                busy = false;
                unsent = std::move(left);
                if (!in_send) pump();
            });
            in_send = false;
        }
    }

    void run_script(const EventHub::Batch& batch) {
        busy = true;
        options.evaluate(receive_script(batch), [this] {
            post([this] {
                busy = false;
                pump();
            });
        });
    }
};

WindowEvents::WindowEvents(EventHub& hub, Options options)
    : impl_(std::make_unique<Impl>(hub, std::move(options))) {
    thread_ = std::thread([s = impl_.get()] {
        g_main_context_push_thread_default(s->context);
        g_main_loop_run(s->loop);
        g_main_context_pop_thread_default(s->context);
    });
}

WindowEvents::~WindowEvents() {
    // Through the context: a quit before the loop runs would be lost.
    impl_->post([s = impl_.get()] { g_main_loop_quit(s->loop); });
    thread_.join();
}

const EventSocket* WindowEvents::socket() const {
    return impl_->socket.get();
}

void WindowEvents::wake() {
    impl_->post([s = impl_.get()] { s->pump(); });
}

}  // namespace corvane::shell
