#pragma once

// The one procedure by which every SSH connection is made: directly over
// TCP or through one jump host, the host-key check, then authentication.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "keys/host_key.h"
#include "ssh/client_settings.h"
#include "ssh/connect_target.h"
#include "ssh/ssh_connection.h"
#include "util/core_error.h"

namespace corvane {

// Decides whether a server's host key is trusted (asking the user through
// `prompt` when the key is new or changed). Blocking; returns false to
// reject. The known-hosts check has exactly this shape.
using HostKeyVerifier = std::function<Result<bool>(
    const std::filesystem::path& known_hosts, std::string_view host, std::uint16_t port,
    const PublicKey& server_key, const HostKeyPromptCallback& prompt)>;

struct ConnectContext {
    std::filesystem::path known_hosts;
    HostKeyVerifier verify;
    HostKeyPromptCallback prompt;
    // Shared by the jump and the target connection of one attempt.
    std::shared_ptr<const ClientSettings> settings = std::make_shared<ClientSettings>();
};

struct ConnectedClient {
    std::shared_ptr<SshClient> client;
    // The jump connection, when there is one; the target connection keeps
    // it open too.
    std::shared_ptr<SshClient> jump;
};

// Connects on a new owner thread and calls `done` there with the
// authenticated connection or the failure. A host or user name holding a
// control character, a space or a comma fails first ("invalid host name: "
// or "invalid user name: " and the name as a JSON string), before anything
// is connected. Each hop must reach the server's host key, and finish
// authenticating, within `connect_timeout` ("timed out waiting for the
// server"); the wait for the user's host-key answer is not counted and has
// no limit. Never blocks the caller.
void connect_client(ConnectTarget target, ConnectContext context,
                    std::function<void(Result<ConnectedClient>)> done);

}  // namespace corvane
