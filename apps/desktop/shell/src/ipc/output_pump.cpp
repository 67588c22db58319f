#include "ipc/output_pump.h"

#include <atomic>
#include <optional>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include "ipc/memory_trim.h"
#include "ipc/runtime.h"
#include "util/page_events.h"

namespace corvane::shell {

namespace {

// Items handled in one turn on a runtime worker before the pump yields.
constexpr int kItemsPerTurn = 64;
// Each time the pump runs dry after moving this much output since its last
// request, it asks for the allocator's trim; the trim runs once requests
// have stopped for a while, so after the flood, not during it.
constexpr std::size_t kTrimAfterBytes = 1u << 20;

class OutputPump : public std::enable_shared_from_this<OutputPump> {
  public:
    OutputPump(std::shared_ptr<EventHub> hub, std::uint64_t id,
               std::shared_ptr<SessionOutputQueue> queue)
        : hub_(std::move(hub)),
          queue_(std::move(queue)),
          data_name_(ssh_data_event_name(id)),
          event_name_(ssh_event_event_name(id)),
          strand_(boost::asio::make_strand(runtime())) {}

    void start() {
        // The queue holds the pump until the pump has drained it.
        queue_->set_consumer([self = shared_from_this()] { self->schedule(); });
        schedule();
    }

  private:
    void schedule() {
        if (scheduled_.exchange(true)) return;
        boost::asio::post(strand_, [self = shared_from_this()] { self->run(); });
    }

    // On the strand: one turn at a time.
    void run() {
        scheduled_ = false;
        if (room_wait_) return;
        if (listen_wait_) {
            if (!queue_->released()) return;
            hub_->cancel(listen_waiter_);
            listen_wait_ = false;
        }
        for (int n = 0; n < kItemsPerTurn; ++n) {
            if (!current_) {
                SessionOutput item;
                switch (queue_->take(item)) {
                    case SessionOutputQueue::Take::Empty:
                        went_idle();
                        return;  // the queue wakes us
                    case SessionOutputQueue::Take::Ended:
                        went_idle();
                        return finish();
                    case SessionOutputQueue::Take::Item:
                        current_ = std::move(item);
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
            if (data) moved_ += data->bytes.size();
            // The bytes move on into the message the windows share.
            const auto published =
                data ? hub_->publish_data(name, std::move(data->bytes))
                     : hub_->publish_message(name,
                                             event_message(name, session_event_payload(*current_)));
            current_.reset();
            if (!published.room) return wait_for_room(name);
        }
        schedule();  // more to do: let other work have the worker first
    }

    void wait_for_listener(const std::string& name) {
        listen_wait_ = true;
        listen_waiter_ = hub_->when_listened(name, [self = shared_from_this()] {
            boost::asio::post(self->strand_, [self] {
                self->listen_wait_ = false;
                self->run();
            });
        });
    }

    void wait_for_room(const std::string& name) {
        room_wait_ = true;
        hub_->when_room(name, [self = shared_from_this()] {
            boost::asio::post(self->strand_, [self] {
                self->room_wait_ = false;
                self->run();
            });
        });
    }

    void finish() { queue_->set_consumer({}); }

    void went_idle() {
        if (moved_ < kTrimAfterBytes) return;
        moved_ = 0;
        memory_trim().request();
    }

    std::shared_ptr<EventHub> hub_;
    std::shared_ptr<SessionOutputQueue> queue_;
    const std::string data_name_;
    const std::string event_name_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    std::atomic<bool> scheduled_{false};

    // Strand only.
    std::optional<SessionOutput> current_;
    bool data_heard_ = false;
    bool event_heard_ = false;
    bool listen_wait_ = false;
    bool room_wait_ = false;
    EventHub::WaiterId listen_waiter_ = 0;
    std::size_t moved_ = 0;  // data bytes since the last trim request
};

}  // namespace

std::string ssh_data_event_name(std::uint64_t session_id) {
    return page_events::ssh_data(session_id);
}

std::string ssh_event_event_name(std::uint64_t session_id) {
    return page_events::ssh_event(session_id);
}

std::string session_event_payload(const SessionOutput& item) {
    struct Text {
        std::string operator()(const SessionOutput::Data&) const { return "[]"; }
        std::string operator()(const SessionOutput::Eof&) const { return R"("eof")"; }
        std::string operator()(const SessionOutput::Exit& e) const {
            return "\"exit:" + std::to_string(e.status) + '"';
        }
        std::string operator()(const SessionOutput::Closed&) const { return R"("closed")"; }
        std::string operator()(const SessionOutput::Error& e) const {
            return nlohmann::json("error:" + e.text)
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
    };
    return std::visit(Text{}, item.value);
}

void start_output_pump(std::shared_ptr<EventHub> hub, std::uint64_t session_id,
                       std::shared_ptr<SessionOutputQueue> queue) {
    std::make_shared<OutputPump>(std::move(hub), session_id, std::move(queue))->start();
}

}  // namespace corvane::shell
