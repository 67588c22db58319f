#include "sync/key_collection.h"

#include <utility>

namespace corvane::shell {

namespace {

std::vector<nlohmann::json> synced_keys_to_values(const std::vector<SyncedKey>& keys) {
    std::vector<nlohmann::json> values;
    values.reserve(keys.size());
    for (const auto& k : keys) values.push_back(to_value(k));
    return values;
}

AccountResult<void> pull_keys(const KeyStore& store, std::vector<nlohmann::json> items,
                              const SyncAccount& account) {
    auto keys = synced_keys_from_values(std::move(items));
    if (!keys) return std::unexpected(malformed("keys", keys.error()));
    // An id becomes a file name: "../x" or "/x" would write anywhere.
    for (const auto& k : *keys)
        if (!is_plain_key_id(k.entry.id))
            return std::unexpected(malformed("keys", "invalid key id: " + k.entry.id));
    if (auto replaced = replace_synced_keys(store, *keys, account); !replaced)
        return std::unexpected(replaced.error().to_string());
    return {};
}

}  // namespace

SyncAccount sync_account(AccountClient& client) {
    return client.with_state([](AccountState& s) { return SyncAccount{s.server_url, s.email}; });
}

Collection keys_collection(const KeyStore& store, SyncAccount account) {
    Collection c;
    c.name = "keys";
    c.file = key_list_path(store.dir);
    c.pull = [store, account](std::vector<nlohmann::json> items) {
        return pull_keys(store, std::move(items), account);
    };
    c.local_values = [store]() -> AccountResult<std::vector<nlohmann::json>> {
        auto keys = load_synced_keys(store);
        if (!keys) return std::unexpected(keys.error().to_string());
        return synced_keys_to_values(*keys);
    };
    c.kept = [store, account](std::vector<std::string> ids) -> AccountResult<void> {
        if (auto written = record_synced_key_ids(store, SyncedKeyIds{account, std::move(ids)});
            !written)
            return std::unexpected(written.error().to_string());
        return {};
    };
    return c;
}

}  // namespace corvane::shell
