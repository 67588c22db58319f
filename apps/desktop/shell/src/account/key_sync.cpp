/*
 * Syncs SSH keys as one collection and keeps key_sync.json, a record of the key ids the last sync
 * left and the account they belong to. keys_collection wires up three callbacks. pull decodes the
 * server's items, checks that each id is a plain file name, and under a lock on the record's path
 * rewrites the key files, the key list and the record. local_values loads each listed entry with
 * its private-key file. kept rewrites the record with the ids both sides hold. Stale key files are
 * deleted only when the record's account matches the current one, so a sync under another server
 * URL or email never removes files it did not list.
 */
#include "account/key_sync.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>

#include "files/file_store.h"
#include "json/record_reading.h"
#include "util/try.h"

namespace corvane::shell {

namespace fs = std::filesystem;

namespace {

// The index into this array is what field receives, so 0, 1 and 2 stand for serverUrl, email and
// ids, and the order must match the switch below.
constexpr std::array<std::string_view, 3> kRecordKeys = {"serverUrl", "email", "ids"};

// Each element must be a string, and any other type fails the whole record.
json::Read<std::vector<std::string>> read_ids(json::Reader& r) {
    std::vector<std::string> ids;
    CORVANE_TRY(r.array_begin());
    for (;;) {
        auto more = CORVANE_TRY(r.has_element());
        if (!more) break;
        ids.push_back(CORVANE_TRY(r.string()));
    }
    CORVANE_TRY(r.array_end());
    return ids;
}

// All three keys are checked for after the members are read: the first one not seen fails the
// read, while a key seen twice goes through read_members.
json::Read<SyncedKeyIds> read_record(json::Reader& r) {
    SyncedKeyIds record;
    auto field = [&](std::size_t i) -> json::Read<void> {
        switch (i) {
            case 0:
                record.account.server_url = CORVANE_TRY(r.string());
                break;
            case 1:
                record.account.email = CORVANE_TRY(json::optional_string(r));
                break;
            case 2:
                record.ids = CORVANE_TRY(read_ids(r));
                break;
        }
        return {};
    };
    auto kind = CORVANE_TRY(r.peek());
    // The type is checked first, so a non-object document fails with a message naming SyncedKeyIds
    // rather than a member error.
    if (kind != json::Kind::Object) return std::unexpected(r.wrong_type("struct SyncedKeyIds"));
    auto seen = CORVANE_TRY(json::read_members(r, kRecordKeys, field));
    if (auto missing = json::first_missing(r, kRecordKeys, seen, 3))
        return std::unexpected(std::move(*missing));
    return record;
}

// Deletes the key file of a recorded id: a regular file only (a folder or a
// link standing there is not ours to remove); a missing one is fine.
Result<void> remove_key_file(const fs::path& path) {
    struct stat st {};
    // lstat looks at the name itself, so a link is judged as a link and is never followed to its
    // target.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return fail(CoreError::io_errno(errno));
    }
    if (!S_ISREG(st.st_mode)) return {};
    // An ENOENT here means the file went away between lstat and unlink, which counts as removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(CoreError::io_errno(errno));
    return {};
}

// The pulled files and keys.json first, then the deletions: a failure on
// the way leaves every listed key with its file.
Result<void> replace_local_keys(const fs::path& dir, const std::vector<SyncedKey>& keys,
                                const SyncAccount& account) {
    CORVANE_TRY(files::create_private_dir(dir / "keys"));
    std::vector<KeyEntry> entries;
    std::vector<std::string> ids;
    for (const auto& k : keys) {
        auto path = CORVANE_TRY(key_file_path(dir, k.entry.id));
        // Renamed over the name: a link standing there is replaced, not
        // followed.
        CORVANE_TRY(files::write_file_atomic(path, k.private_key_openssh.get(), 0600));
        entries.push_back(k.entry);
        ids.push_back(k.entry.id);
    }
    // The list is written only after every key file is in place, so each entry it names already
    // has its file.
    CORVANE_TRY(write_key_entries(key_list_path(dir), entries));
    // A record that is missing, unreadable or made for another account deletes nothing. For
    // example, recorded ids {a, b, c} and pulled ids {a, c} remove only b's file; ids that are not
    // plain names are skipped.
    if (auto record = read_synced_key_ids(dir); record && record->account == account) {
        const std::set<std::string> pulled(ids.begin(), ids.end());
        for (const auto& id : record->ids) {
            if (pulled.contains(id) || !is_plain_key_id(id)) continue;
            auto path = CORVANE_TRY(key_file_path(dir, id));
            CORVANE_TRY(remove_key_file(path));
        }
    }
    // The record is written last, with the pulled ids in the server's order.
    return write_synced_key_ids(dir, SyncedKeyIds{account, std::move(ids)});
}

}  // namespace

