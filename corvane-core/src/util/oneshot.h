#pragma once

// A single-use channel for one value: one side sends at most once, the other
// waits. Dropping the sender without sending closes the channel; a send after
// the receiver is gone is discarded.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace corvane {

namespace detail {
template <class T>
struct OneshotState {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> value;
    bool sender_gone = false;
    bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class OneshotSender {
  public:
    OneshotSender() = default;
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : s_(std::move(s)) {}
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& o) noexcept {
        if (this != &o) {
            close();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    ~OneshotSender() { close(); }

    // False when the receiving side is already gone (the value is dropped).
    bool send(T value) {
        if (!s_) return false;
        auto s = std::move(s_);
        std::lock_guard lock(s->mu);
        s->sender_gone = true;
        if (s->receiver_gone) return false;
        s->value = std::move(value);
        s->cv.notify_all();
        return true;
    }

  private:
    void close() {
        if (!s_) return;
        auto s = std::move(s_);
        std::lock_guard lock(s->mu);
        s->sender_gone = true;
        s->cv.notify_all();
    }
    std::shared_ptr<detail::OneshotState<T>> s_;
};

template <class T>
class OneshotReceiver {
  public:
    OneshotReceiver() = default;
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : s_(std::move(s)) {}
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
        if (this != &o) {
            leave();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    ~OneshotReceiver() { leave(); }

    // Blocks until the value arrives (given) or the sender is gone without
    // sending (nullopt). Only for threads that may block.
    std::optional<T> wait() {
        if (!s_) return std::nullopt;
        std::unique_lock lock(s_->mu);
        s_->cv.wait(lock, [&] { return s_->value.has_value() || s_->sender_gone; });
        return std::move(s_->value);
    }

    // As wait(), but gives up at `deadline`; `expired` tells a give-up
    // from a sender gone without sending.
    template <class TimePoint>
    std::optional<T> wait_until(TimePoint deadline, bool& expired) {
        expired = false;
        if (!s_) return std::nullopt;
        std::unique_lock lock(s_->mu);
        expired = !s_->cv.wait_until(lock, deadline,
                                     [&] { return s_->value.has_value() || s_->sender_gone; });
        return std::move(s_->value);
    }

  private:
    void leave() {
        if (!s_) return;
        std::lock_guard lock(s_->mu);
        s_->receiver_gone = true;
    }
    std::shared_ptr<detail::OneshotState<T>> s_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
    auto s = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(s), OneshotReceiver<T>(s)};
}

}  // namespace corvane
