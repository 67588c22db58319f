#pragma once

// The background sync trigger: every record change and every start asks for
// a sync pass without waiting for it. At most one background task exists;
// requests that arrive while it runs make it do exactly one more pass.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace corvane::shell {

class AccountClient;

class SyncTrigger {
  public:
    // One sync pass; calls `done` when finished (from any thread), whatever
    // its outcome. Its failures are dropped. While it runs, the trigger's
    // owner is kept alive by the task.
    using Pass = std::function<void(std::function<void()> done)>;

    // Installs the sync engine's pass. Until one is installed a pass only
    // checks whether somebody is signed in. Set it before the first request.
    // A pass that throws, or drops `done` uncalled, ends like a failed one.
    void set_pass(Pass pass) { pass_ = std::move(pass); }

    // Tests only: runs when an ending task has found no rerun requested,
    // just before it clears the running flag. Set it while idle.
    void set_end_hook(std::function<void()> hook) { end_hook_ = std::move(hook); }

    // True while a background task exists.
    bool running() const { return running_.load(); }
    // How many syncs were asked for since start (tests count them).
    std::uint64_t requests() const { return requests_.load(); }

  private:
    friend void schedule_sync(std::shared_ptr<void> owner, SyncTrigger& trigger,
                              AccountClient& account);
    friend struct SyncTask;

    std::atomic<bool> running_{false};
    std::atomic<bool> rerun_requested_{false};
    std::atomic<std::uint64_t> requests_{0};
    Pass pass_;
    std::function<void()> end_hook_;
};

// Never fails, never waits; callable from any thread. `trigger` and
// `account` belong to `owner`, which the task keeps alive; commands call the
// one-argument form next to the application's state.
void schedule_sync(std::shared_ptr<void> owner, SyncTrigger& trigger, AccountClient& account);

}  // namespace corvane::shell
