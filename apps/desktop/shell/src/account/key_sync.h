#pragma once

// The keys collection of a sync. Keys travel with the whole text of their
// private-key files, and a pull writes those files into the keys folder.
//
// The folder may hold keys that were never synced and files that are no
// keys, so a pull deletes only what it knows the account had: each
// successful keys step records, for the signed-in account (server address
// and e-mail), the ids that both sides then hold (`key_sync.json`, private,
// replaced atomically). A later pull for the same account deletes the file
// of a recorded id that the pulled list lacks, and nothing else.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/collection_sync.h"
#include "keys/key_store.h"

namespace corvane::shell {

// The account a record of synced ids belongs to.
struct SyncAccount {
    std::string server_url;
    std::optional<std::string> email;
    bool operator==(const SyncAccount&) const = default;
};
// The signed-in account as the state holds it now.
SyncAccount sync_account(AccountClient& client);

struct SyncedKeyIds {
    SyncAccount account;
    std::vector<std::string> ids;
};

std::filesystem::path synced_key_ids_path(const std::filesystem::path& dir);
// nullopt when there is no record, or none that reads as one (nothing is
// deleted then).
std::optional<SyncedKeyIds> read_synced_key_ids(const std::filesystem::path& dir);
Result<void> write_synced_key_ids(const std::filesystem::path& dir, const SyncedKeyIds& record);

// The generic values of the keys, in order, with all six members.
std::vector<nlohmann::json> synced_keys_to_values(const std::vector<SyncedKey>& keys);

// The keys of keys.json with the text of their private-key files, in file
// order; a file that cannot be read fails with its I/O text.
Result<std::vector<SyncedKey>> load_synced_keys(const std::filesystem::path& dir);

// Makes the server's items the local keys of `account`. Every pulled id
// must be a plain name, else nothing is touched. Then: the keys folder is
// made, the files of recorded ids the list lacks are deleted (regular files
// only), each pulled key's file is replaced (0600; a link at its name is
// replaced, not followed), keys.json lists the pulled keys, and the record
// holds their ids.
AccountResult<void> pull_keys(const std::filesystem::path& dir, std::vector<nlohmann::json> items,
                              const SyncAccount& account);

// The keys collection of `dir` for `account`.
Collection keys_collection(const std::filesystem::path& dir, SyncAccount account);

}  // namespace corvane::shell
