#include "ssh/host_target.h"
#include "util/try.h"

#include <memory>
#include <utility>

namespace corvane {

namespace {

void wipe(std::optional<std::string>& secret) {
    if (secret) corvane::wipe(*secret);
}

ConnectTarget target_of(const HostEntry& host, Credentials credentials) {
    ConnectTarget t{host.host, host.username, std::move(credentials), nullptr, host.port};
    return t;
}

}  // namespace

std::expected<Credentials, std::string> resolve_credentials(const HostVault& vault,
                                                            const KeyStore& keys,
                                                            const HostEntry& host,
                                                            std::optional<std::string> passphrase) {
    if (host.auth.type == AuthRef::Type::Key) {
        auto path = keys.key_path(host.auth.key_id);
        if (!path) {
            wipe(passphrase);
            return std::unexpected(path.error().to_string());
        }
        return Credentials::key(std::move(*path), std::move(passphrase));
    }
    wipe(passphrase);
    auto stored = vault.find(host.id);
    if (!stored) return std::unexpected(stored.error().to_string());
    std::string password;
    if (*stored && (*stored)->password) password = std::move(*(*stored)->password);
    return Credentials::password(std::move(password));
}

std::expected<ConnectTarget, std::string> resolve_host_target(
    const HostVault& vault, const KeyStore& keys, std::string_view host_id,
    std::optional<std::string> passphrase) {
    auto found = vault.find(host_id);
    if (!found || !*found) {
        wipe(passphrase);
        if (!found) return std::unexpected(found.error().to_string());
        return std::unexpected("host not found: " + std::string(host_id));
    }
    const HostEntry& host = **found;
    std::unique_ptr<ConnectTarget> jump;
    if (host.jump_host_id) {
        auto jump_found = vault.find(*host.jump_host_id);
        if (!jump_found || !*jump_found) {
            wipe(passphrase);
            if (!jump_found) return std::unexpected(jump_found.error().to_string());
            return std::unexpected("jump host not found: " + *host.jump_host_id);
        }
        auto jump_credentials = resolve_credentials(vault, keys, **jump_found, std::nullopt);
        if (!jump_credentials) {
            wipe(passphrase);
            return std::unexpected(std::move(jump_credentials.error()));
        }
        jump =
            std::make_unique<ConnectTarget>(target_of(**jump_found, std::move(*jump_credentials)));
    }
    auto credentials = CORVANE_TRY(resolve_credentials(vault, keys, host, std::move(passphrase)));
    ConnectTarget target = target_of(host, std::move(credentials));
    target.jump = std::move(jump);
    return target;
}

}  // namespace corvane
