#pragma once

// Our own known_hosts file in the data directory (not ~/.ssh): the
// host-key check, appending, removing and listing.
//
// Appends and rewrites alike hold the file's process-wide lock, and a
// rewrite replaces the file atomically, so neither a crash nor a
// concurrent append can lose trusted keys. The lock is never held while
// waiting for the user.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "keys/fingerprint.h"
#include "keys/host_key.h"
#include "util/core_error.h"

namespace corvane {

// The host as configured for port 22, "[host]:port" for any other port.
std::string known_hosts_name(std::string_view host, std::uint16_t port);

// Whether the server's key is trusted: silently when a line of the host
// holds it, else by asking through `prompt` (recording the key when the
// user accepts). Blocking: runs on a connection's own thread and may wait
// for the user without limit. A file that cannot be read, or a matching
// line whose key does not parse, fails with CoreError::Ssh.
Result<bool> verify_host_key(const std::filesystem::path& known_hosts, std::string_view host,
                             std::uint16_t port, const PublicKey& server_key,
                             const HostKeyPromptCallback& prompt);

// Appends "NAME TYPE BASE64\n", completing a last line that lacks its
// line feed first. A host holding a control character, a space or a comma
// is refused ("invalid host name: " and the name as a JSON string) and
// nothing is written.
Result<void> append_known_host(std::string_view host, std::uint16_t port, const PublicKey& key,
                               const std::filesystem::path& known_hosts);

// Rewrites the file without the lines whose host list names `name`
// exactly. Hashed entries never equal a name.
Result<void> remove_host_lines(const std::filesystem::path& known_hosts, std::string_view name);

// Whether a line's host list lacks `name` (a line with no field lacks it).
bool line_lacks_host(std::string_view line, std::string_view name);

// The bodies of the commands, on the data directory. The list is empty
// when the file cannot be read. Delete does nothing when the file cannot
// be read; a failed write answers the system's text without prefix.
std::vector<KnownHostInfo> known_hosts_list(const std::filesystem::path& data_dir);
Result<void> known_hosts_delete(const std::filesystem::path& data_dir, std::string_view host);

std::filesystem::path known_hosts_path(const std::filesystem::path& data_dir);

}  // namespace corvane