SyncAccount sync_account(AccountClient& client) {
    // Both values are copied under with_state, so the pair comes from one moment of the account's
    // state.
    return client.with_state([](AccountState& s) { return SyncAccount{s.server_url, s.email}; });
}

fs::path synced_key_ids_path(const fs::path& dir) {
    return dir / "key_sync.json";
}

std::optional<SyncedKeyIds> read_synced_key_ids(const fs::path& dir) {
    auto text = files::read_text_file(synced_key_ids_path(dir));
    // A read error, an absent file and a malformed document all give no record alike.
    if (!text || !*text) return std::nullopt;
    auto record = json::read_document(**text, json::Options{}, read_record);
    if (!record) return std::nullopt;
    return std::move(*record);
}

Result<void> write_synced_key_ids(const fs::path& dir, const SyncedKeyIds& record) {
    // ordered_json keeps the keys in the order serverUrl, email, ids. email is written as null
    // when there is none.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["serverUrl"] = record.account.server_url;
    j["email"] = record.account.email ? nlohmann::ordered_json(*record.account.email) : nullptr;
    j["ids"] = record.ids;
    std::string text;
    try {
        // The output is indented by two. dump throws on a string that is not valid UTF-8, and that
        // is reported as a JSON error.
        text = j.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return fail(CoreError::json(e.what()));
    }
    return files::write_file_atomic(synced_key_ids_path(dir), text, 0600);
}

std::vector<nlohmann::json> synced_keys_to_values(const std::vector<SyncedKey>& keys) {
    std::vector<nlohmann::json> values;
    values.reserve(keys.size());
    for (const auto& k : keys) values.push_back(to_value(k));
    return values;
}

Result<std::vector<SyncedKey>> load_synced_keys(const fs::path& dir) {
    auto entries = CORVANE_TRY(load_key_entries(dir));
    std::vector<SyncedKey> keys;
    keys.reserve(entries.size());
    for (auto& entry : entries) {
        auto path = CORVANE_TRY(key_file_path(dir, entry.id));
        auto text = CORVANE_TRY(files::read_text_file(path));
        // A listed key without its file fails the whole load with ENOENT, so a push never sends an
        // entry without its private key.
        if (!text) return fail(CoreError::io_errno(ENOENT));
        keys.push_back(SyncedKey{std::move(entry), SecretString(std::move(*text))});
    }
    return keys;
}

AccountResult<void> pull_keys(const fs::path& dir, std::vector<nlohmann::json> items,
                              const SyncAccount& account) {
    auto keys = synced_keys_from_values(std::move(items));
    // One bad item fails the pull before anything is written.
    if (!keys) return std::unexpected(malformed("keys", keys.error()));
    // An id becomes a file name: "../x" or "/x" would write anywhere.
    for (const auto& k : *keys)
        if (!is_plain_key_id(k.entry.id))
            return std::unexpected(malformed("keys", "invalid key id: " + k.entry.id));
    // The lock is taken on the record's path, the same path kept locks, so the two do not write
    // the record at once.
    auto lock = files::lock_path(synced_key_ids_path(dir));
    if (auto replaced = replace_local_keys(dir, *keys, account); !replaced)
        return std::unexpected(replaced.error().to_string());
    return {};
}

Collection keys_collection(const fs::path& dir, SyncAccount account) {
    Collection c;
    c.name = "keys";
    // The key list's modification time is what dates the local copy of this collection.
    c.file = key_list_path(dir);
    c.pull = [dir, account](std::vector<nlohmann::json> items) {
        return pull_keys(dir, std::move(items), account);
    };
    c.local_values = [dir]() -> AccountResult<std::vector<nlohmann::json>> {
        auto keys = load_synced_keys(dir);
        if (!keys) return std::unexpected(keys.error().to_string());
        return synced_keys_to_values(*keys);
    };
    // Only the record is rewritten here. Key files are left as they are.
    c.kept = [dir, account](std::vector<std::string> ids) -> AccountResult<void> {
        auto lock = files::lock_path(synced_key_ids_path(dir));
        if (auto written = write_synced_key_ids(dir, SyncedKeyIds{account, std::move(ids)});
            !written)
            return std::unexpected(written.error().to_string());
        return {};
    };
    return c;
}

}  // namespace corvane::shell
