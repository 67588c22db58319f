#pragma once

// The keys collection of a sync: keys travel with the whole text of their
// private-key files, which the core's key store reads and writes (see
// keys/synced_keys.h for what a pull may delete).

#include "account/account.h"
#include "keys/key_store.h"
#include "keys/synced_keys.h"
#include "sync/collection_step.h"

namespace corvane::shell {

// The signed-in account as the state holds it now.
SyncAccount sync_account(AccountClient& client);

// The keys of `store` for `account`. A pull takes the server's items only
// when every id is a plain name, else nothing is touched.
Collection keys_collection(const KeyStore& store, SyncAccount account);

}  // namespace corvane::shell
