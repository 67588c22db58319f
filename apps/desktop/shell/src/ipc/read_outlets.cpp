/*
 * Hands a read's pieces from the reader to whoever fetches them under a random name. Outlet is a
 * mutex-guarded queue with an end state: push and finish add to it and run a single stored wake
 * callback outside the lock, while next pops a piece or, when the queue is empty and the outlet
 * still open, stores the callback for the next change. ReadOutlets keeps the outlets not yet
 * fetched in opening order, abandoning the oldest beyond the waiting limit or past the wait time.
 * take removes an outlet by name, so each one is fetched at most once.
 */
#include "ipc/read_outlets.h"

#include <algorithm>
#include <utility>

#include <openssl/crypto.h>

#include "util/random.h"

namespace corvane::shell {

namespace {

bool same_name(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp takes time that does not depend on where the bytes differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void Outlet::wake_locked(std::unique_lock<std::mutex>& lock) {
    // The wake is one-shot: it is cleared first and run after unlocking, so it can call next,
    // which locks mu_ again, without deadlocking.
    auto wake = std::exchange(wake_, nullptr);
    lock.unlock();
    if (wake) wake();
}

void Outlet::push(std::vector<std::uint8_t> piece) {
    std::unique_lock lock(mu_);
    // Nothing is queued after finish or abandon, and empty pieces are dropped, so next never
    // returns an empty piece.
    if (end_ != End::Open || piece.empty()) return;
    queued_ += piece.size();
    pieces_.push_back(std::move(piece));
    wake_locked(lock);
}

void Outlet::finish(bool ok) {
    std::unique_lock lock(mu_);
    if (end_ != End::Open) return;
    end_ = ok ? End::Done : End::Failed;
    // A failure drops the queued pieces, so the taker sees Failed at once; Done keeps them to be
    // drained first.
    if (!ok) {
        pieces_.clear();
        queued_ = 0;
    }
    wake_locked(lock);
}

void Outlet::abandon() {
    // Declared before the guard so it is destroyed after the lock is released, since locals are
    // destroyed in reverse order.
    std::function<void()> wake;
    std::lock_guard lock(mu_);
    // Unlike finish, this applies even to an ended outlet and never runs the wake.
    end_ = End::Abandoned;
    pieces_.clear();
    queued_ = 0;
    // Let go of after the lock: the wake may hold the taker, which
    // abandons its outlet as it goes.
    wake = std::exchange(wake_, nullptr);
}

Outlet::Next Outlet::next(std::function<void()> wake) {
    std::lock_guard lock(mu_);
    if (!pieces_.empty()) {
        Next n{std::move(pieces_.front()), End::Open};
        pieces_.pop_front();
        queued_ -= n.piece->size();
        return n;
    }
    // Only an open outlet stores a wake; once the outlet has ended, the returned end state is the
    // caller's answer.
    if (end_ == End::Open) wake_ = std::move(wake);
    return {std::nullopt, end_};
}

std::size_t Outlet::queued_bytes() const {
    std::lock_guard lock(mu_);
    return queued_;
}

ReadOutlets::Opened ReadOutlets::open(std::string label, Clock::time_point now) {
    auto outlet = std::make_shared<Outlet>();
    std::string name = random_hex_128();
    std::lock_guard lock(mu_);
    expire_locked(now);
    // Example: with a waiting limit of 4 and 4 outlets waiting, the oldest is abandoned, so the
    // new one makes 4 again. The emptiness check ends the loop if the limit is 0.
    while (!waiting_.empty() && waiting_.size() >= limits_.waiting) {
        waiting_.front().outlet->abandon();
        waiting_.pop_front();
    }
    waiting_.push_back({name, std::move(label), outlet, now});
    return {std::move(name), std::move(outlet)};
}

std::shared_ptr<Outlet> ReadOutlets::take(std::string_view name, Clock::time_point now) {
    std::lock_guard lock(mu_);
    expire_locked(now);
    const auto it = std::find_if(waiting_.begin(), waiting_.end(),
                                 [&](const Waiting& w) { return same_name(w.name, name); });
    // An unknown, expired or already taken name gives nullptr.
    if (it == waiting_.end()) return nullptr;
    auto outlet = std::move(it->outlet);
    waiting_.erase(it);
    return outlet;
}

void ReadOutlets::close_window(std::string_view label) {
    std::lock_guard lock(mu_);
    std::erase_if(waiting_, [&](const Waiting& w) {
        if (w.label != label) return false;
        w.outlet->abandon();
        return true;
    });
}

std::size_t ReadOutlets::waiting() const {
    std::lock_guard lock(mu_);
    return waiting_.size();
}

void ReadOutlets::expire_locked(Clock::time_point now) {
    // Entries are pushed in time order, so the front is the oldest, and expiry stops at the first
    // entry not yet expired.
    while (!waiting_.empty() && now - waiting_.front().since >= limits_.wait) {
        waiting_.front().outlet->abandon();
        waiting_.pop_front();
    }
}

}  // namespace corvane::shell
