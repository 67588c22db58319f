// Feeds arbitrary bytes to the private-key decoder (every format) and to
// the known_hosts row reader. No passphrase is given, so no key derivation
// runs: a hostile file's KDF cost is not what this target looks for.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "keys/fingerprint.h"
#include "keys/key_decoder.h"
#include "keys/openssh_key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto key = corvane::decode_private_key(text, std::nullopt);
    if (key) {
        // What we hand to authentication must read back as the same key.
        auto again = corvane::decode_private_key(key->openssh_private.get(), std::nullopt);
        if (!again || again->public_key != key->public_key) __builtin_trap();
    }
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        (void)corvane::public_key_fingerprint(text.substr(start, end - start));
        start = end + 1;
    }
    return 0;
}
