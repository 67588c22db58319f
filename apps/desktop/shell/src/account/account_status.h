#pragma once

// The signed-in account as the page sees it, and the operations that read or
// change it outside a request to the account server: writing settings.json,
// signing out locally, the server address and the push device token.

#include <optional>
#include <string>

#include "account/account.h"
#include "ipc/invocation.h"

namespace corvane::shell {

struct AccountStatus {
    std::string server_url;
    bool logged_in = false;  // an e-mail address is stored
    std::optional<std::string> email;
    std::optional<std::string> last_sync_at;
    bool email_verified = false;
};

struct PushStatus {
    bool registered = false;  // a device token is stored
    std::optional<std::string> token;
};

// Compact answer forms; every key always present, none as null.
Json to_json(const AccountStatus& status);
Json to_json(const PushStatus& status);

// settings.json as written: serverUrl, email (null when none),
// emailVerified, then token, lastSyncAt and deviceToken only when present;
// two-space indentation, no final line feed. nullopt when a value cannot be
// written as JSON.
std::optional<std::string> settings_file_text(const AccountState& state);

// The status built from the state under its lock.
AccountStatus current_status(AccountClient& client);

// Writes settings.json (private, replaced atomically) under the account
// lock, so two saves never interleave. Failures are dropped: the state in
// memory stays as it is and the next save writes it all.
void save_settings(AccountClient& client);

// Signs out locally: e-mail and token gone, not verified; the address, the
// last sync time and the device token stay. Saves and answers the new status.
AccountStatus clear_account(AccountClient& client);

// Points the client at another server; that always signs out (also for the
// same address). Saves and answers the new status.
AccountStatus set_server_url(AccountClient& client, std::string url);

// Replaces the e-mail-verified flag and saves.
void set_email_verified(AccountClient& client, bool verified);

std::optional<std::string> stored_device_token(AccountClient& client);
// Replaces the stored device token (none clears it) and saves.
void set_device_token(AccountClient& client, std::optional<std::string> token);

}  // namespace corvane::shell
