#include "ssh/timer_queue.h"

namespace corvane {

TimerId TimerQueue::add(Clock::time_point due, std::function<void()> job) {
    std::lock_guard lock(mu_);
    const TimerId id = ++last_id_;
    by_due_.emplace(Key{due, id}, std::move(job));
    due_of_.emplace(id, due);
    return id;
}

bool TimerQueue::cancel(TimerId id) {
    std::function<void()> job;  // destroyed after the lock is released
    std::lock_guard lock(mu_);
    const auto it = due_of_.find(id);
    if (it == due_of_.end()) return false;
    auto node = by_due_.extract(Key{it->second, id});
    due_of_.erase(it);
    job = std::move(node.mapped());
    return true;
}

std::vector<std::function<void()>> TimerQueue::take_due(Clock::time_point now) {
    std::vector<std::function<void()>> due;
    std::lock_guard lock(mu_);
    while (!by_due_.empty() && by_due_.begin()->first.first <= now) {
        auto node = by_due_.extract(by_due_.begin());
        due_of_.erase(node.key().second);
        due.push_back(std::move(node.mapped()));
    }
    return due;
}

std::optional<TimerQueue::Clock::time_point> TimerQueue::next_due() const {
    std::lock_guard lock(mu_);
    if (by_due_.empty()) return std::nullopt;
    return by_due_.begin()->first.first;
}

std::vector<std::function<void()>> TimerQueue::take_all() {
    std::vector<std::function<void()>> all;
    std::lock_guard lock(mu_);
    for (auto& [key, job] : by_due_) all.push_back(std::move(job));
    by_due_.clear();
    due_of_.clear();
    return all;
}

std::size_t TimerQueue::size() const {
    std::lock_guard lock(mu_);
    return by_due_.size();
}

}  // namespace corvane
