#pragma once

// The keys folder as an account synchronises it. Keys travel with the whole
// text of their private-key files, and a pull writes those files into the
// keys folder.
//
// The folder may hold keys that were never synced and files that are no
// keys, so a pull deletes only what it knows the account had: each
// successful keys step records, for the signed-in account (server address
// and e-mail), the ids that both sides then hold (`key_sync.json`, private,
// replaced atomically). A later pull for the same account deletes the file
// of a recorded id that the pulled list lacks, and nothing else.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "keys/key_store.h"
#include "util/core_error.h"

namespace corvane {

// The account a record of synced ids belongs to.
struct SyncAccount {
    std::string server_url;
    std::optional<std::string> email;
    bool operator==(const SyncAccount&) const = default;
};

struct SyncedKeyIds {
    SyncAccount account;
    std::vector<std::string> ids;
};

fs::path synced_key_ids_path(const fs::path& dir);
// nullopt when there is no record, or none that reads as one (nothing is
// deleted then).
std::optional<SyncedKeyIds> read_synced_key_ids(const fs::path& dir);

// The keys of keys.json with the text of their private-key files, in file
// order; a file that cannot be read fails with its I/O text.
Result<std::vector<SyncedKey>> load_synced_keys(const KeyStore& store);

// Makes `keys` (plain ids only) the local keys of `account`, under the
// record's lock and then keys.json's: the keys folder is made, each key's
// file is replaced (0600; a link at its name is replaced, not followed),
// keys.json lists the keys, the files of recorded ids the list lacks are
// deleted (regular files only), and the record holds the new ids. A failure
// on the way leaves every listed key with its file. `still_wanted`, when
// given, is asked under both locks before anything is written: false (a
// save landed since the pull was decided) writes nothing and answers false.
Result<bool> replace_synced_keys(const KeyStore& store, const std::vector<SyncedKey>& keys,
                                 const SyncAccount& account,
                                 const std::function<bool()>& still_wanted = {});

// Records the ids both sides hold after a step without a pull, under the
// record's lock.
Result<void> record_synced_key_ids(const KeyStore& store, const SyncedKeyIds& record);

}  // namespace corvane
