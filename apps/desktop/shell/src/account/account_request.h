#pragma once

// The steps every request to the account server goes through: the URL from
// the stored address, the JSON body and the bearer token, the one HTTP
// client, and the reply turned into a record or into the text the page
// shows ("not logged in", "cannot reach account server: ...", the server's
// own "error", "server error (...)" or "bad server response: ...").

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/account.h"
#include "account/http_client.h"
#include "json/json_reader.h"
#include "util/core_error.h"

namespace corvane::shell {

enum class HttpMethod { Get, Post, Put, Delete };
enum class Authenticated { No, Yes };

struct AccountRequest {
    HttpMethod method = HttpMethod::Get;
    std::string path;                      // begins with "/"
    std::optional<std::string> json_body;  // compact JSON text; wiped when sent
    Authenticated auth = Authenticated::Yes;
    // The failure text for a reply beyond the client's size limit, instead
    // of the transport's.
    std::optional<std::string> too_large_text = std::nullopt;
};

// The stored address without any trailing "/", followed by `path`.
std::string account_url(AccountClient& client, std::string_view path);
// A copy of the stored bearer token, or "not logged in".
Result<std::string> account_token(AccountClient& client);
// "cannot reach account server: " and the description.
CoreError account_transport_error(std::string_view description);
// "bad server response: " and the reader's description.
CoreError bad_server_response(const json::Error& error);

// A piece from outside put into a URL path as one segment: every byte but
// A-Z, a-z, 0-9, "-", ".", "_" and "~" percent-encoded. nullopt for "", "."
// and "..", which would name another resource.
std::optional<std::string> path_segment(std::string_view piece);

// Whether a token can stand in a header value: no byte below 0x20 but tab,
// and no 0x7F.
bool valid_header_value(std::string_view value);

// The client stays alive with the request; commands pass an alias of the
// application state.
using AccountClientPtr = std::shared_ptr<AccountClient>;
using ReplyDone = std::function<void(Result<HttpReply>)>;

// Carries a request out. "not logged in" (nothing sent) and a token that
// cannot be a header value are answered at once, on the calling thread;
// otherwise `done` runs on a runtime worker when the reply is in.
void send_account_request(AccountClientPtr client, AccountRequest request, ReplyDone done);

// The POST form with a JSON body, written compactly in the body's order.
void post_json(AccountClientPtr client, std::string path, const nlohmann::ordered_json& body,
               Authenticated auth, ReplyDone done);

// "404 Not Found"; a code without a standard phrase has
// "<unknown status code>".
std::string status_text(long status);

// A reply outside 200-299 as its error text: the body's string "error", or
// "server error (<status>)".
std::string refusal_text(const HttpReply& reply);

template <class T>
using RecordReader = json::Read<T> (*)(json::Reader&);

// The reply as the expected record: refusals as above, a 2xx body that does
// not decode as "bad server response: " and the reader's description.
template <class T>
Result<T> read_account_response(const HttpReply& reply, RecordReader<T> reader) {
    if (reply.status < 200 || reply.status > 299)
        return fail(CoreError::account(refusal_text(reply)));
    auto record = json::read_document(reply.body, json::Options{}, reader);
    if (!record) return fail(bad_server_response(record.error()));
    return std::move(*record);
}

// Sends `request` and reads a 2xx reply as the expected record.
template <class T>
void send_for_record(AccountClientPtr client, AccountRequest request, RecordReader<T> reader,
                     std::function<void(Result<T>)> done) {
    send_account_request(std::move(client), std::move(request),
                         [reader, done = std::move(done)](Result<HttpReply> reply) {
                             if (!reply) return done(std::unexpected(reply.error()));
                             done(read_account_response(*reply, reader));
                         });
}

// For replies whose record is any JSON value, not looked into.
Result<void> read_any_response(const HttpReply& reply);

// Sends `request`; any JSON reply in 200-299 is success, its value dropped.
void send_for_any_reply(AccountClientPtr client, AccountRequest request,
                        std::function<void(Result<void>)> done);
// The authenticated DELETE of `collection` + "/" + ID, without a body, for
// any JSON reply; an id that is no path segment fails as id_segment says,
// before anything is sent.
void delete_by_id(AccountClientPtr client, std::string_view collection, std::string_view id,
                  std::function<void(Result<void>)> done);

// An id from the page as one path segment (see path_segment), or
// "invalid id: " and the id for "", "." and "..".
Result<std::string> id_segment(std::string_view id);

// Reply records are read with these rules: members found by key, unknown
// ones skipped, a member given twice or a required one missing rejected, an
// optional one missing or null taken as none (false for a flag), and an
// array of the members in declared order accepted in place of the object.

}  // namespace corvane::shell
