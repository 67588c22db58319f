#include "ssh/connect_request.h"

#include <array>
#include <string_view>

#include "json/record_reading.h"

namespace corvane {

namespace {

using json::Kind;
using json::Read;
using json::Reader;

constexpr std::array<std::string_view, 6> kRequestKeys = {"host",     "port",    "username",
                                                          "password", "keyPath", "keyPassphrase"};

}  // namespace

Read<ConnectRequest> read_connect_request(Reader& r) {
    auto k = r.peek();
    if (!k) return std::unexpected(std::move(k.error()));
    ConnectRequest q;
    auto field = [&](std::size_t i) -> Read<void> {
        switch (i) {
            case 0:
                CORVANE_READ_INTO(q.host, r.string());
                break;
            case 1:
                CORVANE_READ_INTO(q.port, r.u16());
                break;
            case 2:
                CORVANE_READ_INTO(q.username, r.string());
                break;
            case 3:
                CORVANE_READ_INTO(q.password, json::optional_string(r));
                break;
            case 4:
                CORVANE_READ_INTO(q.key_path, json::optional_string(r));
                break;
            case 5:
                CORVANE_READ_INTO(q.key_passphrase, json::optional_string(r));
                break;
        }
        return {};
    };
    if (*k == Kind::Object) {
        auto seen = json::read_members(r, kRequestKeys, field);
        if (!seen) return std::unexpected(std::move(seen.error()));
        if (auto missing = json::first_missing(r, kRequestKeys, *seen, 3))
            return std::unexpected(std::move(*missing));
        return q;
    }
    if (*k == Kind::Array) {
        // Unlike the stored records, all six values must be there.
        auto n = json::read_elements(r, 6, 6, "struct ConnectRequest with 6 elements", field);
        if (!n) return std::unexpected(std::move(n.error()));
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
