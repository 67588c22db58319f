#pragma once

// A decrypted private key in the form the OpenSSH private-key format keeps
// it: the algorithm's private fields in SSH wire encoding. Every importer
// (OpenSSH, PEM, PuTTY) and the generator produce this form.

#include <string>
#include <string_view>

#include <openssl/types.h>

#include "keys/host_key.h"
#include "keys/ssh_wire.h"
#include "util/core_error.h"
#include "util/secret.h"

namespace corvane {

struct PrivateKey {
    PublicKey public_key;
    // The fields that follow the algorithm name in the private section:
    //   ssh-ed25519           string public (32), string seed || public (64)
    //   ssh-rsa               mpint n, e, d, iqmp, p, q
    //   ecdsa-sha2-nistpN     string curve, string Q, mpint d
    SecretString private_fields;
    std::string comment;
};

// Reads the private fields of `algorithm` from `r` and gives the public key
// they hold. Fails (CoreError::Key) for an algorithm we do not take or
// fields that do not fit it.
Result<PublicKey> read_private_fields(std::string_view algorithm, wire::Reader& r);

// Builders from the parts each source format holds. Magnitudes are
// unsigned big-endian.
Result<PrivateKey> ed25519_private_key(std::string_view seed, std::string comment);
PrivateKey rsa_private_key(std::string_view n, std::string_view e, std::string_view d,
                           std::string_view iqmp, std::string_view p, std::string_view q,
                           std::string comment);
Result<PrivateKey> ecdsa_private_key(std::string_view curve_name, std::string_view q,
                                     std::string_view d, std::string comment);

// The key held by an OpenSSL key object (Ed25519, RSA or NIST ECDSA).
Result<PrivateKey> private_key_from_evp(EVP_PKEY* pkey, std::string comment);

}  // namespace corvane
