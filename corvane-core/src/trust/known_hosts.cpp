#include "trust/known_hosts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "files/file_store.h"
#include "keys/ssh_key.h"
#include "util/base64.h"
#include "util/text_util.h"
#include "util/try.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Closes a descriptor on scope exit.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The lines of a text; a final "\n" ends the last line and starts none.
// Each line keeps its "\n" when `keep_ends`.
std::vector<std::string_view> split_lines(std::string_view text, bool keep_ends) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        lines.push_back(
            text.substr(start, (keep_ends || nl == std::string_view::npos ? end : nl) - start));
        start = end;
    }
    return lines;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = s.find(sep, start);
        parts.push_back(
            s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// "|1|salt|hash": HMAC-SHA1 keyed with the salt over the name.
bool hashed_entry_matches(std::string_view entry, std::string_view name) {
    constexpr std::string_view kPrefix = "|1|";
    entry.remove_prefix(kPrefix.size());
    const std::size_t bar = entry.find('|');
    if (bar == std::string_view::npos) return false;
    auto salt = base64::decode(entry.substr(0, bar));
    auto hash = base64::decode(entry.substr(bar + 1));
    if (!salt || !hash || hash->size() != 20) return false;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    if (!HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
              reinterpret_cast<const unsigned char*>(name.data()), name.size(), mac, &mac_len))
        return false;
    return mac_len == 20 && CRYPTO_memcmp(mac, hash->data(), 20) == 0;
}

bool host_list_matches(std::string_view hosts, std::string_view name) {
    for (std::string_view entry : split(hosts, ',')) {
        if (entry == name) return true;
        if (entry.starts_with("|1|") && hashed_entry_matches(entry, name)) return true;
    }
    return false;
}

// The keys recorded for `name`, in file order. A matching line whose key
// does not parse is an error.
Result<std::vector<PublicKey>> recorded_keys(std::string_view text, std::string_view name) {
    std::vector<PublicKey> keys;
    for (std::string_view line : split_lines(text, true)) {
        if (line.starts_with('#')) continue;
        const auto fields = split(line, ' ');
        if (fields.size() < 3 || !host_list_matches(fields[0], name)) continue;
        auto blob = base64::decode(fields[2], base64::Breaks::LineEnds);
        if (!blob)
            return fail(
                CoreError::ssh("invalid base64 in known_hosts key for " + std::string(name)));
        auto key = parse_public_key_blob(*blob);
        if (!key) return fail(CoreError::ssh(key.error().detail()));
        keys.push_back(std::move(*key));
    }
    return keys;
}

enum class Recorded { Match, Unknown, Changed };

Recorded compare(const std::vector<PublicKey>& keys, const PublicKey& server) {
    bool matched = false;
    for (const auto& k : keys) {
        if (k.algorithm != server.algorithm) continue;
        if (k.blob != server.blob) return Recorded::Changed;
        matched = true;
    }
    return matched ? Recorded::Match : Recorded::Unknown;
}

