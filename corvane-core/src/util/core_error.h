#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvane {

// The one error type of the core. Its display texts reach the page unchanged,
// so they are part of the external interface.
class CoreError {
  public:
    enum class Kind {
        Ssh,
        Key,
        SshKey,
        Sftp,
        AuthFailed,
        SessionNotFound,
        SessionClosed,
        Forward,
        ForwardNotRunning,
        Vault,
        Io,
        Json,
        Account,
        Text,
    };

    static CoreError ssh(std::string detail) { return {Kind::Ssh, std::move(detail)}; }
    static CoreError key(std::string detail) { return {Kind::Key, std::move(detail)}; }
    static CoreError ssh_key(std::string detail) { return {Kind::SshKey, std::move(detail)}; }
    static CoreError sftp(std::string detail) { return {Kind::Sftp, std::move(detail)}; }
    static CoreError auth_failed() { return {Kind::AuthFailed, {}}; }
    static CoreError session_not_found(std::uint64_t id) { return {Kind::SessionNotFound, {}, id}; }
    static CoreError session_closed() { return {Kind::SessionClosed, {}}; }
    static CoreError forward(std::string detail) { return {Kind::Forward, std::move(detail)}; }
    static CoreError forward_not_running(std::string rule_id) {
        return {Kind::ForwardNotRunning, std::move(rule_id)};
    }
    static CoreError vault(std::string detail) { return {Kind::Vault, std::move(detail)}; }
    // An operating-system failure: the system's message and the code.
    static CoreError io_errno(int err);
    // A failure the I/O layer detects itself; the message stands alone.
    static CoreError io(std::string message) { return {Kind::Io, std::move(message)}; }
    static CoreError json(std::string detail) { return {Kind::Json, std::move(detail)}; }
    // A failure on the way to or from the account server; its text is whole
    // ("not logged in", "cannot reach account server: ...", the server's
    // own "error", ...).
    static CoreError account(std::string text) { return {Kind::Account, std::move(text)}; }
    // A failure whose text the page has always been given as it stands, with
    // no kind's prefix ("unknown host key request", a reader's fault, ...).
    static CoreError text(std::string text) { return {Kind::Text, std::move(text)}; }

    Kind kind() const { return kind_; }
    // The payload text without the variant's prefix.
    const std::string& detail() const { return detail_; }
    std::uint64_t session_id() const { return session_id_; }

    std::string to_string() const;

    bool operator==(const CoreError&) const = default;

  private:
    CoreError(Kind kind, std::string detail, std::uint64_t session_id = 0)
        : kind_(kind), detail_(std::move(detail)), session_id_(session_id) {}

    Kind kind_;
    std::string detail_;
    std::uint64_t session_id_;
};

template <class T>
using Result = std::expected<T, CoreError>;

inline std::unexpected<CoreError> fail(CoreError e) {
    return std::unexpected(std::move(e));
}

// "No such file or directory (os error 2)": the form every I/O failure takes.
std::string os_error_text(int err);

}  // namespace corvane
