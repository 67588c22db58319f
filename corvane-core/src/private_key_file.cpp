#include "private_key_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <openssl/crypto.h>

#include "file_store.h"

#include "ssh_public_key.h"
#include "unique_fd.h"

namespace corvane {

namespace {

Result<files::SecretString> read_key_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(CoreError::key(os_error_text(errno)));
    files::SecretString text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            OPENSSL_cleanse(buf, sizeof buf);
            return fail(CoreError::key(os_error_text(err)));
        }
        if (n == 0) break;
        text.get().append(buf, static_cast<std::size_t>(n));
    }
    OPENSSL_cleanse(buf, sizeof buf);
    return text;
}

// Answers every passphrase question with "no": without it OpenSSL would ask
// on the controlling terminal.
int refuse_prompt(const char*, char*, size_t, int, int, void*) { return -1; }

}  // namespace

Result<LoadedPrivateKey> load_private_key_file(const std::filesystem::path& path,
                                               std::optional<std::string_view> passphrase) {
    auto text = read_key_file(path);
    if (!text) return fail(text.error());
    const files::SecretString pass{std::string(passphrase.value_or(""))};
    ssh_key raw = nullptr;
    const int rc = ssh_pki_import_privkey_base64(text->get().c_str(),
                                                 passphrase ? pass.get().c_str() : nullptr,
                                                 refuse_prompt, nullptr, &raw);
    SshKeyPtr key(raw);
    if (rc != SSH_OK || !key) {
        return fail(CoreError::key(
            "cannot decode the private key (unsupported format, or a missing or wrong passphrase)"));
    }
    auto pub = public_key_of(key.get());
    if (!pub) return fail(CoreError::key("cannot read the public key"));
    return LoadedPrivateKey{std::move(key), std::move(*pub)};
}

}  // namespace corvane
