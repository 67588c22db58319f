#pragma once

// The notification inbox on the account server: one page of it, the unread
// count, marking one read and deleting one. Nothing is kept here; the
// records go to the page with the server's snake_case keys.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_request.h"
#include "ipc/invocation.h"
#include "json/json_reader.h"

namespace corvane::shell {

// Declared order: id, title, body, kind, payload, created_at, read_at. All
// required texts but `read_at` (none while unread); timestamps are passed
// through as the server wrote them.
struct NotificationDto {
    std::string id;
    std::string title;
    std::string body;
    std::string kind;
    std::string payload;
    std::string created_at;
    std::optional<std::string> read_at;
};
json::Read<NotificationDto> read_notification(json::Reader& r);
// {"notifications": [...]}, or a one-element array holding the list.
json::Read<std::vector<NotificationDto>> read_notifications_response(json::Reader& r);
// {"count": u32}, or a one-element array holding the number.
json::Read<std::uint32_t> read_unread_count(json::Reader& r);

// The seven keys in declared order, `read_at` null when none.
Json to_json(const NotificationDto& n);

// application/x-www-form-urlencoded: A-Z, a-z, 0-9, "*", "-", ".", "_" as
// they are, a space as "+", every other byte as "%XX".
std::string form_urlencode(std::string_view text);
// "?before=...&limit=..." with the pairs that are present, "" with none.
std::string inbox_query(const std::optional<std::string>& before,
                        std::optional<std::uint32_t> limit);

// GET notifications with the query above.
void list_notifications(AccountClientPtr client, const std::optional<std::string>& before,
                        std::optional<std::uint32_t> limit,
                        std::function<void(Result<std::vector<NotificationDto>>)> done);
// GET notifications/unread-count.
void unread_count(AccountClientPtr client, std::function<void(Result<std::uint32_t>)> done);

// POST notifications/<id>/read and DELETE notifications/<id>; any JSON
// reply is success. The id is one path segment: "", "." and ".." fail
// with "invalid id: " before anything else is looked at.
void mark_notification_read(AccountClientPtr client, std::string_view id,
                            std::function<void(Result<void>)> done);
void delete_notification(AccountClientPtr client, std::string_view id,
                         std::function<void(Result<void>)> done);

}  // namespace corvane::shell
