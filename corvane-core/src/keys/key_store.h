#pragma once

// The key store: `keys.json` in the data directory lists one KeyEntry per
// key, and `keys/<id>` holds each key's OpenSSH private-key file.
//
// An id becomes a file name, and ids also arrive from the account server
// and hand-edited files, so every operation that turns one into a path
// takes plain names only. `keys.json` is replaced atomically under its
// process-wide lock; key files are private (0600) in a private folder.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/file_store.h"
#include "json/json_reader.h"
#include "keys/openssh_key.h"
#include "records/record_store.h"
#include "util/core_error.h"
#include "util/secret.h"

namespace corvane {

namespace fs = std::filesystem;

struct KeyEntry {
    std::string id;
    std::string name;
    std::string key_type;
    std::string public_key_openssh;
    bool has_passphrase = false;
    bool operator==(const KeyEntry&) const = default;
};

// A key as it travels to and from the account server: the entry and the
// whole text of its private-key file.
struct SyncedKey {
    KeyEntry entry;
    SecretString private_key_openssh;
};

nlohmann::ordered_json to_json(const KeyEntry& entry);
// The generic value of a SyncedKey (members in key order).
nlohmann::json to_value(const SyncedKey& key);

// Object form, or the array form of the five values in field order.
json::Read<KeyEntry> read_key_entry(json::Reader& r);
// Object form only; all six keys required.
json::Read<SyncedKey> read_synced_key(json::Reader& r);

template <>
struct RecordFile<KeyEntry> {
    static constexpr const char* file_name = "keys.json";
    static constexpr mode_t mode = 0600;
    static json::Read<KeyEntry> read_one(json::Reader& r) { return read_key_entry(r); }
};

// Whether an id can name a file in the keys folder: not empty, not "." or
// "..", and without "/", "\" or NUL.
bool is_plain_key_id(std::string_view id);

// dir/"keys"/id; any other id than a plain name fails with
// "vault error: invalid key id: " and the id.
Result<fs::path> key_file_path(const fs::path& dir, std::string_view id);
fs::path key_list_path(const fs::path& dir);

Result<std::vector<KeyEntry>> read_key_entries(const fs::path& path);
Result<std::vector<KeyEntry>> load_key_entries(const fs::path& dir);
// Takes the file's lock. For a read-modify-write, hold
// files::lock_path(path) across it and write with write_key_entries_locked.
Result<void> write_key_entries(const fs::path& path, const std::vector<KeyEntry>& entries);
Result<void> write_key_entries_locked(const fs::path& path, const std::vector<KeyEntry>& entries);

// The first entry with this id (byte comparison).
Result<std::optional<KeyEntry>> find_key_entry(const fs::path& dir, std::string_view id);

// Writes the key file (as handed: plain or encrypted), then appends the
// entry. When the entry cannot be listed, the key file is removed again.
Result<KeyEntry> store_key(const fs::path& dir, std::string_view name,
                           const OpensshPrivateKey& key);

// Removes every entry with the id, then its key file (a missing file is
// fine). False, with nothing written, when no entry has the id.
Result<bool> delete_key_entry(const fs::path& dir, std::string_view id);

// Reads downloaded keys in order; the first rejected value fails the whole
// list with the reader's description as a text error.
Result<std::vector<SyncedKey>> synced_keys_from_values(std::vector<nlohmann::json> values);

// A handle on the data directory.
struct KeyStore {
    fs::path dir;

    Result<std::vector<KeyEntry>> list() const { return load_key_entries(dir); }
    Result<std::optional<KeyEntry>> find(std::string_view id) const {
        return find_key_entry(dir, id);
    }
    Result<KeyEntry> store(std::string_view name, const OpensshPrivateKey& key) const {
        return store_key(dir, name, key);
    }
    Result<bool> remove(std::string_view id) const { return delete_key_entry(dir, id); }
    Result<fs::path> key_path(std::string_view id) const { return key_file_path(dir, id); }
};

}  // namespace corvane
