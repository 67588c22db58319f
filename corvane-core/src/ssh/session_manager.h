#pragma once

// The registry of live SSH sessions, through which connections are made.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "keys/host_key.h"
#include "ssh/client_settings.h"
#include "ssh/connect_client.h"
#include "ssh/ssh_connection.h"
#include "util/core_error.h"

namespace corvane {

// What a layer above keeps with a session for as long as its record lives
// (the connection's shared SFTP session), made at its first use. Above this
// layer, so its type is the user's to know: one type per slot.
class SessionSlot {
  public:
    template <class T>
    std::shared_ptr<T> get_or_make() {
        std::lock_guard lock(mu_);
        if (!value_) value_ = std::make_shared<T>();
        return std::static_pointer_cast<T>(value_);
    }

  private:
    std::mutex mu_;
    std::shared_ptr<void> value_;
};

// One registered connection. Never changes once built (the slots' contents
// do).
struct SshSession {
    std::shared_ptr<SshClient> client;
    // The shell channel of a terminal session; absent for a file-browsing
    // session.
    std::optional<ChannelRef> shell;
    // Held only to keep the jump connection open for the session's life.
    std::shared_ptr<SshClient> jump;
    // Released with the record: tells a terminal session's output that the
    // session is gone (see SessionOutputQueue::release_token).
    std::shared_ptr<void> output_release;
    // The connection's SFTP session (sftp/open_sftp.h).
    std::shared_ptr<SessionSlot> sftp = std::make_shared<SessionSlot>();
};

class SessionManager {
  public:
    // `verify` is the known-hosts check unless a test gives another.
    SessionManager(std::filesystem::path base_dir, HostKeyPromptCallback prompt,
                   ClientSettings settings = {}, HostKeyVerifier verify = {});

    const std::filesystem::path& base_dir() const { return base_dir_; }
    const HostKeyPromptCallback& prompt() const { return prompt_; }

    // Connects with the manager's known_hosts file, host-key check and
    // settings; `done` runs on the new connection's owner thread.
    void connect_client(ConnectTarget target,
                        std::function<void(Result<ConnectedClient>)> done) const;

    // Takes the next id (1, 2, 3, ... never reused) and registers the
    // session under it.
    std::uint64_t register_session(SshSession session);
    Result<std::shared_ptr<const SshSession>> get_session(std::uint64_t id) const;
    // Takes the session out of the registry, then closes it; `done` gets
    // the close's outcome. The entry is gone either way.
    void close_session(std::uint64_t id, Done done);
    // Takes every session out and closes them one after another; failures
    // are dropped. `done` runs when the last is closed.
    void close_all_sessions(std::function<void()> done);

  private:
    std::filesystem::path base_dir_;
    HostKeyPromptCallback prompt_;
    HostKeyVerifier verify_;
    ClientSettings settings_;
    mutable std::mutex mu_;  // held for single map operations only
    std::unordered_map<std::uint64_t, std::shared_ptr<const SshSession>> sessions_;
    std::atomic<std::uint64_t> next_id_{0};
};

// Closes the shell channel of a terminal session (the connection ends when
// the record is released), or sends the SSH disconnect of a file-browsing
// session. `done` runs once libssh has taken the message.
void disconnect_client(const SshSession& session, Done done);

}  // namespace corvane
