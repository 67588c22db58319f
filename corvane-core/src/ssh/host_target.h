#pragma once

// A saved host turned into a connection target: the host and, when it names
// one, its jump host, each with its credentials.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "keys/key_store.h"
#include "records/host_vault.h"
#include "ssh/connect_target.h"

namespace corvane {

// Looks the host up ("host not found: ID"), then its jump host ("jump host
// not found: ID"), whose credentials never get a passphrase: `passphrase`
// is for the host's own key. One hop at most. A store failure answers its
// text.
Result<ConnectTarget> resolve_host_target(const HostVault& vault, const KeyStore& keys,
                                          std::string_view host_id,
                                          std::optional<std::string> passphrase);

// A password host: its stored password, read again from the file (the
// empty text when it has none or is gone). A key host: the key file's path
// with `passphrase`; the file itself is read only when authenticating.
Result<Credentials> resolve_credentials(const HostVault& vault, const KeyStore& keys,
                                        const HostEntry& host,
                                        std::optional<std::string> passphrase);

}  // namespace corvane
