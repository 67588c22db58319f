#include "commands/output_pump.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

#include "ipc/memory_trim.h"
#include "json/event_payload.h"
#include "util/page_events.h"

namespace corvane::shell {

namespace {

// Each time the pump runs dry after moving this much output since its last
// request, it asks for the allocator's trim; the trim runs once requests
// have stopped for a while, so after the flood, not during it.
constexpr std::size_t kTrimAfterBytes = 1u << 20;

// Output that resumes after running dry this long is no longer the flood
// that grew the budget. Shorter gaps are the connection catching up with a
// pump that a larger budget let drain the queue.
constexpr auto kFloodPause = std::chrono::milliseconds(100);

// The pump runs on whichever thread gives it work, one thread at a time:
// the connection's thread as output arrives, a transport's or the page's
// as room opens or a listener comes. What it does there is short (take
// from the queue, put on the hub's queues); a hop to a runtime worker for
// every message cost more CPU than the message itself.
class OutputPump : public std::enable_shared_from_this<OutputPump> {
  public:
    OutputPump(std::shared_ptr<EventHub> hub, std::shared_ptr<FloodBudgets> floods,
               std::uint64_t id, std::shared_ptr<SessionOutputQueue> queue)
        : hub_(std::move(hub)),
          floods_(std::move(floods)),
          queue_(std::move(queue)),
          data_name_(page_events::ssh_data(id)),
          event_name_(page_events::ssh_event(id)) {}

    void start() {
        // The queue holds the pump until the pump has drained it.
        queue_->set_consumer([self = shared_from_this()] { self->kick(); });
        kick();
    }

  private:
    // Runs the pump here unless another thread is running it, in which
    // case that thread runs it once more.
    void kick() {
        if (kicks_.fetch_add(1, std::memory_order_acq_rel) != 0) return;
        do {
            run();
        } while (kicks_.fetch_sub(1, std::memory_order_acq_rel) != 1);
    }

    // One thread at a time. Everything it publishes in one run wakes the
    // windows' transports once, at the end.
    void run() {
        EventHub::Wakes wakes;
        publish_all(wakes);
        EventHub::run_wakes(wakes);
    }

    void publish_all(EventHub::Wakes& wakes) {
        if (waiting_ != 0) {
            if (woken_.load(std::memory_order_acquire) == waiting_) {
                waiting_ = 0;
                if (std::exchange(room_wait_, false)) floods_->room(data_name_);
            } else if (listen_wait_ && queue_->released()) {
                hub_->cancel(listen_waiter_);
                waiting_ = 0;
            } else {
                return;
            }
            listen_wait_ = false;
        }
        for (;;) {
            if (!current_) {
                SessionOutput item;
                switch (queue_->take(item)) {
                    case SessionOutputQueue::Take::Empty:
                        went_idle();
                        return;  // the queue kicks us
                    case SessionOutputQueue::Take::Ended:
                        went_idle();
                        return finish();
                    case SessionOutputQueue::Take::Item:
                        current_ = std::move(item);
                        resumed();
                        break;
                }
            }
            auto* data = std::get_if<SessionOutput::Data>(&current_->value);
            const std::string& name = data ? data_name_ : event_name_;
            bool& heard = data ? data_heard_ : event_heard_;
            if (!heard && !(heard = hub_->has_listener(name))) {
                if (!queue_->released()) return wait_for_listener(name);
                current_.reset();  // the session is gone; nobody will listen
                continue;
            }
            const bool is_data = data != nullptr;
            if (data) moved_ += data->bytes.size();
            // The bytes move on into the message the windows share.
            const auto published =
                data ? hub_->publish_data(name, std::move(data->bytes), &wakes)
                     : hub_->publish_message(
                           name, event_message(name, session_event_payload(*current_)), &wakes);
            current_.reset();
            if (!published.room) return wait_for_room(name, is_data);
        }
    }

    // The hub's callback (any thread, possibly at once, inside the call)
    // marks this wait as over and kicks the pump.
    std::function<void()> wake_for(std::uint64_t wait) {
        return [self = shared_from_this(), wait] {
            self->woken_.store(wait, std::memory_order_release);
            self->kick();
        };
    }

    void wait_for_listener(const std::string& name) {
        waiting_ = ++waits_;
        listen_wait_ = true;
        listen_waiter_ = hub_->when_listened(name, wake_for(waiting_));
    }

    void wait_for_room(const std::string& name, bool data) {
        waiting_ = ++waits_;
        if (data) {
            flooding_ = true;
            room_wait_ = true;
            floods_->held_back(name);
        }
        hub_->when_room(name, wake_for(waiting_));
    }

    void finish() {
        if (flooding_) floods_->paused(data_name_);
        flooding_ = false;
        queue_->set_consumer({});
    }

    void resumed() {
        if (!idle_since_) return;
        if (std::chrono::steady_clock::now() - *idle_since_ >= kFloodPause) {
            floods_->paused(data_name_);
            flooding_ = false;
        }
        idle_since_.reset();
    }

    void went_idle() {
        if (flooding_ && !idle_since_) idle_since_ = std::chrono::steady_clock::now();
        if (moved_ < kTrimAfterBytes) return;
        moved_ = 0;
        memory_trim().request();
    }

    std::shared_ptr<EventHub> hub_;
    std::shared_ptr<FloodBudgets> floods_;
    std::shared_ptr<SessionOutputQueue> queue_;
    const std::string data_name_;
    const std::string event_name_;
    std::atomic<int> kicks_{0};
    std::atomic<std::uint64_t> woken_{0};  // the last wait whose callback came

    // The running thread only.
    std::optional<SessionOutput> current_;
    bool data_heard_ = false;
    bool event_heard_ = false;
    std::uint64_t waits_ = 0;
    std::uint64_t waiting_ = 0;  // the wait in progress, 0 for none
    bool listen_wait_ = false;
    bool room_wait_ = false;  // the wait in progress is for room for data
    EventHub::WaiterId listen_waiter_ = 0;
    std::size_t moved_ = 0;  // data bytes since the last trim request
    bool flooding_ = false;  // held back for room since the output last paused
    std::optional<std::chrono::steady_clock::time_point> idle_since_;  // ran dry, flooding
};

}  // namespace

std::string session_event_payload(const SessionOutput& item) {
    struct Text {
        std::string operator()(const SessionOutput::Data&) const { return "[]"; }
        std::string operator()(const SessionOutput::Eof&) const {
            return json::payload("eof").text;
        }
        std::string operator()(const SessionOutput::Exit& e) const {
            return json::payload("exit:" + std::to_string(e.status)).text;
        }
        std::string operator()(const SessionOutput::Closed&) const {
            return json::payload("closed").text;
        }
        std::string operator()(const SessionOutput::Error& e) const {
            return json::payload("error:" + e.text).text;
        }
    };
    return std::visit(Text{}, item.value);
}

void start_output_pump(std::shared_ptr<EventHub> hub, std::shared_ptr<FloodBudgets> floods,
                       std::uint64_t session_id, std::shared_ptr<SessionOutputQueue> queue) {
    std::make_shared<OutputPump>(std::move(hub), std::move(floods), session_id, std::move(queue))
        ->start();
}

}  // namespace corvane::shell
