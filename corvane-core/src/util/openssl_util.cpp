#include "util/openssl_util.h"

#include <openssl/err.h>

namespace corvane::ossl {

std::string last_error(const char* fallback) {
    unsigned long code = 0;
    unsigned long last = 0;
    while ((code = ERR_get_error()) != 0) last = code;
    if (last == 0) return fallback;
    const char* reason = ERR_reason_error_string(last);
    return reason ? reason : fallback;
}

}  // namespace corvane::ossl
