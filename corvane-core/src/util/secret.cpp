#include "util/secret.h"

#include <openssl/crypto.h>

namespace corvane {

void wipe(std::string& secret) {
    // Bytes beyond size() may still hold an older, longer secret.
    secret.resize(secret.capacity());
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

}  // namespace corvane
