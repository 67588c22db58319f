#pragma once

// A resolved connection target and how it authenticates.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "util/secret.h"

namespace corvane {

struct Credentials {
    // Password authentication with this text (possibly empty).
    struct Password {
        SecretString password;
    };
    // Public-key authentication with the key read from `path`, decrypted
    // with `passphrase` when one is given.
    struct Key {
        std::filesystem::path path;
        std::optional<SecretString> passphrase;
    };
    std::variant<Password, Key> method;

    static Credentials password(std::string text) {
        return {Password{SecretString(std::move(text))}};
    }
    static Credentials key(std::filesystem::path path,
                           std::optional<std::string> passphrase = std::nullopt) {
        Key k{std::move(path), std::nullopt};
        if (passphrase) k.passphrase.emplace(std::move(*passphrase));
        return {std::move(k)};
    }
};

struct ConnectTarget {
    std::string host;
    std::string username;
    Credentials credentials;
    // The one jump host through which `host` is reached; a jump target's
    // own `jump` is never consulted.
    std::unique_ptr<ConnectTarget> jump;
    std::uint16_t port = 22;
};

}  // namespace corvane
