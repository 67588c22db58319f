/*
 * Small local-disk operations, each one or two system calls: the home folder (environment first,
 * then the passwd entry), one new folder, a rename, and permission bits set on an entry pinned by
 * an O_PATH descriptor. Every path is checked for a NUL byte first, since the C string given to
 * the system would end there.
 */
#include "files/local_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "files/local_path.h"
#include "util/unique_fd.h"

namespace corvane::files {

namespace {

std::optional<std::string> passwd_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may answer -1 when no size is known, hence the 16384-byte fallback.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    for (;;) {
        struct passwd pw {};
        struct passwd* found = nullptr;
        const int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
        // ERANGE means the buffer was too small, so it doubles: from 16384 through 32768 and 65536
        // up to 1048576, where a further ERANGE falls through as a failure.
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !pw.pw_dir || pw.pw_dir[0] == '\0') return std::nullopt;
        return std::string(pw.pw_dir);
    }
}

}  // namespace

Result<std::string> local_home_dir() {
    // A relative or empty HOME is passed over for the passwd entry.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::string(home);
    if (auto home = passwd_home()) return *home;
    return fail(CoreError::io("could not determine home directory"));
}

Result<void> make_local_dir(std::string_view path) {
    if (holds_nul(path)) return fail(CoreError::io(kNulInPathText));
    // The mode 0777 is reduced by the umask; anything already at the path makes mkdir fail with
    // EEXIST.
    if (::mkdir(std::string(path).c_str(), 0777) != 0) return fail(CoreError::io_errno(errno));
    return {};
}

Result<void> make_private_dir(std::string_view path) {
    if (holds_nul(path)) return fail(CoreError::io(kNulInPathText));
    if (::mkdir(std::string(path).c_str(), 0700) != 0) return fail(CoreError::io_errno(errno));
    return {};
}

std::string user_temp_dir() {
    if (const char* dir = std::getenv("TMPDIR"); dir && dir[0] == '/') return dir;
    return P_tmpdir;
}

Result<void> rename_local(std::string_view from, std::string_view to) {
    if (holds_nul(from) || holds_nul(to)) return fail(CoreError::io(kNulInPathText));
    if (::rename(std::string(from).c_str(), std::string(to).c_str()) != 0)
        return fail(CoreError::io_errno(errno));
    return {};
}

Result<void> set_local_permissions(std::string_view path, std::uint32_t mode) {
    auto checked = local_path(path);
    if (!checked) return fail(CoreError::io(checked.error().detail()));
    // With O_PATH and O_NOFOLLOW, a link at the path opens as the link itself, so the fstat below
    // sees it and refuses it.
    UniqueFd fd(::open(checked->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail(CoreError::io_errno(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(CoreError::io_errno(errno));
    if (S_ISLNK(st.st_mode))
        return fail(CoreError::io("not following a symbolic link: " + std::string(path)));
    // fchmod refuses an O_PATH descriptor; its /proc name reaches the same
    // pinned entry.
    const std::string pinned = "/proc/self/fd/" + std::to_string(fd.get());
    // Only the nine permission bits are set; setuid, setgid and sticky are cleared.
    if (::chmod(pinned.c_str(), static_cast<mode_t>(mode & 0777)) != 0)
        return fail(CoreError::io_errno(errno));
    return {};
}

}  // namespace corvane::files
