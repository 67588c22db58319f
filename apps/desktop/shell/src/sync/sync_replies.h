#pragma once

// The replies of the sync requests, read by the account-server rules (see
// account_request.h): a list and the "updatedAt" time of the server's copy.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_request.h"
#include "sync/sync_time.h"

namespace corvane::shell {

// The member a list travels in, which also names the record in error
// texts: "hosts" (struct SyncHostsResponse) for the hosts, "items" (struct
// SyncCollectionResponse) for keys, forwards and snippets.
enum class SyncWire { Hosts, Items };

// The server's copy of one list. Declared order: the list, updatedAt. The
// list stays generic values until a pull reads them; being parsed already,
// a key given twice in an element keeps its later value.
struct SyncList {
    std::vector<nlohmann::json> items;
    UtcTime updated_at;
};

// The reply of a PUT: the copy the server stored.
Result<SyncList> read_stored_list(const HttpReply& reply, SyncWire wire);

// A list the server sends to be pulled (the reply of a GET) holds at most
// this many elements, and its reply at most 64 MiB (the client's limit):
// anything larger is refused before it is decoded, with
// `too_many_entries(name)`, and nothing is written.
inline constexpr std::size_t kMostPulledEntries = 100'000;
std::string too_many_entries(std::string_view name);
Result<SyncList> read_pulled_list(const HttpReply& reply, SyncWire wire, std::string_view name);

// "server returned malformed <name>: <description>"
CoreError malformed(std::string_view name, std::string_view description);

}  // namespace corvane::shell
