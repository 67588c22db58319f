#include "ssh/client_settings.h"

#include <string>

#include "ssh/libssh_error.h"

namespace corvane {

namespace {

Result<void> set(ssh_session s, ssh_options_e option, const void* value) {
    if (ssh_options_set(s, option, value) != SSH_OK) {
        return fail(libssh_failure(s));
    }
    return {};
}

}  // namespace

Result<void> apply_client_settings(ssh_session s, const ClientSettings& settings, int fd) {
    // Config processing goes off first: later options must not be
    // overridden by the user's files.
    const bool process_config = false;
    const long timeout_s = static_cast<long>(
        std::chrono::ceil<std::chrono::seconds>(settings.inactivity_timeout).count());
    const std::uint64_t rekey_bytes = settings.rekey_bytes;
    const auto rekey_time = static_cast<std::uint32_t>(settings.rekey_time.count());
    const std::pair<ssh_options_e, const void*> options[] = {
        {SSH_OPTIONS_PROCESS_CONFIG, &process_config},
        {SSH_OPTIONS_KNOWNHOSTS, "/dev/null"},
        {SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null"},
        {SSH_OPTIONS_FD, &fd},
        {SSH_OPTIONS_KEY_EXCHANGE, kKeyExchangeAlgorithms},
        {SSH_OPTIONS_HOSTKEYS, kHostKeyAlgorithms},
        {SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, kHostKeyAlgorithms},
        {SSH_OPTIONS_CIPHERS_C_S, kCiphers},
        {SSH_OPTIONS_CIPHERS_S_C, kCiphers},
        {SSH_OPTIONS_HMAC_C_S, kMacs},
        {SSH_OPTIONS_HMAC_S_C, kMacs},
        {SSH_OPTIONS_COMPRESSION_C_S, kCompression},
        {SSH_OPTIONS_COMPRESSION_S_C, kCompression},
        {SSH_OPTIONS_REKEY_DATA, &rekey_bytes},
        {SSH_OPTIONS_REKEY_TIME, &rekey_time},
        // Bounds libssh's own blocking waits (handshake, authentication).
        {SSH_OPTIONS_TIMEOUT, &timeout_s},
    };
    for (const auto& [option, value] : options) {
        if (auto r = set(s, option, value); !r) return r;
    }
    return {};
}

}  // namespace corvane
