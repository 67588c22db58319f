/*
 * Registers the four notification commands, all spawned. Their bodies pass the account client to
 * the inbox operations, with a completion from answer_call. The list takes an optional before
 * cursor and limit and answers an array of records; the unread count answers a bare number;
 * marking read and deleting answer null.
 */
#include "commands/commands_notifications.h"

#include "account/inbox.h"
#include "commands/account_answers.h"

namespace corvane::shell {

namespace {

void notifications_list_body(Call& c) {
    // Both arguments are optional and are passed on as read.
    auto args = c.read(arg::OptText{"before"}, arg::OptCount32{"limit"});
    if (!args) return;
    auto& [before, limit] = *args;
    list_notifications(account_of(c), before, limit, answer_call<std::vector<NotificationDto>>(c));
}

void notifications_unread_count_body(Call& c) {
    // The count is written directly as a JSON number instead of through to_json.
    unread_count(account_of(c),
                 answer_call<std::uint32_t>(c, [](std::uint32_t count) { return Json(count); }));
}

void notification_mark_read_body(Call& c) {
    auto args = c.read(arg::Text{"id"});
    if (!args) return;
    mark_notification_read(account_of(c), std::get<0>(*args), answer_call<void>(c));
}

void notification_delete_body(Call& c) {
    auto args = c.read(arg::Text{"id"});
    if (!args) return;
    delete_notification(account_of(c), std::get<0>(*args), answer_call<void>(c));
}

}  // namespace

void register_notification_commands(Dispatcher& d) {
    for (auto [name, body] :
         {std::pair{"notifications_list", &notifications_list_body},
          std::pair{"notifications_unread_count", &notifications_unread_count_body},
          std::pair{"notification_mark_read", &notification_mark_read_body},
          std::pair{"notification_delete", &notification_delete_body}}) {
        d.add({name, CommandMode::Spawned, TakesState::Yes, body});
    }
}

}  // namespace corvane::shell
