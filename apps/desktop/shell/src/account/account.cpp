#include "account/account.h"

#include <array>

#include "files/file_store.h"
#include "json/record_reading.h"
#include "util/secret.h"
#include "util/try.h"

namespace corvane::shell {

std::string default_server_url() {
    return CORVANE_ACCOUNT_SERVER_URL;
}

json::Read<bool> flag_or_null(json::Reader& r) {
    auto k = CORVANE_TRY(r.peek());
    if (k == json::Kind::Null) {
        CORVANE_TRY(r.null("a boolean"));
        return false;
    }
    return r.boolean();
}

namespace {

enum Field : std::size_t { ServerUrl, Email, EmailVerified, Token, LastSyncAt, DeviceToken };
constexpr std::array<std::string_view, 6> settings_keys = {
    "serverUrl", "email", "emailVerified", "token", "lastSyncAt", "deviceToken"};

json::Read<SettingsFile> read_settings_object(json::Reader& r) {
    SettingsFile out;
    auto field = [&](std::size_t index) -> json::Read<void> {
        switch (index) {
            case ServerUrl:
                out.server_url = CORVANE_TRY(r.string());
                break;
            case Email:
                out.email = CORVANE_TRY(json::optional_string(r));
                break;
            case EmailVerified:
                out.email_verified = CORVANE_TRY(flag_or_null(r));
                break;
            case Token:
                out.token = CORVANE_TRY(json::optional_string(r));
                break;
            case LastSyncAt:
                out.last_sync_at = CORVANE_TRY(json::optional_string(r));
                break;
            case DeviceToken:
                out.device_token = CORVANE_TRY(json::optional_string(r));
                break;
        }
        return {};
    };
    auto kind = CORVANE_TRY(r.peek());
    // Only the object form: the program never writes anything else.
    if (kind != json::Kind::Object) return std::unexpected(r.wrong_type("struct SettingsFile"));
    CORVANE_TRY(json::read_members(r, settings_keys, field));
    return out;
}

}  // namespace

json::Read<SettingsFile> read_settings_file(std::string_view text) {
    return json::read_document(text, json::Options{}, read_settings_object);
}

AccountState account_state_at_start(const std::optional<SettingsFile>& file,
                                    std::string_view builtin_url) {
    AccountState state;
    state.server_url = std::string(builtin_url);
    if (!file) return state;
    const bool same_server = !file->server_url || *file->server_url == builtin_url;
    if (same_server) state.token = file->token;
    if (same_server && file->token) {
        state.email = file->email;
        state.email_verified = file->email_verified;
    }
    state.last_sync_at = file->last_sync_at;
    state.device_token = file->device_token;
    return state;
}

namespace {

std::optional<SettingsFile> load_settings(const std::filesystem::path& path) {
    auto text = files::read_text_file(path);
    if (!text || !*text) return std::nullopt;
    auto parsed = read_settings_file(**text);
    wipe(**text);  // it may hold the bearer token
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

}  // namespace

AccountClient::AccountClient() {
    state_.server_url = default_server_url();
}

void AccountClient::load_at_start(const std::filesystem::path& data_dir,
                                  std::string_view builtin_url) {
    auto path = data_dir / "settings.json";
    auto file = load_settings(path);
    std::lock_guard lock(mu_);
    settings_path_ = std::move(path);
    state_ = account_state_at_start(file, builtin_url);
    if (file && file->token) wipe(*file->token);
}

bool AccountClient::has_token() {
    std::lock_guard lock(mu_);
    return state_.token.has_value();
}

}  // namespace corvane::shell
