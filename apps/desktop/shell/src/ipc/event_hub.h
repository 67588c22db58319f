#pragma once

// The one place every event and every answer to a page goes through.
//
// Each window (a desktop view or one browser WebSocket) has a label, a set
// of event names it listens to, and an outgoing queue. An emission is put,
// as one shared message, on the queue of every window that listens to its
// name, under one lock, so all windows see events in emission order. The
// transport drains its window's queue in batches (`next_batch`) and is woken
// by its waker when messages arrive while it is idle.
//
// Three facilities serve event sources that produce a stream (terminal
// output):
// - first listener: `has_listener` / `when_listened`, so a source can hold
//   its events until a page listens to them;
// - backpressure: a window's queue is bounded in bytes (queued plus the
//   batch in flight). The bound is soft: nothing is ever dropped, but once a
//   listening window is over it, `publish` reports no room and the source
//   should pause until `when_room` calls back;
// - flow control of data events (`publish_data`): their bytes stay counted
//   per window and event name until the page acknowledges them as
//   processed (`acknowledge`); a window whose count has reached the budget
//   holds the name back like a full queue. A window that never acknowledges
//   is bounded the same way; closing it, or forgetting its listeners
//   (a reload), releases what it held;
// - budgets by name, for a window opened so (the desktop view, where each
//   delivery has a high fixed cost): its budget for a name is the one set
//   for it (`set_data_budget`), which the terminal's flood policy
//   (app/flood_budget.h) grows while output floods and nobody types.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/events.h"

namespace corvane::shell {

// One message for a page: a JSON message (an answer, the window label, an
// event), a data event kept as its name and bytes, or a piece of a file
// read's bytes kept as its stream's number and the bytes; each transport
// frames the bytes compactly instead of writing a JSON number array.
struct OutgoingMessage {
    std::string json;
    std::string data_name;           // not empty for a data event
    std::vector<std::uint8_t> data;  // a data event's bytes, or a piece of a read's bytes
    bool stream_piece = false;       // `data` is a piece of stream `stream`
    std::uint32_t stream = 0;

    bool is_data() const { return !data_name.empty(); }
    // What the message weighs in a window's queue.
    std::size_t size() const {
        return is_data() ? data_name.size() + data.size() : json.size() + data.size();
    }
};

class EventHub : public EventSink {
  public:
    struct Limits {
        std::size_t queue_bytes = 8u << 20;  // per window: queued + in flight
        // At most this much per batch (at least one message). Small beside
        // the budget, so the page acknowledges part of it while the rest is
        // on its way and a flood flows without pauses.
        std::size_t batch_bytes = 32u << 10;
        // Per window and data event: bytes sent and not yet acknowledged.
        // Everything in it is ahead of a typed key's echo (measured in
        // commands/README.md, terminal sessions).
        std::size_t data_budget = 256u << 10;
    };
    using Message = std::shared_ptr<const OutgoingMessage>;
    using Waker = std::function<void()>;
    using WaiterId = std::uint64_t;

    EventHub() : EventHub(Limits{}) {}
    explicit EventHub(Limits limits) : limits_(limits) {}
    const Limits& limits() const { return limits_; }

    // Windows. The label is "main" when no open window holds it, otherwise
    // a fresh "window-N" never used before in this process.
    std::string open_window(Waker waker);
    // Opens a window under a fixed label; false when the label is taken.
    enum class Budget { Fixed, GrowsInFloods };
    bool open_window_as(std::string label, Waker waker, Budget budget = Budget::Fixed);
    // Drops the window's queue and listeners.
    void close_window(std::string_view label);
    bool window_open(std::string_view label) const;

    void listen(std::string_view label, std::string_view name);
    void unlisten(std::string_view label, std::string_view name);
    // A page reload forgets the old page's listeners.
    void unlisten_all(std::string_view label);

    // Event names are non-empty and made of letters, digits, '-', '/', ':'
    // and '_'.
    static bool valid_event_name(std::string_view name);

    struct Published {
        bool valid = true;      // false: the name is not a valid event name
        bool listened = false;  // some window listens to it
        bool room = true;       // every listening window is within its bound
    };
    // Wakers of idle windows, for a source that emits a series of messages
    // at once: given to the emissions, they collect the wakers instead of
    // running them, and the source runs them after the last. A transport
    // woken at the first message would send the series a frame each.
    using Wakes = std::vector<Waker>;
    static void run_wakes(Wakes& wakes);
    // Emits `payload_json` (JSON text) under `name` to every listening window.
    Published publish(std::string_view name, std::string_view payload_json);
    // The same for a message built already (as `event_message(name, ...)`
    // gives it); it is shared by the windows, not copied.
    Published publish_message(std::string_view name, std::string message, Wakes* later = nullptr);
    // A data event: its bytes are moved into the one message every
    // listening window shares, and count against each window's budget for
    // `name` until acknowledged. Its name is at most 255 bytes long.
    Published publish_data(std::string_view name, std::vector<std::uint8_t> bytes,
                           Wakes* later = nullptr);
    // The page of window `label` has processed `bytes` more bytes of the
    // data event `name`. More than is outstanding counts as all of it.
    void acknowledge(std::string_view label, std::string_view name, std::size_t bytes);
    // The budget of `name` in the windows whose budgets grow;
    // `data_budget` sets it back. It wakes no waiter: the one source that
    // grows it is awake when it does.
    void set_data_budget(std::string_view name, std::size_t bytes);
    // What a page may leave unacknowledged per data event once processed,
    // to acknowledge in fewer messages: half the smallest budget, so a
    // source held at its budget has always a step processed at the page.
    std::size_t ack_step() const { return limits_.data_budget / 2; }
    // The budget `name` has now, and the largest any name has.
    std::size_t data_budget(std::string_view name) const;
    std::size_t largest_data_budget() const;

