/*
 * Keeps live sessions in a map keyed by ids from an atomic counter, under a mutex held only for
 * single map operations. Each connect is built from the manager's known_hosts path, host-key
 * check, prompt and a fresh copy of its settings. Closing always takes records out of the map
 * first and then closes them outside the lock, through disconnect_client. Closing every session
 * uses a shared job that handles one record at a time.
 */
#include "ssh/session_manager.h"

#include <vector>

#include "trust/known_hosts.h"

namespace corvane {

SessionManager::SessionManager(std::filesystem::path base_dir, HostKeyPromptCallback prompt,
                               ClientSettings settings, HostKeyVerifier verify)
    : base_dir_(std::move(base_dir)),
      prompt_(std::move(prompt)),
      verify_(verify ? std::move(verify) : HostKeyVerifier(verify_host_key)),
      settings_(settings) {}

void SessionManager::connect_client(ConnectTarget target,
                                    std::function<void(Result<ConnectedClient>)> done) const {
    ConnectContext ctx{known_hosts_path(base_dir_), verify_, prompt_,
                       std::make_shared<const ClientSettings>(settings_)};
    corvane::connect_client(std::move(target), std::move(ctx), std::move(done));
}

std::uint64_t SessionManager::register_session(SshSession session) {
    // fetch_add returns the previous value, so a counter at 0 gives id 1, the next call 2, and so
    // on.
    const std::uint64_t id = next_id_.fetch_add(1) + 1;
    auto record = std::make_shared<const SshSession>(std::move(session));
    std::lock_guard lock(mu_);
    sessions_.emplace(id, std::move(record));
    return id;
}

Result<std::shared_ptr<const SshSession>> SessionManager::get_session(std::uint64_t id) const {
    std::lock_guard lock(mu_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return fail(CoreError::session_not_found(id));
    return it->second;
}

void SessionManager::close_session(std::uint64_t id, Done done) {
    std::shared_ptr<const SshSession> record;
    {
        std::lock_guard lock(mu_);
        const auto it = sessions_.find(id);
        if (it != sessions_.end()) {
            record = std::move(it->second);
            sessions_.erase(it);
        }
    }
    // An unknown id fails with session_not_found and closes nothing.
    if (!record) return done(fail(CoreError::session_not_found(id)));
    // The record is released once the close has been handed over.
    disconnect_client(*record, [record, done = std::move(done)](Result<void> r) mutable {
        record.reset();
        done(std::move(r));
    });
}

namespace {

// Closes the records one after another. A close that completes at once
// (its connection had already ended) continues the loop here instead of
// nesting another call.
struct CloseAll : std::enable_shared_from_this<CloseAll> {
    std::vector<std::shared_ptr<const SshSession>> records;
    std::size_t next = 0;
    std::function<void()> done;
    std::mutex mu;
    bool in_loop = false;
    bool step_done = false;

    // If a close completes inside disconnect_client, finished_one only sets step_done and the loop
    // goes on. Otherwise run returns, and the completion calls run again later with in_loop false.
    void run() {
        std::unique_lock lock(mu);
        in_loop = true;
        while (next < records.size()) {
            step_done = false;
            auto record = std::move(records[next++]);
            lock.unlock();
            disconnect_client(*record, [self = shared_from_this(), record](Result<void>) mutable {
                record.reset();
                self->finished_one();
            });
            // Drops this frame's reference, so the callback's copy keeps the record until its
            // close completes.
            record.reset();
            lock.lock();
            if (!step_done) {
                in_loop = false;  // continues from the completion
                return;
            }
        }
        in_loop = false;
        lock.unlock();
        // With no records, the loop never runs and done is called at once.
        if (done) done();
    }

    void finished_one() {
        std::unique_lock lock(mu);
        if (in_loop) {
            step_done = true;
            return;
        }
        lock.unlock();
        run();
    }
};

}  // namespace

void SessionManager::close_all_sessions(std::function<void()> done) {
    auto job = std::make_shared<CloseAll>();
    {
        std::lock_guard lock(mu_);
        // Records are moved out, so clear() removes only emptied entries.
        for (auto& [id, record] : sessions_) job->records.push_back(std::move(record));
        sessions_.clear();
    }
    job->done = std::move(done);
    job->run();
}

void disconnect_client(const SshSession& session, Done done) {
    // A terminal session closes its shell channel; otherwise the client itself is disconnected.
    if (session.shell) {
        session.shell->close(std::move(done));
    } else {
        session.client->disconnect(std::move(done));
    }
}

}  // namespace corvane
