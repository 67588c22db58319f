#include "account/api_keys.h"

#include <array>

#include "account/optional_text.h"
#include "account/reply_reading.h"
#include "records/records.h"

namespace corvane::shell {

namespace {

constexpr std::array<std::string_view, 5> kApiKeyKeys = {"id", "name", "created_at", "last_used_at",
                                                         "revoked_at"};
constexpr std::array<std::string_view, 4> kCreatedKeys = {"id", "name", "key", "created_at"};

}  // namespace

json::Read<ApiKeyDto> read_api_key(json::Reader& r) {
    auto f = CORVANE_TRY(read_text_fields(r, kApiKeyKeys, 3, "ApiKeyDto"));
    return ApiKeyDto{std::move(*f[0]), std::move(*f[1]), std::move(*f[2]), std::move(f[3]),
                     std::move(f[4])};
}

json::Read<std::vector<ApiKeyDto>> read_keys_response(json::Reader& r) {
    return read_one_member<std::vector<ApiKeyDto>>(
        r, "keys", "KeysResponse", true,
        [](json::Reader& in) { return read_list<ApiKeyDto>(in, &read_api_key); });
}

json::Read<ApiKeyCreatedDto> read_api_key_created(json::Reader& r) {
    auto f = CORVANE_TRY(read_text_fields(r, kCreatedKeys, 4, "ApiKeyCreatedDto"));
    return ApiKeyCreatedDto{std::move(*f[0]), std::move(*f[1]), std::move(*f[2]), std::move(*f[3])};
}

Json to_json(const ApiKeyDto& k) {
    Json j = Json::object();
    j["id"] = k.id;
    j["name"] = k.name;
    j["created_at"] = k.created_at;
    j["last_used_at"] = optional_text(k.last_used_at);
    j["revoked_at"] = optional_text(k.revoked_at);
    return j;
}

Json to_json(const std::vector<ApiKeyDto>& list) {
    Json j = Json::array();
    for (const auto& k : list) j.push_back(to_json(k));
    return j;
}

Json to_json(const ApiKeyCreatedDto& k) {
    Json j = Json::object();
    j["id"] = k.id;
    j["name"] = k.name;
    j["key"] = k.key;
    j["created_at"] = k.created_at;
    return j;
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
    auto segment = id_segment(id);
    if (!segment) return done(std::unexpected(segment.error()));
    authed_delete(std::move(client), "/api/v1/keys/" + *segment, std::move(done));
}

}  // namespace corvane::shell