    // EventSink: false only for an invalid name.
    bool emit(std::string_view name, std::string payload_json) override;

    // Puts one message (an answer) on one window's queue, in order with its
    // events. False when the window is not open.
    bool send_to(std::string_view label, std::string message);
    // The same for a piece of a file read's bytes (OutgoingMessage).
    bool send_stream_piece_to(std::string_view label, std::uint32_t stream,
                              std::vector<std::uint8_t> bytes);

    // Transport side: the batch taken before has been delivered; gives the
    // next one. An empty batch means the queue is empty and the transport
    // goes idle: the waker runs on the next message.
    struct Batch {
        std::vector<Message> messages;
        std::size_t bytes = 0;
        bool empty() const { return messages.empty(); }
    };
    Batch next_batch(std::string_view label) { return next_batch(label, limits_.batch_bytes); }
    // The same with another bound on the batch's bytes (still at least one
    // message), for a transport whose every delivery has a high fixed cost.
    Batch next_batch(std::string_view label, std::size_t max_bytes);

    // First listener.
    bool has_listener(std::string_view name) const;
    // Calls `cb` once when some window listens to `name`: at once (before
    // returning, giving 0) when one already does.
    WaiterId when_listened(std::string name, std::function<void()> cb);

    // Backpressure.
    bool has_room(std::string_view name) const;
    // Calls `cb` once when every window listening to `name` is within its
    // bound and its budget for `name` again (at once, giving 0, when it
    // already is).
    WaiterId when_room(std::string name, std::function<void()> cb);

    // Forgets a waiter that has not fired yet.
    void cancel(WaiterId id);

  private:
    struct Window {
        std::set<std::string, std::less<>> listening;
        // Data bytes sent and not yet acknowledged, by event name.
        std::map<std::string, std::size_t, std::less<>> unacked;
        std::deque<Message> pending;
        std::size_t pending_bytes = 0;
        std::size_t inflight_bytes = 0;
        bool draining = false;  // the transport is working; no wake needed
        bool budget_grows = false;
        Waker waker;
    };
    struct Waiter {
        WaiterId id;
        std::string name;
        std::function<void()> cb;
    };
    using Callbacks = std::vector<std::function<void()>>;

    bool full(const Window& w) const {
        return w.pending_bytes + w.inflight_bytes >= limits_.queue_bytes;
    }
    bool over_budget(const Window& w, std::string_view name) const {
        auto it = w.unacked.find(name);
        return it != w.unacked.end() &&
               it->second >= (w.budget_grows ? budget_locked(name) : limits_.data_budget);
    }
    std::size_t budget_locked(std::string_view name) const {
        auto it = budgets_.find(name);
        return it == budgets_.end() ? limits_.data_budget : it->second;
    }
    Published publish_shared(std::string_view name, const Message& message, Wakes* later);
    bool send_shared_to(std::string_view label, const Message& message);
    bool listened_locked(std::string_view name) const;
    bool room_locked(std::string_view name) const;
    // Queues a message; gives the waker to call when the window was idle.
    Waker push_locked(Window& w, const Message& m);
    void collect_room_waiters_locked(Callbacks& out);
    // Calls `cb` at once when `ready(name)` holds, else queues it on `list`.
    WaiterId wait_for(std::vector<Waiter>& list, std::string name, std::function<void()> cb,
                      bool (EventHub::*ready)(std::string_view) const);
    static void run(Callbacks& cbs);

    Limits limits_;
    mutable std::mutex mu_;
    std::map<std::string, Window, std::less<>> windows_;
    std::uint64_t next_window_number_ = 2;
    WaiterId next_waiter_ = 1;
    std::vector<Waiter> listen_waiters_;
    std::vector<Waiter> room_waiters_;
    // Budgets other than `data_budget`, by event name.
    std::map<std::string, std::size_t, std::less<>> budgets_;
};

// The page protocol's event message: {"event":NAME,"payload":PAYLOAD}.
std::string event_message(std::string_view name, std::string_view payload_json);

}  // namespace corvane::shell
