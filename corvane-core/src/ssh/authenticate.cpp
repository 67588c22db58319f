#include "ssh/authenticate.h"

#include "keys/key_decoder.h"
#include "ssh/libssh_error.h"
#include "ssh/ssh_handles.h"

namespace corvane {

namespace {

Result<void> outcome(ssh_session session, int rc) {
    switch (rc) {
        case SSH_AUTH_SUCCESS:
            return {};
        case SSH_AUTH_DENIED:
        case SSH_AUTH_PARTIAL:
            return fail(CoreError::auth_failed());
        default:
            return fail(libssh_failure(session));
    }
}

Result<void> by_password(ssh_session session, const std::string& user,
                         const Credentials::Password& p) {
    return outcome(session, ssh_userauth_password(session, user.c_str(), p.password.get().c_str()));
}

Result<void> by_key(ssh_session session, const std::string& user, const Credentials::Key& k) {
    std::optional<std::string> passphrase;
    if (k.passphrase) passphrase = k.passphrase->get();
    auto decoded = decode_private_key_file(k.path, passphrase);
    if (passphrase) wipe(*passphrase);
    if (!decoded) return fail(decoded.error());
    ssh_key raw = nullptr;
    if (ssh_pki_import_privkey_base64(decoded->openssh_private.get().c_str(), nullptr, nullptr,
                                      nullptr, &raw) != SSH_OK) {
        return fail(CoreError::key("libssh cannot use the decoded key"));
    }
    const SshKeyPtr key(raw);
    // libssh picks the RSA signature from the server's "server-sig-algs"
    // (rsa-sha2-512, else rsa-sha2-256, else ssh-rsa, as OpenSSH's client
    // does where ssh-rsa is allowed), read by request_auth_service.
    return outcome(session, ssh_userauth_publickey(session, user.c_str(), key.get()));
}

}  // namespace

Result<void> request_auth_service(ssh_session session) {
    if (ssh_service_request(session, "ssh-userauth") != SSH_OK) {
        return fail(libssh_failure(session));
    }
    return {};
}

Result<void> authenticate(ssh_session session, const ConnectTarget& target) {
    return std::visit(
        [&](const auto& method) -> Result<void> {
            using M = std::decay_t<decltype(method)>;
            if constexpr (std::is_same_v<M, Credentials::Password>) {
                return by_password(session, target.username, method);
            } else {
                return by_key(session, target.username, method);
            }
        },
        target.credentials.method);
}

}  // namespace corvane
