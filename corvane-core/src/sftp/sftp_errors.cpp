/*
 * Turns each SFTP failure the client meets into a CoreError with a fixed text, most of the Sftp
 * kind and a few of the Io kind. A server status code is named from a table indexed by the code. A
 * whole status becomes that name, ": " and the server's message. check_remote_path is the one
 * check here rather than a constructor, and it fails with the NUL-byte error.
 */
#include "sftp/sftp_errors.h"

#include <array>

namespace corvane::sftp {

namespace {

// Indexed by the version 3 status code, so the order must match StatusCode: entry 3 is "Permission
// denied", entry 8 "Operation unsupported".
constexpr std::array<std::string_view, 9> kStatusNames = {
    "Ok",          "Eof",           "No such file",    "Permission denied",     "Failure",
    "Bad message", "No connection", "Connection lost", "Operation unsupported",
};

// The shared prefix of the remote and local "file changed" errors, so both read the same after
// their kind.
constexpr std::string_view kChangedText = "file changed while it was read: ";

}  // namespace

std::string status_name(std::uint32_t code) {
    // Codes 0 to 8 take a table name; 9 or above, e.g. 12, gives "Unknown status 12".
    if (code < kStatusNames.size()) return std::string(kStatusNames[code]);
    return "Unknown status " + std::to_string(code);
}

std::string status_text(const Status& status) {
    // Code 2 with the message "gone" reads "No such file: gone"; an empty message still leaves the
    // ": ".
    return status_name(status.code) + ": " + status.message;
}

CoreError status_error(const Status& status) {
    return CoreError::sftp(status_text(status));
}

CoreError timeout_error() {
    return CoreError::sftp("Timeout");
}

CoreError unexpected_packet() {
    return CoreError::sftp("Unexpected packet");
}

CoreError dir_handle_limit() {
    return CoreError::sftp("Limit exceeded: Handle limit reached");
}

CoreError file_handle_limit() {
    return CoreError::sftp("Limit exceeded: handle limit reached");
}

CoreError no_file() {
    return CoreError::sftp("no file");
}

CoreError connection_closed() {
    return CoreError::sftp("I/O: connection closed");
}

CoreError channel_closed() {
    return CoreError::sftp("I/O: channel closed");
}

CoreError subsystem_refused() {
    return CoreError::sftp("I/O: subsystem request refused");
}

CoreError reply_too_long(std::uint32_t length) {
    return CoreError::sftp("reply too long: " + std::to_string(length));
}

CoreError path_holds_nul() {
    return CoreError::sftp("path holds a NUL byte");
}

CoreError listing_too_long() {
    return CoreError::sftp("folder listing too long");
}

CoreError tree_too_large() {
    return CoreError::sftp("folder tree too large");
}

CoreError remote_name_too_long() {
    return CoreError::sftp("File name too long");
}

CoreError not_a_regular_file(std::string_view path) {
    // Of the Io kind, so it reads as the same error a local source gives.
    return CoreError::io("not a regular file: " + std::string(path));
}

CoreError file_changed(std::string_view path) {
    // The same text as local_file_changed below; only the kind differs, Sftp here and Io there.
    return CoreError::sftp(std::string(kChangedText).append(path));
}

CoreError local_file_changed(std::string_view path) {
    return CoreError::io(std::string(kChangedText).append(path));
}

CoreError download_mismatch(std::uint64_t on_disk, std::uint64_t received) {
    return CoreError::sftp("downloaded file holds " + std::to_string(on_disk) + " bytes, not the " +
                           std::to_string(received) + " received");
}

Result<void> check_remote_path(std::string_view path) {
    // A std::string_view may hold embedded NUL bytes, so its whole length is searched; an empty
    // path passes.
    if (path.find('\0') != std::string_view::npos) return fail(path_holds_nul());
    return {};
}

}  // namespace corvane::sftp
