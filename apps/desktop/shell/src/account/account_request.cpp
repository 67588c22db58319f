#include "account/account_request.h"

#include <boost/asio/post.hpp>

#include "ipc/runtime.h"
#include "util/secret.h"

namespace corvane::shell {

namespace {

const char* method_name(HttpMethod m) {
    switch (m) {
        case HttpMethod::Get:
            return "GET";
        case HttpMethod::Post:
            return "POST";
        case HttpMethod::Put:
            return "PUT";
        case HttpMethod::Delete:
            return "DELETE";
    }
    return "GET";
}

struct Reason {
    long status;
    const char* phrase;
};
constexpr Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

const char* reason_phrase(long status) {
    for (const auto& r : kReasons)
        if (r.status == status) return r.phrase;
    return nullptr;
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string account_url(AccountClient& client, std::string_view path) {
    std::string url = client.with_state([](AccountState& s) { return s.server_url; });
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += path;
    return url;
}

Result<std::string> account_token(AccountClient& client) {
    auto token = client.with_state([](AccountState& s) { return s.token; });
    if (!token) return fail(CoreError::account("not logged in"));
    return std::move(*token);
}

CoreError account_transport_error(std::string_view description) {
    return CoreError::account("cannot reach account server: " + std::string(description));
}

CoreError bad_server_response(const json::Error& error) {
    return CoreError::account("bad server response: " + error.to_string());
}

std::optional<std::string> path_segment(std::string_view piece) {
    if (piece.empty() || piece == "." || piece == "..") return std::nullopt;
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(piece.size());
    for (unsigned char c : piece) {
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

bool valid_header_value(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

void send_account_request(AccountClientPtr client, AccountRequest request, ReplyDone done) {
    HttpRequest http;
    if (request.auth == Authenticated::Yes) {
        auto token = account_token(*client);
        if (!token) return done(std::unexpected(token.error()));
        // libcurl sends header bytes as given: a line break would let the
        // token add headers of its own.
        if (!valid_header_value(*token)) {
            wipe(*token);
            return done(fail(account_transport_error("token is not a valid header value")));
        }
        http.headers.push_back("Authorization: Bearer " + *token);
        wipe(*token);
    }
    if (request.json_body) http.headers.push_back("Content-Type: application/json");
    http.method = method_name(request.method);
    http.url = account_url(*client, request.path);
    http.body = std::move(request.json_body);

    HttpClient& http_client = client->http();
    http_client.send(std::move(http), [client = std::move(client), done = std::move(done),
                                       too_large = std::move(request.too_large_text)](
                                          HttpResult result) mutable {
        // Off the client's thread: the waiting command goes on on a worker.
        boost::asio::post(
            runtime(), [client = std::move(client), done = std::move(done),
                        too_large = std::move(too_large), result = std::move(result)]() mutable {
                if (!result && too_large && result.error().detail() == kReplyTooLargeText)
                    return done(fail(CoreError::account(std::move(*too_large))));
                if (!result) return done(fail(account_transport_error(result.error().detail())));
                done(std::move(*result));
            });
    });
}

void post_json(AccountClientPtr client, std::string path, const nlohmann::ordered_json& body,
               Authenticated auth, ReplyDone done) {
    std::string text;
    try {
        text = body.dump();
    } catch (const nlohmann::json::exception& e) {
        return done(fail(account_transport_error(e.what())));
    }
    send_account_request(std::move(client),
                         AccountRequest{HttpMethod::Post, std::move(path), std::move(text), auth},
                         std::move(done));
}

std::string status_text(long status) {
    const char* phrase = reason_phrase(status);
    return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

std::string refusal_text(const HttpReply& reply) {
    const auto body = nlohmann::json::parse(reply.body, nullptr, false);
    if (body.is_object()) {
        const auto it = body.find("error");
        if (it != body.end() && it->is_string()) return it->get<std::string>();
    }
    return "server error (" + status_text(reply.status) + ")";
}

void send_for_any_reply(AccountClientPtr client, AccountRequest request,
                        std::function<void(Result<void>)> done) {
    send_account_request(std::move(client), std::move(request),
                         [done = std::move(done)](Result<HttpReply> reply) {
                             if (!reply) return done(std::unexpected(reply.error()));
                             done(read_any_response(*reply));
                         });
}

void delete_by_id(AccountClientPtr client, std::string_view collection, std::string_view id,
                  std::function<void(Result<void>)> done) {
    auto segment = id_segment(id);
    if (!segment) return done(std::unexpected(segment.error()));
    send_for_any_reply(std::move(client),
                       AccountRequest{HttpMethod::Delete, std::string(collection) + "/" + *segment},
                       std::move(done));
}

Result<std::string> id_segment(std::string_view id) {
    auto segment = path_segment(id);
    if (!segment) return fail(CoreError::account("invalid id: " + std::string(id)));
    return std::move(*segment);
}

Result<void> read_any_response(const HttpReply& reply) {
    if (reply.status < 200 || reply.status > 299)
        return fail(CoreError::account(refusal_text(reply)));
    auto value =
        json::read_document(reply.body, json::Options{}, [](json::Reader& r) { return r.skip(); });
    if (!value) return fail(bad_server_response(value.error()));
    return {};
}

}  // namespace corvane::shell
