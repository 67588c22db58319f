#include "keys/key_store.h"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "json/record_fields.h"
#include "keys/ssh_key.h"
#include "records/records.h"
#include "util/random.h"
#include "util/try.h"

namespace corvane {

namespace {

using json::as_bool;
using json::as_text;
using json::field;

struct SecretTextCodec {
    json::Read<SecretString> read(json::Reader& r) const {
        auto text = CORVANE_TRY(r.string());
        return SecretString(std::move(text));
    }
    template <class Sink>
    void write(Sink& m, std::string_view key, const SecretString& v) const {
        m.text(key, v.get());
    }
};

constexpr auto kKeyEntryFields = json::table<KeyEntry>(
    "KeyEntry", field<&KeyEntry::id>("id", as_text), field<&KeyEntry::name>("name", as_text),
    field<&KeyEntry::key_type>("keyType", as_text),
    field<&KeyEntry::public_key_openssh>("publicKeyOpenssh", as_text),
    field<&KeyEntry::has_passphrase>("hasPassphrase", as_bool));

// The entry's members beside the private key's text, in one object.
constexpr auto kSyncedKeyFields =
    json::extend<SyncedKey, &SyncedKey::entry>(
        "SyncedKey", kKeyEntryFields,
        field<&SyncedKey::private_key_openssh>("privateKeyOpenssh", SecretTextCodec{}))
        .object_only();

}  // namespace

nlohmann::ordered_json to_json(const KeyEntry& e) {
    return json::to_value(kKeyEntryFields, e);
}

nlohmann::json to_value(const SyncedKey& k) {
    return json::to_value<nlohmann::json>(kSyncedKeyFields, k);
}

json::Read<KeyEntry> read_key_entry(json::Reader& r) {
    return json::read_record(r, kKeyEntryFields);
}

json::Read<SyncedKey> read_synced_key(json::Reader& r) {
    return json::read_record(r, kSyncedKeyFields);
}

bool is_plain_key_id(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return false;
    return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Result<fs::path> key_file_path(const fs::path& dir, std::string_view id) {
    if (!is_plain_key_id(id)) return fail(CoreError::vault("invalid key id: " + std::string(id)));
    return dir / "keys" / std::string(id);
}

fs::path key_list_path(const fs::path& dir) {
    return dir / "keys.json";
}

Result<std::vector<KeyEntry>> read_key_entries(const fs::path& path) {
    return record_store::read<KeyEntry>(path);
}

Result<std::vector<KeyEntry>> load_key_entries(const fs::path& dir) {
    return read_key_entries(key_list_path(dir));
}

Result<void> write_key_entries_locked(const fs::path& path, const std::vector<KeyEntry>& entries) {
    return record_store::write_locked(path, entries);
}

Result<void> write_key_entries(const fs::path& path, const std::vector<KeyEntry>& entries) {
    return record_store::write(path, entries);
}

Result<std::optional<KeyEntry>> find_key_entry(const fs::path& dir, std::string_view id) {
    auto entries = CORVANE_TRY(load_key_entries(dir));
    const KeyEntry* found = find_by_id(entries, id);
    if (!found) return std::optional<KeyEntry>();
    return std::optional<KeyEntry>(*found);
}

Result<KeyEntry> store_key(const fs::path& dir, std::string_view name,
                           const OpensshPrivateKey& key) {
    KeyEntry entry{new_uuid_v4(), std::string(name), key.public_key.algorithm,
                   public_key_line(key.public_key, key.comment), key.encrypted()};
    CORVANE_TRY(files::create_private_dir(dir / "keys"));
    auto path = CORVANE_TRY(key_file_path(dir, entry.id));
    {
        const SecretString text = openssh_pem(key);
        CORVANE_TRY(files::write_file_atomic(path, text.get(), 0600));
    }
    auto listed =
        record_store::update<KeyEntry>(key_list_path(dir), [&](std::vector<KeyEntry>& entries) {
            entries.push_back(entry);
            return Result<bool>(true);
        });
    if (!listed) {
        // Nothing names the fresh id: a file left there would be a private
        // key no list shows and nothing ever deletes.
        ::unlink(path.c_str());
        return fail(std::move(listed).error());
    }
    return entry;
}

Result<bool> delete_key_entry(const fs::path& dir, std::string_view id) {
    auto key_path = CORVANE_TRY(key_file_path(dir, id));
    const fs::path list_path = key_list_path(dir);
    auto lock = CORVANE_TRY(files::lock_path(list_path));
    auto entries = CORVANE_TRY(read_key_entries(list_path));
    if (remove_by_id(entries, id) == 0) return false;
    CORVANE_TRY(write_key_entries_locked(list_path, entries));
    if (::unlink(key_path.c_str()) != 0 && errno != ENOENT) return fail(CoreError::io_errno(errno));
    return true;
}

Result<std::vector<SyncedKey>> synced_keys_from_values(std::vector<nlohmann::json> values) {
    std::vector<SyncedKey> out;
    out.reserve(values.size());
    for (const auto& v : values) {
        // The text holds the private key: it is wiped once read.
        std::string text = json::dump_for_reading(v);
        auto key = json::read_document(text, json::Options{.positions = false}, read_synced_key);
        wipe(text);
        if (!key) return fail(json::core_error(key.error()));
        out.push_back(std::move(*key));
    }
    return out;
}

}  // namespace corvane
