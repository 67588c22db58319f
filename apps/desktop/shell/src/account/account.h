#pragma once

// The signed-in account as the back end holds it, and the account-server
// client that owns it. Start-up reads it from settings.json; the account and
// sync code changes it later, always under its lock.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include "account/http_client.h"

#include "json/json_reader.h"

namespace corvane::shell {

struct AccountState {
    std::string server_url;
    std::optional<std::string> email;  // present exactly when signed in
    std::optional<std::string> token;
    bool email_verified = false;
    std::optional<std::string> last_sync_at;
    std::optional<std::string> device_token;
};

// settings.json as read at start-up.
struct SettingsFile {
    std::optional<std::string> server_url;  // absent key: nullopt
    std::optional<std::string> email;
    bool email_verified = false;
    std::optional<std::string> token;
    std::optional<std::string> last_sync_at;
    std::optional<std::string> device_token;
};

// The built-in account-server address (fixed at build time).
std::string default_server_url();

// A flag that may be null, which reads as false.
json::Read<bool> flag_or_null(json::Reader& r);
// A record member read by flag_or_null, written as a boolean.
struct FlagCodec {
    json::Read<bool> read(json::Reader& r) const { return flag_or_null(r); }
    template <class Sink>
    void write(Sink& m, std::string_view key, bool v) const {
        m.boolean(key, v);
    }
};
inline constexpr FlagCodec as_flag;

// Reads settings.json: one object; known keys matched exactly, others
// skipped; a duplicate key, a value of the wrong type, a null serverUrl or
// anything but white space after the object fails the whole file.
Result<SettingsFile> read_settings_file(std::string_view text);
// The file's object, members in the order they are read.
nlohmann::ordered_json to_json(const SettingsFile& file);

// The account state start-up builds from the file (nullopt: the file was
// missing or unreadable). The address is always the built-in one; the
// token is kept only for the same server (byte-equal address, an absent
// one counting as built-in), the e-mail and its flag only with a token.
AccountState account_state_at_start(const std::optional<SettingsFile>& file,
                                    std::string_view builtin_url);

class AccountClient {
  public:
    // Signed out, on the built-in server, until load_at_start().
    AccountClient();
    // Start-up: reads `<data_dir>/settings.json` with the rules above and
    // writes nothing back.
    void load_at_start(const std::filesystem::path& data_dir, std::string_view builtin_url);

    const std::filesystem::path& settings_path() const { return settings_path_; }

    // Runs `f(AccountState&)` under the account-state lock. Keep it short.
    template <class F>
    auto with_state(F&& f) {
        std::lock_guard lock(mu_);
        return f(state_);
    }
    // Whether a bearer token is stored (copying no secret).
    bool has_token();

    // The one HTTP client of every account-server request.
    HttpClient& http() { return http_; }

  private:
    std::filesystem::path settings_path_;
    std::mutex mu_;
    AccountState state_;
    HttpClient http_;
};

}  // namespace corvane::shell
