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

Result<Credentials> resolve_credentials(const HostVault& vault, const KeyStore& keys,
                                        const HostEntry& host,
                                        std::optional<std::string> passphrase) {
    if (host.auth.type == AuthRef::Type::Key) {
        auto path = keys.key_path(host.auth.key_id);
        if (!path) {
            wipe(passphrase);
            return fail(std::move(path).error());
        }
        return Credentials::key(std::move(*path), std::move(passphrase));
    }
    wipe(passphrase);
    auto stored = vault.find(host.id);
    if (!stored) return fail(std::move(stored).error());
    std::string password;
    if (*stored && (*stored)->password) password = std::move(*(*stored)->password);
    return Credentials::password(std::move(password));
}

Result<ConnectTarget> resolve_host_target(const HostVault& vault, const KeyStore& keys,
                                          std::string_view host_id,
                                          std::optional<std::string> passphrase) {
    auto found = vault.find(host_id);
    if (!found || !*found) {
        wipe(passphrase);
        if (!found) return fail(std::move(found).error());
        return fail(CoreError::text("host not found: " + std::string(host_id)));
    }
    const HostEntry& host = **found;
    std::unique_ptr<ConnectTarget> jump;
    if (host.jump_host_id) {
        auto jump_found = vault.find(*host.jump_host_id);
        if (!jump_found || !*jump_found) {
            wipe(passphrase);
            if (!jump_found) return fail(std::move(jump_found).error());
            return fail(CoreError::text("jump host not found: " + *host.jump_host_id));
        }
        auto jump_credentials = resolve_credentials(vault, keys, **jump_found, std::nullopt);
        if (!jump_credentials) {
            wipe(passphrase);
            return fail(std::move(jump_credentials).error());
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
