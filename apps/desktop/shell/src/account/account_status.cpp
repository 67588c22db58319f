#include "account/account_status.h"

#include "files/file_store.h"
#include "json/record_fields.h"
#include "util/secret.h"

namespace corvane::shell {

namespace {

using json::as_bool;
using json::as_nullable_text;
using json::as_text;
using json::field;

constexpr auto kStatusFields = json::table<AccountStatus>(
    "AccountStatus", field<&AccountStatus::server_url>("serverUrl", as_text),
    field<&AccountStatus::logged_in>("loggedIn", as_bool),
    field<&AccountStatus::email>("email", as_nullable_text),
    field<&AccountStatus::last_sync_at>("lastSyncAt", as_nullable_text),
    field<&AccountStatus::email_verified>("emailVerified", as_bool));

constexpr auto kPushFields =
    json::table<PushStatus>("PushStatus", field<&PushStatus::registered>("registered", as_bool),
                            field<&PushStatus::token>("token", as_nullable_text));

void sign_out(AccountState& s) {
    s.email.reset();
    if (s.token) wipe(*s.token);
    s.token.reset();
    s.email_verified = false;
}

AccountStatus status_of(const AccountState& s) {
    return {s.server_url, s.email.has_value(), s.email, s.last_sync_at, s.email_verified};
}

}  // namespace

Json to_json(const AccountStatus& status) {
    return json::to_value(kStatusFields, status);
}

Json to_json(const PushStatus& status) {
    return json::to_value(kPushFields, status);
}

std::optional<std::string> settings_file_text(const AccountState& s) {
    SettingsFile file{s.server_url, s.email,        s.email_verified,
                      s.token,      s.last_sync_at, s.device_token};
    Json j = to_json(file);
    if (file.token) wipe(*file.token);
    std::optional<std::string> text;
    try {
        text = j.dump(2);
    } catch (const nlohmann::json::exception&) {
        // Text that is not UTF-8 cannot be written; the save is dropped.
    }
    if (s.token) wipe(j["token"].get_ref<std::string&>());
    return text;
}

AccountStatus current_status(AccountClient& client) {
    return client.with_state([](AccountState& s) { return status_of(s); });
}

void save_settings(AccountClient& client) {
    const auto path = client.settings_path();
    client.with_state([&](AccountState& s) {
        auto text = settings_file_text(s);
        if (!text) return;
        if (!path.empty()) {
            if (auto file_lock = files::lock_path(path))
                (void)files::write_file_atomic(path, *text, 0600);
        }
        wipe(*text);  // it may hold the bearer token
    });
}

AccountStatus clear_account(AccountClient& client) {
    client.with_state([](AccountState& s) { sign_out(s); });
    save_settings(client);
    return current_status(client);
}

AccountStatus set_server_url(AccountClient& client, std::string url) {
    client.with_state([&](AccountState& s) {
        s.server_url = std::move(url);
        sign_out(s);
    });
    save_settings(client);
    return current_status(client);
}

void set_email_verified(AccountClient& client, bool verified) {
    client.with_state([&](AccountState& s) { s.email_verified = verified; });
    save_settings(client);
}

std::optional<std::string> stored_device_token(AccountClient& client) {
    return client.with_state([](AccountState& s) { return s.device_token; });
}

void set_device_token(AccountClient& client, std::optional<std::string> token) {
    client.with_state([&](AccountState& s) { s.device_token = std::move(token); });
    save_settings(client);
}

}  // namespace corvane::shell
