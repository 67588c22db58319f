#include "account/account.h"

#include <array>

#include "files/file_store.h"
#include "json/record_fields.h"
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

// Absent or a string: null is refused.
struct PresentTextCodec {
    json::Read<std::optional<std::string>> read(json::Reader& r) const { return r.string(); }
    template <class Sink>
    void write(Sink& m, std::string_view key, const std::optional<std::string>& v) const {
        if (v) m.text(key, *v);
    }
};

using json::as_nullable_text;
using json::as_optional_text;
using json::optional_field;

// Every member may be missing: the file only ever grew members.
constexpr auto kSettingsFields =
    json::table<SettingsFile>(
        "SettingsFile", optional_field<&SettingsFile::server_url>("serverUrl", PresentTextCodec{}),
        optional_field<&SettingsFile::email>("email", as_nullable_text),
        optional_field<&SettingsFile::email_verified>("emailVerified", as_flag),
        optional_field<&SettingsFile::token>("token", as_optional_text),
        optional_field<&SettingsFile::last_sync_at>("lastSyncAt", as_optional_text),
        optional_field<&SettingsFile::device_token>("deviceToken", as_optional_text))
        // Only the object form: the program never writes anything else.
        .object_only();

json::Read<SettingsFile> read_settings_object(json::Reader& r) {
    return json::read_record(r, kSettingsFields);
}

}  // namespace

Result<SettingsFile> read_settings_file(std::string_view text) {
    auto file = json::read_document(text, json::Options{}, read_settings_object);
    if (!file) return fail(json::core_error(file.error()));
    return std::move(*file);
}

nlohmann::ordered_json to_json(const SettingsFile& file) {
    return json::to_value(kSettingsFields, file);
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
