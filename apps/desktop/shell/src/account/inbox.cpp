/*
 * Reads and writes the inbox's notification records and builds the four requests on it. The single
 * field table, kNotificationFields, serves both for reading a record and for writing one back as
 * JSON, so key order and the one optional key are set in one place. Listing and the unread count
 * send a GET through send_for_record with their reader. Marking read checks the id with id_segment
 * before building the path, and deletion goes through delete_by_id.
 */
#include "account/inbox.h"

#include "account/reply_reading.h"
#include "json/record_fields.h"
#include "records/records.h"

namespace corvane::shell {

namespace {

using json::as_nullable_text;
using json::as_text;
using json::field;
using json::optional_field;

// Six fields must be present as text. read_at alone is optional and may be null.
constexpr auto kNotificationFields =
    json::table<NotificationDto>(
        "NotificationDto", field<&NotificationDto::id>("id", as_text),
        field<&NotificationDto::title>("title", as_text),
        field<&NotificationDto::body>("body", as_text),
        field<&NotificationDto::kind>("kind", as_text),
        field<&NotificationDto::payload>("payload", as_text),
        field<&NotificationDto::created_at>("created_at", as_text),
        optional_field<&NotificationDto::read_at>("read_at", as_nullable_text))
        .array_whole();

// These are the only bytes copied unescaped. A space is handled apart, as '+'.
bool form_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
           c == '-' || c == '.' || c == '_';
}

}  // namespace

json::Read<NotificationDto> read_notification(json::Reader& r) {
    return json::read_record(r, kNotificationFields);
}

json::Read<std::vector<NotificationDto>> read_notifications_response(json::Reader& r) {
    return read_list_member(r, "notifications", "NotificationsResponse", &read_notification);
}

json::Read<std::uint32_t> read_unread_count(json::Reader& r) {
    return read_one_member<std::uint32_t>(
        r, "count", "UnreadCount", true, [](json::Reader& in) -> json::Read<std::uint32_t> {
            // The bound 0xFFFFFFFF keeps the cast below from truncating. A larger count fails the
            // read instead of wrapping.
            auto n = CORVANE_TRY(in.unsigned_integer(0xFFFFFFFFu, "u32"));
            return static_cast<std::uint32_t>(n);
        });
}

Json to_json(const NotificationDto& n) {
    return json::to_value(kNotificationFields, n);
}

// Each byte is taken on its own, so a UTF-8 character is escaped byte by byte. For example, "a
// b/é" becomes "a+b%2F%C3%A9".
std::string form_urlencode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // This is only a lower bound, since each escaped byte takes three characters.
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (form_unreserved(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // The high nibble comes first, then the low one: '/' (0x2F) gives "%2F".
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// For example, before "x y" with limit 20 gives "?before=x+y&limit=20", limit alone gives
// "?limit=20", and neither gives "".
std::string inbox_query(const std::optional<std::string>& before,
                        std::optional<std::uint32_t> limit) {
    std::string query;
    if (before) query += "before=" + form_urlencode(*before);
    // The "&" is added only when a before pair precedes it.
    if (limit) query += (query.empty() ? "" : "&") + ("limit=" + std::to_string(*limit));
    return query.empty() ? query : "?" + query;
}

void list_notifications(AccountClientPtr client, const std::optional<std::string>& before,
                        std::optional<std::uint32_t> limit,
                        std::function<void(Result<std::vector<NotificationDto>>)> done) {
    send_for_record(
        std::move(client),
        AccountRequest{HttpMethod::Get, "/api/v1/notifications" + inbox_query(before, limit)},
        &read_notifications_response, std::move(done));
}

void unread_count(AccountClientPtr client, std::function<void(Result<std::uint32_t>)> done) {
    send_for_record(std::move(client),
                    AccountRequest{HttpMethod::Get, "/api/v1/notifications/unread-count"},
                    &read_unread_count, std::move(done));
}

void mark_notification_read(AccountClientPtr client, std::string_view id,
                            std::function<void(Result<void>)> done) {
    // A bad id fails here with id_segment's error, and no request is sent.
    auto segment = id_segment(id);
    if (!segment) return done(std::unexpected(segment.error()));
    send_for_any_reply(
        std::move(client),
        AccountRequest{HttpMethod::Post, "/api/v1/notifications/" + *segment + "/read"},
        std::move(done));
}

void delete_notification(AccountClientPtr client, std::string_view id,
                         std::function<void(Result<void>)> done) {
    // The id check and the request are left to delete_by_id, with this base path.
    delete_by_id(std::move(client), "/api/v1/notifications", id, std::move(done));
}

}  // namespace corvane::shell
