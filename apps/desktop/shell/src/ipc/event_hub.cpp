/*
 * Routes events and answers to windows, each with a listened-name set, per-name unacknowledged
 * data counts and a queue of shared messages. Every change happens under mu_. A push wakes a
 * window only when it turns from idle to draining, and next_batch sets it back to idle once it
 * returns an empty batch. Listen waiters are released in listen when a name gets its first
 * listener. Room waiters are rechecked whenever queued, in-flight or unacknowledged bytes fall or
 * a listener goes away. Callbacks and wakers are gathered under the lock and run after it is
 * released, so they may call back into the hub without deadlocking on mu_.
 */
#include "ipc/event_hub.h"

#include <algorithm>

namespace corvane::shell {

// The fixed text is 23 characters; the payload is pasted in as given and must already be valid
// JSON text.
std::string event_message(std::string_view name, std::string_view payload_json) {
    // Valid names need no escaping.
    std::string m;
    m.reserve(name.size() + payload_json.size() + 24);
    m += R"({"event":")";
    m += name;
    m += R"(","payload":)";
    m += payload_json;
    m += '}';
    return m;
}

// The allowed characters are all plain ASCII needing no JSON escape, which is what lets
// event_message insert the name unquoted-checked.
bool EventHub::valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
}

// Empty function objects are skipped, and the list is cleared so a reused vector never fires
// twice.
void EventHub::run(Callbacks& cbs) {
    for (auto& cb : cbs)
        if (cb) cb();
    cbs.clear();
}

// The counter only grows from 2, so the first extra window is "window-2" and labels are not reused
// even after windows close.
std::string EventHub::open_window(Waker waker) {
    std::lock_guard lock(mu_);
    std::string label = "main";
    if (windows_.contains(label)) label = "window-" + std::to_string(next_window_number_++);
    windows_[label].waker = std::move(waker);
    return label;
}

// When the label is taken, try_emplace leaves the existing window, its waker and its budget mode
// untouched.
bool EventHub::open_window_as(std::string label, Waker waker, Budget budget) {
    std::lock_guard lock(mu_);
    auto [it, inserted] = windows_.try_emplace(std::move(label));
    if (inserted) {
        it->second.waker = std::move(waker);
        it->second.budget_grows = budget == Budget::GrowsInFloods;
    }
    return inserted;
}

