#pragma once

// Throwaway OpenSSH sshd instances for the suites (a C++ face on
// tests/fixtures/sshd/rig). Each instance has its own folder, port, host
// key, authorized keys and log; it is stopped and removed with the object.
// Failures throw std::runtime_error.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keys/host_key.h"

namespace corvane::testing {

// A name no resolver here knows; an sshd given it in `resolve` reaches it.
inline constexpr const char* kTargetName = "target.corvane.test";

struct SshdOptions {
    std::string key_type = "ed25519";  // ed25519, ecdsa or rsa
    // sshd_config lines that take precedence over the rig's defaults.
    std::vector<std::string> config;
    // Names that only this sshd resolves (name, address).
    std::vector<std::pair<std::string, std::string>> resolve;
    // The command of the "sftp" subsystem; "none" leaves the subsystem out.
    std::string sftp = "internal-sftp";
    // Channels one connection may have open at once.
    unsigned max_sessions = 100;
};

class Sshd {
  public:
    explicit Sshd(SshdOptions options = {});
    ~Sshd();
    Sshd(const Sshd&) = delete;
    Sshd& operator=(const Sshd&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    const std::filesystem::path& dir() const { return dir_; }
    // The host key sshd presents now.
    PublicKey host_key() const;

    // A new client key of `type` under the instance's folder, authorized
    // for the test user unless `authorize` is false.
    std::filesystem::path client_key(const std::string& type, const std::string& name,
                                     std::optional<std::string> passphrase = std::nullopt,
                                     bool authorize = true);

    void restart(bool new_host_key);
    // SIGSTOP / SIGCONT / SIGKILL for sshd and all its children.
    void pause();
    void resume();
    void kill();

    std::string log() const;
    std::size_t log_count(std::string_view needle) const;
    // Waits (bounded) until `needle` occurs at least `times` in the log.
    bool wait_for_log(std::string_view needle, std::size_t times = 1,
                      std::chrono::milliseconds limit = std::chrono::seconds(15)) const;

  private:
    void take(const std::string& json_text);

    std::filesystem::path dir_;
    std::uint16_t port_ = 0;
    std::string user_;
    std::string password_;
    std::string host_key_line_;
};

// The rig's test user without a password (for PermitEmptyPasswords yes).
std::string empty_password_user();

// The rig script of a fixture folder: tests/fixtures/FIXTURE/rig.
std::string rig_path(std::string_view fixture);

struct RigOutcome {
    int status = 0;  // the exit status, 128 + the signal when one ended it
    std::string out;
    std::string err;
};

// Runs a rig script with `args` to its end.
RigOutcome run_rig_command(const std::string& script, const std::vector<std::string>& args);

// Runs a rig script with `args`: its standard output, or a throw with its
// exit status and standard error.
std::string run_rig_script(const std::string& script, const std::vector<std::string>& args);

}  // namespace corvane::testing
