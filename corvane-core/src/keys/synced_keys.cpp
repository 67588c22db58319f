#include "keys/synced_keys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>

#include "files/file_store.h"
#include "json/record_reading.h"
#include "util/try.h"

namespace corvane {

namespace {

constexpr std::array<std::string_view, 3> kRecordKeys = {"serverUrl", "email", "ids"};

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
    if (kind != json::Kind::Object) return std::unexpected(r.wrong_type("struct SyncedKeyIds"));
    auto seen = CORVANE_TRY(json::read_members(r, kRecordKeys, field));
    if (auto missing = json::first_missing(r, kRecordKeys, seen, 3))
        return std::unexpected(std::move(*missing));
    return record;
}

Result<void> write_synced_key_ids(const fs::path& dir, const SyncedKeyIds& record) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["serverUrl"] = record.account.server_url;
    j["email"] = record.account.email ? nlohmann::ordered_json(*record.account.email) : nullptr;
    j["ids"] = record.ids;
    std::string text;
    try {
        text = j.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return fail(CoreError::json(e.what()));
    }
    return files::write_file_atomic(synced_key_ids_path(dir), text, 0600);
}

// Deletes the key file of a recorded id: a regular file only (a folder or a
// link standing there is not ours to remove); a missing one is fine.
Result<void> remove_key_file(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return fail(CoreError::io_errno(errno));
    }
    if (!S_ISREG(st.st_mode)) return {};
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(CoreError::io_errno(errno));
    return {};
}

// The pulled files and keys.json first, then the deletions: a failure on
// the way leaves every listed key with its file. keys.json's lock is held.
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
    CORVANE_TRY(write_key_entries_locked(key_list_path(dir), entries));
    if (auto record = read_synced_key_ids(dir); record && record->account == account) {
        const std::set<std::string> pulled(ids.begin(), ids.end());
        for (const auto& id : record->ids) {
            if (pulled.contains(id) || !is_plain_key_id(id)) continue;
            auto path = CORVANE_TRY(key_file_path(dir, id));
            CORVANE_TRY(remove_key_file(path));
        }
    }
    return write_synced_key_ids(dir, SyncedKeyIds{account, std::move(ids)});
}

}  // namespace

fs::path synced_key_ids_path(const fs::path& dir) {
    return dir / "key_sync.json";
}

std::optional<SyncedKeyIds> read_synced_key_ids(const fs::path& dir) {
    auto text = files::read_text_file(synced_key_ids_path(dir));
    if (!text || !*text) return std::nullopt;
    auto record = json::read_document(**text, json::Options{}, read_record);
    if (!record) return std::nullopt;
    return std::move(*record);
}

Result<std::vector<SyncedKey>> load_synced_keys(const KeyStore& store) {
    const fs::path& dir = store.dir;
    auto entries = CORVANE_TRY(load_key_entries(dir));
    std::vector<SyncedKey> keys;
    keys.reserve(entries.size());
    for (auto& entry : entries) {
        auto path = CORVANE_TRY(key_file_path(dir, entry.id));
        auto text = CORVANE_TRY(files::read_text_file(path));
        if (!text) return fail(CoreError::io_errno(ENOENT));
        keys.push_back(SyncedKey{std::move(entry), SecretString(std::move(*text))});
    }
    return keys;
}

Result<bool> replace_synced_keys(const KeyStore& store, const std::vector<SyncedKey>& keys,
                                 const SyncAccount& account,
                                 const std::function<bool()>& still_wanted) {
    auto record_lock = CORVANE_TRY(files::lock_path(synced_key_ids_path(store.dir)));
    auto list_lock = CORVANE_TRY(files::lock_path(key_list_path(store.dir)));
    if (still_wanted && !still_wanted()) return false;
    CORVANE_TRY(replace_local_keys(store.dir, keys, account));
    return true;
}

Result<void> record_synced_key_ids(const KeyStore& store, const SyncedKeyIds& record) {
    auto lock = CORVANE_TRY(files::lock_path(synced_key_ids_path(store.dir)));
    return write_synced_key_ids(store.dir, record);
}

}  // namespace corvane