void EventHub::close_window(std::string_view label) {
    Callbacks fire;
    {
        std::lock_guard lock(mu_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        windows_.erase(it);
        // Removing a full or over-budget listener can free the way for waiting sources, so room
        // waiters are rechecked here.
        collect_room_waiters_locked(fire);
    }
    run(fire);
}

bool EventHub::window_open(std::string_view label) const {
    std::lock_guard lock(mu_);
    return windows_.find(label) != windows_.end();
}

void EventHub::listen(std::string_view label, std::string_view name) {
    Callbacks fire;
    {
        std::lock_guard lock(mu_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        // Computed before emplace: only the first window across the hub to listen to a name
        // releases its listen waiters, and a repeated listen adds nothing.
        const bool first = !listened_locked(name);
        it->second.listening.emplace(name);
        if (first) {
            std::erase_if(listen_waiters_, [&](Waiter& w) {
                if (w.name != name) return false;
                fire.push_back(std::move(w.cb));
                return true;
            });
        }
        // A window that is over its bound now holds back this name too.
    }
    run(fire);
}

void EventHub::unlisten(std::string_view label, std::string_view name) {
    Callbacks fire;
    {
        std::lock_guard lock(mu_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        Window& w = it->second;
        // Dropping the unacked count releases the bytes this window held back for the name, hence
        // the room recheck below.
        if (auto l = w.listening.find(name); l != w.listening.end()) w.listening.erase(l);
        if (auto u = w.unacked.find(name); u != w.unacked.end()) w.unacked.erase(u);
        collect_room_waiters_locked(fire);
    }
    run(fire);
}

void EventHub::unlisten_all(std::string_view label) {
    Callbacks fire;
    {
        std::lock_guard lock(mu_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        it->second.listening.clear();
        it->second.unacked.clear();
        collect_room_waiters_locked(fire);
    }
    run(fire);
}

// Queue weight counts the whole message, but the unacked count adds only the data bytes, never the
// name. The waker is returned only on the idle-to-draining transition, so a burst of pushes wakes
// the transport once.
EventHub::Waker EventHub::push_locked(Window& w, const Message& m) {
    w.pending.push_back(m);
    w.pending_bytes += m->size();
    if (m->is_data()) {
        // The name is listened to here, so its count exists or starts now.
        auto it = w.unacked.find(m->data_name);
        if (it == w.unacked.end()) it = w.unacked.emplace(m->data_name, 0).first;
        it->second += m->data.size();
    }
    if (w.draining) return {};
    w.draining = true;
    return w.waker;
}

EventHub::Published EventHub::publish(std::string_view name, std::string_view payload_json) {
    // publish_message repeats the name check; both entry points validate because publish_message
    // is public too.
    if (!valid_event_name(name)) return {.valid = false};
    return publish_message(name, event_message(name, payload_json));
}

void EventHub::run_wakes(Wakes& wakes) {
    run(wakes);
}

EventHub::Published EventHub::publish_message(std::string_view name, std::string message,
                                              Wakes* later) {
    if (!valid_event_name(name)) return {.valid = false};
    return publish_shared(
        name, std::make_shared<const OutgoingMessage>(OutgoingMessage{std::move(message)}), later);
}

// Example: a 256-byte name or more than 4294967295 bytes is refused before anything is queued.
EventHub::Published EventHub::publish_data(std::string_view name, std::vector<std::uint8_t> bytes,
                                           Wakes* later) {
    // A frame gives a data event's name one byte of length and its bytes four.
    if (!valid_event_name(name) || name.size() > 255 || bytes.size() > 0xffffffffu)
        return {.valid = false};
    return publish_shared(name,
                          std::make_shared<const OutgoingMessage>(
                              OutgoingMessage{{}, std::string(name), std::move(bytes)}),
                          later);
}

EventHub::Published EventHub::publish_shared(std::string_view name, const Message& message,
                                             Wakes* later) {
    Published out;
    Callbacks wake;
    // With later given, wakers go to the caller's list and the local wake list stays empty, so the
    // run below does nothing.
    Callbacks& wakes = later ? *later : wake;
    {
        std::lock_guard lock(mu_);
        for (auto& [label, w] : windows_) {
            if (w.listening.find(name) == w.listening.end()) continue;
            out.listened = true;
            if (auto waker = push_locked(w, message)) wakes.push_back(std::move(waker));
            // Checked after the push, so the message just queued counts toward the bound; room
            // turns false if any listening window is over it.
            if (full(w) || over_budget(w, name)) out.room = false;
        }
    }
    run(wake);
    return out;
}

void EventHub::acknowledge(std::string_view label, std::string_view name, std::size_t bytes) {
    Callbacks fire;
    {
        std::lock_guard lock(mu_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        auto u = it->second.unacked.find(name);
        if (u == it->second.unacked.end()) return;
        // Clamped at zero: 1000 outstanding and 1500 acknowledged leaves 0 rather than wrapping
        // around.
        u->second -= std::min(bytes, u->second);
        collect_room_waiters_locked(fire);
    }
    run(fire);
}

void EventHub::set_data_budget(std::string_view name, std::size_t bytes) {
    std::lock_guard lock(mu_);
    auto it = budgets_.find(name);
    // Setting the default removes the override, so budgets_ holds only names whose budget differs;
    // only windows opened with GrowsInFloods consult it.
    if (bytes == limits_.data_budget) {
        if (it != budgets_.end()) budgets_.erase(it);
    } else if (it != budgets_.end()) {
        it->second = bytes;
    } else {
        budgets_.emplace(std::string(name), bytes);
    }
}

std::size_t EventHub::data_budget(std::string_view name) const {
    std::lock_guard lock(mu_);
    return budget_locked(name);
}

std::size_t EventHub::largest_data_budget() const {
    std::lock_guard lock(mu_);
    // Starts from the default so the result is never below it, even when overrides are smaller.
    std::size_t largest = limits_.data_budget;
    for (const auto& [name, budget] : budgets_) largest = std::max(largest, budget);
    return largest;
}

bool EventHub::emit(std::string_view name, std::string payload_json) {
    return publish(name, payload_json).valid;
}

bool EventHub::send_to(std::string_view label, std::string message) {
    return send_shared_to(
        label, std::make_shared<const OutgoingMessage>(OutgoingMessage{std::move(message)}));
}

bool EventHub::send_stream_piece_to(std::string_view label, std::uint32_t stream,
                                    std::vector<std::uint8_t> bytes) {
    return send_shared_to(label, std::make_shared<const OutgoingMessage>(
                                     OutgoingMessage{{}, {}, std::move(bytes), true, stream}));
}

// An answer is queued for its window whether or not it listens to anything, and does not touch
// unacked counts.
bool EventHub::send_shared_to(std::string_view label, const Message& m) {
    Waker waker;
    {
        std::lock_guard lock(mu_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return false;
        waker = push_locked(it->second, m);
    }
    if (waker) waker();
    return true;
}

EventHub::Batch EventHub::next_batch(std::string_view label, std::size_t max_bytes) {
    Batch batch;
    Callbacks fire;
    {
        std::lock_guard lock(mu_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return batch;
        Window& w = it->second;
        // Calling next_batch means the previous batch was delivered, so its in-flight bytes stop
        // counting before the new batch is taken.
        w.inflight_bytes = 0;
        // The first message is always taken, even above max_bytes. Example with 32 KiB: pending
        // 20K, 10K, 5K gives a 30K batch, since adding 5K would make 35K.
        while (!w.pending.empty() &&
               (batch.messages.empty() || batch.bytes + w.pending.front()->size() <= max_bytes)) {
            batch.bytes += w.pending.front()->size();
            batch.messages.push_back(std::move(w.pending.front()));
            w.pending.pop_front();
        }
        w.pending_bytes -= batch.bytes;
        w.inflight_bytes = batch.bytes;
        // Going idle here is what makes the next push_locked return the waker again.
        if (batch.empty()) w.draining = false;
        collect_room_waiters_locked(fire);
    }
    run(fire);
    return batch;
}

bool EventHub::listened_locked(std::string_view name) const {
    for (const auto& [label, w] : windows_)
        if (w.listening.find(name) != w.listening.end()) return true;
    return false;
}

// A window that is full or over budget blocks a name only when it listens to that name; full
// windows that do not listen are ignored.
bool EventHub::room_locked(std::string_view name) const {
    for (const auto& [label, w] : windows_) {
        if (!full(w) && !over_budget(w, name)) continue;
        if (w.listening.find(name) != w.listening.end()) return false;
    }
    return true;
}

bool EventHub::has_listener(std::string_view name) const {
    std::lock_guard lock(mu_);
    return listened_locked(name);
}

bool EventHub::has_room(std::string_view name) const {
    std::lock_guard lock(mu_);
    return room_locked(name);
}

// The check and the enqueue share one lock, so a change between them cannot be missed. Waiter ids
// start at 1, so the 0 returned for an immediate call never names a queued waiter.
EventHub::WaiterId EventHub::wait_for(std::vector<Waiter>& list, std::string name,
                                      std::function<void()> cb,
                                      bool (EventHub::*ready)(std::string_view) const) {
    {
        std::lock_guard lock(mu_);
        if (!(this->*ready)(name)) {
            const WaiterId id = next_waiter_++;
            list.push_back({id, std::move(name), std::move(cb)});
            return id;
        }
    }
    // Runs outside the lock on purpose, so the callback may publish or register again.
    cb();
    return 0;
}

EventHub::WaiterId EventHub::when_listened(std::string name, std::function<void()> cb) {
    return wait_for(listen_waiters_, std::move(name), std::move(cb), &EventHub::listened_locked);
}

EventHub::WaiterId EventHub::when_room(std::string name, std::function<void()> cb) {
    return wait_for(room_waiters_, std::move(name), std::move(cb), &EventHub::room_locked);
}

void EventHub::collect_room_waiters_locked(Callbacks& out) {
    std::erase_if(room_waiters_, [&](Waiter& w) {
        if (!room_locked(w.name)) return false;
        out.push_back(std::move(w.cb));
        return true;
    });
}

// Both lists are searched because an id does not record which kind it came from; an id that
// already fired, or 0, matches nothing.
void EventHub::cancel(WaiterId id) {
    std::lock_guard lock(mu_);
    auto match = [id](const Waiter& w) { return w.id == id; };
    std::erase_if(listen_waiters_, match);
    std::erase_if(room_waiters_, match);
}

}  // namespace corvane::shell
