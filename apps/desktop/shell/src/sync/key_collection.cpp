#include "sync/key_collection.h"

#include <utility>

#include "util/try.h"

namespace corvane::shell {

namespace {

std::vector<nlohmann::json> synced_keys_to_values(const std::vector<SyncedKey>& keys) {
    std::vector<nlohmann::json> values;
    values.reserve(keys.size());
    for (const auto& k : keys) values.push_back(to_value(k));
    return values;
}

Result<bool> pull_keys(const KeyStore& store, std::vector<nlohmann::json> items,
                       const SyncAccount& account, UtcTime server) {
    auto keys = synced_keys_from_values(std::move(items));
    if (!keys) return fail(malformed("keys", keys.error().detail()));
    // An id becomes a file name: "../x" or "/x" would write anywhere.
    for (const auto& k : *keys)
        if (!is_plain_key_id(k.entry.id))
            return fail(malformed("keys", "invalid key id: " + k.entry.id));
    const std::filesystem::path list = key_list_path(store.dir);
    return replace_synced_keys(store, *keys, account,
                               [&] { return to_100ns(file_time(list)) < server; });
}

}  // namespace

SyncAccount sync_account(AccountClient& client) {
    return client.with_state([](AccountState& s) { return SyncAccount{s.server_url, s.email}; });
}

Collection keys_collection(const KeyStore& store, SyncAccount account) {
    Collection c;
    c.name = "keys";
    c.file = key_list_path(store.dir);
    c.pull = [store, account](std::vector<nlohmann::json> items, UtcTime server) {
        return pull_keys(store, std::move(items), account, server);
    };
    c.local_values = [store]() -> Result<std::vector<nlohmann::json>> {
        return synced_keys_to_values(CORVANE_TRY(load_synced_keys(store)));
    };
    c.kept = [store, account](std::vector<std::string> ids) {
        return record_synced_key_ids(store, SyncedKeyIds{account, std::move(ids)});
    };
    return c;
}

}  // namespace corvane::shell
