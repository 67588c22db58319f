#include "keys/key_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files/local_path.h"
#include "json/json_reader.h"
#include "keys/openssh_key.h"
#include "keys/pem_key.h"
#include "keys/ppk.h"
#include "util/try.h"
#include "util/unique_fd.h"

namespace corvane {

Result<PrivateKey> decode_private_key_pair(std::string_view text,
                                           const std::optional<std::string>& passphrase) {
    if (is_openssh_pem(text)) return decode_openssh_private_key(text, passphrase);
    if (is_ppk(text)) return decode_ppk(text, passphrase);
    if (is_pem_private_key(text)) return decode_pem_private_key(text, passphrase);
    return fail(CoreError::key("unsupported or unrecognised private key format"));
}

Result<DecodedPrivateKey> decode_private_key(std::string_view file_bytes,
                                             const std::optional<std::string>& passphrase) {
    auto key = CORVANE_TRY(decode_private_key_pair(file_bytes, passphrase));
    return DecodedPrivateKey{openssh_pem(plain_openssh_key(key)), key.public_key};
}

Result<SecretString> read_key_file(const std::filesystem::path& path) {
    const std::string& name = path.native();
    if (auto checked = files::local_path(name); !checked)
        return fail(CoreError::key(checked.error().detail()));
    // Non-blocking, so a FIFO cannot hold the caller until a writer comes.
    const UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return fail(CoreError::key(os_error_text(errno)));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(CoreError::key(os_error_text(errno)));
    if (!S_ISREG(st.st_mode)) return fail(CoreError::key("not a regular file: " + name));
    const auto too_large = [&] { return fail(CoreError::key("key file too large: " + name)); };
    if (st.st_size > static_cast<off_t>(kMaxKeyFileBytes)) return too_large();
    // Read into a buffer sized up front, so no reallocation leaves a copy
    // of the key behind; a file that grows meanwhile is read in a bigger
    // one, up to one byte past the limit.
    SecretString text;
    text.get().reserve(static_cast<std::size_t>(st.st_size) + 4096);
    for (;;) {
        std::string& buf = text.get();
        if (buf.size() > kMaxKeyFileBytes) return too_large();
        if (buf.size() == buf.capacity()) {
            SecretString bigger;
            bigger.get().reserve(std::min(buf.capacity() * 2, kMaxKeyFileBytes + 1));
            bigger.get() = buf;
            text = std::move(bigger);
            continue;
        }
        const std::size_t used = buf.size();
        buf.resize(buf.capacity());
        const ssize_t n = ::read(fd.get(), buf.data() + used, buf.size() - used);
        if (n < 0) {
            const int err = errno;
            buf.resize(used);
            if (err == EINTR) continue;
            return fail(CoreError::key(os_error_text(err)));
        }
        buf.resize(used + static_cast<std::size_t>(n));
        if (n == 0) break;
    }
    if (!json::valid_utf8(text.get()))
        return fail(CoreError::key("stream did not contain valid UTF-8"));
    return text;
}

Result<DecodedPrivateKey> decode_private_key_file(const std::filesystem::path& path,
                                                  const std::optional<std::string>& passphrase) {
    auto text = CORVANE_TRY(read_key_file(path));
    return decode_private_key(text.get(), passphrase);
}

}  // namespace corvane
