#pragma once

// The API keys the user's scripts send notifications with: list, create,
// revoke. The server makes and checks them; the secret text of a key comes
// only in the answer to its creation.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_request.h"
#include "ipc/invocation.h"
#include "json/json_reader.h"

namespace corvane::shell {

// A listed key. Declared order: id, name, created_at, last_used_at,
// revoked_at; the last two may be missing or null.
struct ApiKeyDto {
    std::string id;
    std::string name;
    std::string created_at;
    std::optional<std::string> last_used_at;  // none: never used
    std::optional<std::string> revoked_at;    // none: active
};
json::Read<ApiKeyDto> read_api_key(json::Reader& r);
// {"keys": [...]}, or a one-element array holding the list.
json::Read<std::vector<ApiKeyDto>> read_keys_response(json::Reader& r);

// A new key with its secret. Declared order: id, name, key, created_at;
// all required.
struct ApiKeyCreatedDto {
    std::string id;
    std::string name;
    std::string key;
    std::string created_at;
};
json::Read<ApiKeyCreatedDto> read_api_key_created(json::Reader& r);

// The declared keys in order, none as null; nothing the server added.
Json to_json(const ApiKeyDto& k);
Json to_json(const ApiKeyCreatedDto& k);

// GET keys.
void list_api_keys(AccountClientPtr client,
                   std::function<void(Result<std::vector<ApiKeyDto>>)> done);
// POST keys with {"name"}, the name as given.
void create_api_key(AccountClientPtr client, std::string name,
                    std::function<void(Result<ApiKeyCreatedDto>)> done);
// DELETE keys/<id>, any JSON reply being success. The id is one path
// segment: "", "." and ".." fail with "invalid id: " before anything else.
void revoke_api_key(AccountClientPtr client, std::string_view id,
                    std::function<void(Result<void>)> done);

}  // namespace corvane::shell
