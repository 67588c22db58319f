#include "ssh/connect_request.h"

#include "json/record_fields.h"

namespace corvane {

namespace {

using json::as_nullable_text;
using json::as_port;
using json::as_text;
using json::field;
using json::optional_field;
using Q = ConnectRequest;

// Unlike the stored records, the array form holds all six values. Never
// written: the page sends every member, a value left out reads as null.
constexpr auto kRequestFields =
    json::table<Q>("ConnectRequest", field<&Q::host>("host", as_text),
                   field<&Q::port>("port", as_port), field<&Q::username>("username", as_text),
                   optional_field<&Q::password>("password", as_nullable_text),
                   optional_field<&Q::key_path>("keyPath", as_nullable_text),
                   optional_field<&Q::key_passphrase>("keyPassphrase", as_nullable_text))
        .array_whole();

}  // namespace

json::Read<ConnectRequest> read_connect_request(json::Reader& r) {
    return json::read_record(r, kRequestFields);
}

ConnectTarget connect_target_from_request(ConnectRequest request) {
    ConnectTarget t;
    t.host = std::move(request.host);
    t.port = request.port;
    t.username = std::move(request.username);
    if (request.key_path) {
        t.credentials =
            Credentials::key(std::move(*request.key_path), std::move(request.key_passphrase));
    } else {
        t.credentials = Credentials::password(std::move(request.password).value_or(""));
    }
    // Secrets not used go now rather than with the request.
    if (request.password) wipe(*request.password);
    if (request.key_passphrase) wipe(*request.key_passphrase);
    return t;
}

}  // namespace corvane
