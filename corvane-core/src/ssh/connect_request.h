#pragma once

// The ad-hoc target of `ssh_connect`: what the user typed into the connect
// box. Read from a command argument, never written.

#include <cstdint>
#include <optional>
#include <string>

#include "json/json_reader.h"
#include "ssh/connect_target.h"

namespace corvane {

struct ConnectRequest {
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    std::optional<std::string> password;
    std::optional<std::string> key_path;
    std::optional<std::string> key_passphrase;
};

// Object form, or the array form of exactly six values in field order (null
// for an absent optional value).
json::Read<ConnectRequest> read_connect_request(json::Reader& r);

// A key path, whatever its text, means key authentication (the password is
// dropped); otherwise the password, empty when absent. Nothing is checked
// here: a bad host, port or key fails when connecting.
ConnectTarget connect_target_from_request(ConnectRequest request);

}  // namespace corvane
