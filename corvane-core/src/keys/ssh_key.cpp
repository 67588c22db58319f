#include "keys/ssh_key.h"

#include "keys/ec_curves.h"
#include "keys/ssh_wire.h"
#include "util/base64.h"
#include "util/try.h"

namespace corvane {

namespace {

// Reads the fields after the algorithm name; false when they do not fit.
bool read_fields(std::string_view algorithm, wire::Reader& r) {
    if (algorithm == "ssh-ed25519") {
        auto pk = r.string();
        return pk && pk->size() == 32;
    }
    if (algorithm == "ssh-rsa") {
        return wire::positive_mpint(r.mpint()) && wire::positive_mpint(r.mpint());
    }
    if (algorithm == "ssh-dss") {
        for (int i = 0; i < 4; ++i)
            if (!wire::positive_mpint(r.mpint())) return false;
        return true;
    }
    if (const EcCurve* c = ec_curve_by_algorithm(algorithm)) {
        auto name = r.string();
        auto q = r.string();
        return name && *name == c->name && q && valid_ec_point(*q, c->coordinate_bytes);
    }
    if (algorithm == "sk-ssh-ed25519@openssh.com") {
        auto pk = r.string();
        return pk && pk->size() == 32 && r.string();
    }
    if (algorithm == "sk-ecdsa-sha2-nistp256@openssh.com") {
        auto name = r.string();
        auto q = r.string();
        return name && *name == "nistp256" && q && valid_ec_point(*q, 32) && r.string();
    }
    return false;
}

}  // namespace

Result<PublicKey> parse_public_key_blob(std::string_view blob) {
    wire::Reader r(blob);
    auto algorithm = r.string();
    if (!algorithm) return fail(CoreError::ssh_key("malformed public key"));
    if (!read_fields(*algorithm, r)) {
        const bool known = *algorithm == "ssh-ed25519" || *algorithm == "ssh-rsa" ||
                           *algorithm == "ssh-dss" || algorithm->starts_with("ecdsa-sha2-") ||
                           algorithm->starts_with("sk-");
        if (!known)
            return fail(
                CoreError::ssh_key("unsupported key algorithm: " + std::string(*algorithm)));
        return fail(CoreError::ssh_key("malformed " + std::string(*algorithm) + " public key"));
    }
    if (!r.at_end()) return fail(CoreError::ssh_key("trailing data after public key"));
    return PublicKey{std::string(*algorithm), std::string(blob)};
}

Result<PublicKeyLine> parse_public_key_line(std::string_view line) {
    const auto sp = line.find(' ');
    if (sp == std::string_view::npos)
        return fail(CoreError::ssh_key("public key line needs a type and a key"));
    const std::string_view type = line.substr(0, sp);
    std::string_view rest = line.substr(sp + 1);
    const auto sp2 = rest.find(' ');
    const std::string_view encoded = rest.substr(0, sp2);
    const std::string_view comment =
        sp2 == std::string_view::npos ? std::string_view() : rest.substr(sp2 + 1);
    auto blob = base64::decode(encoded);
    if (!blob) return fail(CoreError::ssh_key("invalid base64 in public key"));
    auto key = CORVANE_TRY(parse_public_key_blob(*blob));
    if (key.algorithm != type)
        return fail(CoreError::ssh_key("key type " + std::string(type) +
                                       " does not match the key's algorithm " + key.algorithm));
    return PublicKeyLine{std::move(key), std::string(comment)};
}

std::string public_key_line(const PublicKey& key, std::string_view comment) {
    std::string line = key.algorithm + ' ' + base64::encode(key.blob);
    if (!comment.empty()) {
        line += ' ';
        line += comment;
    }
    return line;
}

}  // namespace corvane
