/*
 * Registers the three API-key commands, all spawned. Their bodies read a text argument where one
 * is needed and pass the account client to the API-key operations, with a completion from
 * answer_call. That completion answers the list as an array of records, a created key as its
 * record, and a revocation as null.
 */
#include "commands/commands_api_keys.h"

#include "account/api_keys.h"
#include "commands/account_answers.h"

namespace corvane::shell {

namespace {

void apikey_list_body(Call& c) {
    list_api_keys(account_of(c), answer_call<std::vector<ApiKeyDto>>(c));
}

void apikey_create_body(Call& c) {
    auto args = c.read(arg::Text{"name"});
    if (!args) return;
    create_api_key(account_of(c), std::move(std::get<0>(*args)), answer_call<ApiKeyCreatedDto>(c));
}

void apikey_revoke_body(Call& c) {
    auto args = c.read(arg::Text{"id"});
    if (!args) return;
    revoke_api_key(account_of(c), std::get<0>(*args), answer_call<void>(c));
}

}  // namespace

void register_api_key_commands(Dispatcher& d) {
    for (auto [name, body] : {std::pair{"apikey_list", &apikey_list_body},
                              std::pair{"apikey_create", &apikey_create_body},
                              std::pair{"apikey_revoke", &apikey_revoke_body}}) {
        d.add({name, CommandMode::Spawned, TakesState::Yes, body});
    }
}

}  // namespace corvane::shell
