#include "account/api_keys.h"

#include "account/reply_reading.h"
#include "json/record_fields.h"
#include "records/records.h"

namespace corvane::shell {

namespace {

using json::as_nullable_text;
using json::as_text;
using json::field;
using json::optional_field;

constexpr auto kApiKeyFields =
    json::table<ApiKeyDto>(
        "ApiKeyDto", field<&ApiKeyDto::id>("id", as_text), field<&ApiKeyDto::name>("name", as_text),
        field<&ApiKeyDto::created_at>("created_at", as_text),
        optional_field<&ApiKeyDto::last_used_at>("last_used_at", as_nullable_text),
        optional_field<&ApiKeyDto::revoked_at>("revoked_at", as_nullable_text))
        .array_whole();

constexpr auto kCreatedFields = json::table<ApiKeyCreatedDto>(
    "ApiKeyCreatedDto", field<&ApiKeyCreatedDto::id>("id", as_text),
    field<&ApiKeyCreatedDto::name>("name", as_text), field<&ApiKeyCreatedDto::key>("key", as_text),
    field<&ApiKeyCreatedDto::created_at>("created_at", as_text));

}  // namespace

json::Read<ApiKeyDto> read_api_key(json::Reader& r) {
    return json::read_record(r, kApiKeyFields);
}

json::Read<std::vector<ApiKeyDto>> read_keys_response(json::Reader& r) {
    return read_list_member(r, "keys", "KeysResponse", &read_api_key);
}

json::Read<ApiKeyCreatedDto> read_api_key_created(json::Reader& r) {
    return json::read_record(r, kCreatedFields);
}

Json to_json(const ApiKeyDto& k) {
    return json::to_value(kApiKeyFields, k);
}

Json to_json(const ApiKeyCreatedDto& k) {
    return json::to_value(kCreatedFields, k);
}

void list_api_keys(AccountClientPtr client,
                   std::function<void(Result<std::vector<ApiKeyDto>>)> done) {
    send_for_record(std::move(client), AccountRequest{HttpMethod::Get, "/api/v1/keys"},
                    &read_keys_response, std::move(done));
}

void create_api_key(AccountClientPtr client, std::string name,
                    std::function<void(Result<ApiKeyCreatedDto>)> done) {
    const nlohmann::ordered_json body = {{"name", std::move(name)}};
    post_json(std::move(client), "/api/v1/keys", body, Authenticated::Yes,
              [done = std::move(done)](Result<HttpReply> reply) {
                  if (!reply) return done(std::unexpected(reply.error()));
                  done(read_account_response(*reply, &read_api_key_created));
              });
}

void revoke_api_key(AccountClientPtr client, std::string_view id,
                    std::function<void(Result<void>)> done) {
    delete_by_id(std::move(client), "/api/v1/keys", id, std::move(done));
}

}  // namespace corvane::shell