// The file's text for a check: nullopt when it cannot be opened (no
// recorded keys); an error when it opens but cannot be read as text.
Result<std::optional<std::string>> read_for_check(const fs::path& path) {
    {
        Fd probe{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
        if (probe.fd < 0) return std::optional<std::string>();
    }
    auto text = files::read_text_file(path);
    if (!text) return fail(CoreError::ssh(text.error().detail()));
    return std::move(*text);
}

std::string lines_without(std::string_view text, std::string_view name) {
    std::string out;
    out.reserve(text.size() + 1);
    for (std::string_view line : split_lines(text, false)) {
        if (!line_lacks_host(line, name)) continue;
        out += line;
        out += '\n';
    }
    return out;
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
}

enum class Rewrite { Done, Unreadable, WriteFailed };

// remove_host_lines with the file's lock held.
std::pair<Rewrite, std::optional<CoreError>> remove_locked(const fs::path& path,
                                                           std::string_view name) {
    auto text = files::read_text_file(path);
    if (!text) return {Rewrite::Unreadable, std::move(text.error())};
    if (!*text) return {Rewrite::Unreadable, CoreError::io_errno(ENOENT)};
    if (auto w = files::write_file_atomic(path, lines_without(**text, name), mode_of(path)); !w)
        return {Rewrite::WriteFailed, std::move(w.error())};
    return {Rewrite::Done, std::nullopt};
}

Result<void> append_locked(std::string_view host, std::uint16_t port, const PublicKey& key,
                           const fs::path& path) {
    // A line break or a separator in the name would write trust the user
    // never gave (another host's line, or a second name on this one).
    if (text::unsafe_in_name(host))
        return fail(CoreError::ssh("invalid host name: " + text::json_quote(host)));
    if (auto made = files::create_private_dir(path.parent_path()); !made) return made;
    Fd f{::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644)};
    if (f.fd < 0) return fail(CoreError::io_errno(errno));
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return fail(CoreError::io_errno(errno));
    std::string line;
    if (st.st_size > 0) {
        char last = 0;
        if (::pread(f.fd, &last, 1, st.st_size - 1) != 1)
            return fail(CoreError::io_errno(errno ? errno : EIO));
        if (last != '\n') line += '\n';
    }
    line += known_hosts_name(host, port);
    line += ' ';
    line += public_key_line(key);
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(f.fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(CoreError::io_errno(errno));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::string known_hosts_name(std::string_view host, std::uint16_t port) {
    if (port == 22) return std::string(host);
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

fs::path known_hosts_path(const fs::path& data_dir) {
    return data_dir / "known_hosts";
}

bool line_lacks_host(std::string_view line, std::string_view name) {
    const auto fields = text::split_unicode_space(line, 1);
    if (fields.empty()) return true;
    for (std::string_view entry : split(fields[0], ','))
        if (entry == name) return false;
    return true;
}

Result<bool> verify_host_key(const fs::path& known_hosts, std::string_view host, std::uint16_t port,
                             const PublicKey& server_key, const HostKeyPromptCallback& prompt) {
    const std::string name = known_hosts_name(host, port);
    auto text = CORVANE_TRY(read_for_check(known_hosts));
    Recorded state = Recorded::Unknown;
    if (text) {
        auto keys = CORVANE_TRY(recorded_keys(*text, name));
        state = compare(keys, server_key);
    }
    if (state == Recorded::Match) return true;

    HostKeyQuery query{std::string(host), port, server_key.algorithm,
                       fingerprint_sha256(server_key), state == Recorded::Changed};
    const std::optional<bool> answer = prompt(query).wait();
    if (!answer.value_or(false)) return false;

    // One hold of the lock for the removal and the append, so no other
    // connection sees the host without a key in between. Without the lock
    // nothing is written: trusted for this connection only.
    auto lock = files::lock_path(known_hosts);
    if (!lock) return true;
    if (state == Recorded::Changed) {
        auto [outcome, error] = remove_locked(known_hosts, name);
        // Trusted for this connection only: the old lines stay.
        if (outcome == Rewrite::WriteFailed) return true;
    }
    (void)append_locked(host, port, server_key, known_hosts);
    return true;
}

Result<void> append_known_host(std::string_view host, std::uint16_t port, const PublicKey& key,
                               const fs::path& known_hosts) {
    auto lock = CORVANE_TRY(files::lock_path(known_hosts));
    return append_locked(host, port, key, known_hosts);
}

Result<void> remove_host_lines(const fs::path& known_hosts, std::string_view name) {
    auto lock = CORVANE_TRY(files::lock_path(known_hosts));
    auto [outcome, error] = remove_locked(known_hosts, name);
    if (error) return fail(std::move(*error));
    return {};
}

std::vector<KnownHostInfo> known_hosts_list(const fs::path& data_dir) {
    std::vector<KnownHostInfo> rows;
    auto text = files::read_text_file(known_hosts_path(data_dir));
    if (!text || !*text) return rows;
    for (std::string_view line : split_lines(**text, false))
        if (auto row = public_key_fingerprint(line)) rows.push_back(std::move(*row));
    return rows;
}

Result<void> known_hosts_delete(const fs::path& data_dir, std::string_view host) {
    const fs::path path = known_hosts_path(data_dir);
    auto lock = files::lock_path(path);
    // The page has always been given the system's text alone.
    if (!lock) return fail(CoreError::text(lock.error().detail()));
    auto [outcome, error] = remove_locked(path, host);
    if (outcome == Rewrite::WriteFailed) return fail(CoreError::text(error->detail()));
    return {};
}

}  // namespace corvane
