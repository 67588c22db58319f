#include "ssh/connect_request.h"

#include <array>
#include <string_view>

#include "json/record_reading.h"
#include "util/try.h"

namespace corvane {

namespace {

using json::Kind;
using json::Read;
using json::Reader;

constexpr std::array<std::string_view, 6> kRequestKeys = {"host",     "port",    "username",
                                                          "password", "keyPath", "keyPassphrase"};

}  // namespace

Read<ConnectRequest> read_connect_request(Reader& r) {
    auto k = CORVANE_TRY(r.peek());
    ConnectRequest q;
    auto field = [&](std::size_t i) -> Read<void> {
        switch (i) {
            case 0:
                q.host = CORVANE_TRY(r.string());
                break;
            case 1:
                q.port = CORVANE_TRY(r.u16());
                break;
            case 2:
                q.username = CORVANE_TRY(r.string());
                break;
            case 3:
                q.password = CORVANE_TRY(json::optional_string(r));
                break;
            case 4:
                q.key_path = CORVANE_TRY(json::optional_string(r));
                break;
            case 5:
                q.key_passphrase = CORVANE_TRY(json::optional_string(r));
                break;
        }
        return {};
    };
    if (k == Kind::Object) {
        auto seen = CORVANE_TRY(json::read_members(r, kRequestKeys, field));
        if (auto missing = json::first_missing(r, kRequestKeys, seen, 3))
            return std::unexpected(std::move(*missing));
        return q;
    }
    if (k == Kind::Array) {
        // Unlike the stored records, all six values must be there.
        CORVANE_TRY(json::read_elements(r, 6, 6, "struct ConnectRequest with 6 elements", field));
        return q;
    }
    return std::unexpected(r.wrong_type("struct ConnectRequest"));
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
