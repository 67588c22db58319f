#include "files/local_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "files/folder_chain.h"
#include "files/local_listing.h"
#include "files/local_path.h"
#include "util/try.h"
#include "util/unique_fd.h"

namespace corvane::files {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyChunk = 8 << 20;

CoreError not_regular(std::string_view path) {
    return CoreError::io("not a regular file: " + std::string(path));
}

// The parent of a path given as text: what comes before its last "/"
// (trailing ones ignored); "/" for a name at the root; empty for a
// relative name without one.
std::string parent_of(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

bool is_dir_following(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<void> read_write_rest(int src, int dst) {
    std::vector<char> buf(1 << 20);
    for (;;) {
        const ssize_t n = ::read(src, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(CoreError::io_errno(errno));
        }
        if (n == 0) return {};
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(dst, buf.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return fail(CoreError::io_errno(errno));
            }
            done += w;
        }
    }
}

// The bytes from one descriptor to the other: in the kernel where it can,
// through a buffer where it cannot (another file system, a device).
Result<void> copy_bytes(int src, int dst) {
    for (;;) {
        const ssize_t n = ::copy_file_range(src, nullptr, dst, nullptr, kCopyChunk, 0);
        if (n > 0) continue;
        if (n == 0) return {};
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
            return read_write_rest(src, dst);
        return fail(CoreError::io_errno(errno));
    }
}

// Whether `to` is `from` or lies inside it, both resolved through links
// (`to` may not exist yet: its existing part is resolved).
Result<bool> inside_itself(const std::string& from, const std::string& to) {
    std::error_code ec;
    const fs::path source = fs::canonical(from, ec);
    if (ec) return fail(CoreError::io_errno(ec.value()));
    const fs::path target = fs::weakly_canonical(fs::absolute(to, ec), ec);
    if (ec) return false;  // the copy itself reports what is wrong with `to`
    auto s = source.begin();
    auto t = target.begin();
    for (; s != source.end(); ++s, ++t)
        if (t == target.end() || *s != *t) return false;
    return true;
}

// Splits a path given as text into its folder and last name (trailing "/"
// ignored): "/a/b/" gives "/a" and "b", "b" gives "" and "b", "/" gives "/"
// and "".
std::pair<std::string, std::string> split_last(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {{}, std::string(path)};
    if (path == "/") return {"/", {}};
    return {parent_of(path), std::string(path.substr(slash + 1))};
}

// The folder a path's last name is in, open (its own links followed: the
// caller named it). `folder` empty means the working folder.
Result<UniqueFd> open_folder(const std::string& folder) {
    UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fail(CoreError::io_errno(errno));
    return fd;
}

// Opens the copy's target `name` in the open folder `dir` for writing,
// never through a link: a link there is removed and the file made anew.
// Anything but a regular file (a FIFO, a device, a socket) is refused
// before it is written to, or opened at all when it stood there already
// ("not a regular file: " and `shown`); a folder is "Is a directory".
Result<UniqueFd> open_target(int dir, const std::string& name, std::string_view shown,
                             mode_t mode) {
    for (int attempt = 0;; ++attempt) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode)) {
                if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT)
                    return fail(CoreError::io_errno(errno));
            } else if (S_ISDIR(st.st_mode)) {
                return fail(CoreError::io_errno(EISDIR));
            } else if (!S_ISREG(st.st_mode)) {
                return fail(not_regular(shown));
            }
        } else if (errno != ENOENT) {
            return fail(CoreError::io_errno(errno));
        }
        // Not truncated on opening: it may be the source itself. Opening
        // never waits, whatever has appeared there meanwhile.
        UniqueFd fd(::openat(dir, name.c_str(),
                             O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                             mode));
        if (fd) return fd;
        // A link made there since the look: replaced as well, a few times.
        if (errno == ELOOP && attempt < 3) continue;
        if (errno == ENXIO) return fail(not_regular(shown));  // a FIFO without reader
        return fail(CoreError::io_errno(errno));
    }
}

// Copies the regular file `from` over `name` in the open folder `dir`;
// `to` is the target's path as shown in failures.
Result<void> copy_file_into(std::string_view from, int dir, const std::string& name,
                            std::string_view to) {
    const std::string src_name(from);
    const UniqueFd src(::open(src_name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!src) return fail(CoreError::io_errno(errno));
    struct stat src_st {};
    if (::fstat(src.get(), &src_st) != 0) return fail(CoreError::io_errno(errno));
    if (!S_ISREG(src_st.st_mode)) return fail(not_regular(from));
    const UniqueFd dst = CORVANE_TRY(open_target(dir, name, to, src_st.st_mode & 0777));
    struct stat dst_st {};
    if (::fstat(dst.get(), &dst_st) != 0) return fail(CoreError::io_errno(errno));
    if (!S_ISREG(dst_st.st_mode)) return fail(not_regular(to));
    if (dst_st.st_dev == src_st.st_dev && dst_st.st_ino == src_st.st_ino)
        return fail(CoreError::io_errno(EEXIST));
    if (::ftruncate(dst.get(), 0) != 0) return fail(CoreError::io_errno(errno));
    CORVANE_TRY(copy_bytes(src.get(), dst.get()));
    if (::fchmod(dst.get(), src_st.st_mode & 07777) != 0) return fail(CoreError::io_errno(errno));
    return {};
}

struct FolderToCopy {
    std::vector<SftpEntry> entries;
    std::size_t next = 0;
    std::string target;
};

Result<void> copy_folder(const std::string& from, const std::string& to) {
    if (CORVANE_TRY(inside_itself(from, to)))
        return fail(CoreError::io("cannot copy a folder into itself"));
    auto chain = CORVANE_TRY(open_target_tree(to));
    std::vector<FolderToCopy> stack;
    stack.push_back({CORVANE_TRY(list_local_dir(from)), 0, to});
    while (!stack.empty()) {
        FolderToCopy& top = stack.back();
        if (top.next == top.entries.size()) {
            stack.pop_back();
            if (!stack.empty()) chain.leave();
            continue;
        }
        const SftpEntry& entry = top.entries[top.next++];
        std::string target = join_local(top.target, entry.name);
        if (entry.is_dir) {
            CORVANE_TRY(enter_target_folder(chain, entry.name, target));
            auto entries = CORVANE_TRY(list_local_dir(entry.path));
            stack.push_back({std::move(entries), 0, std::move(target)});
            continue;
        }
        CORVANE_TRY(copy_file_into(entry.path, CORVANE_TRY(chain.fd()), entry.name, target));
    }
    return {};
}

}  // namespace

Result<void> enter_folder(FolderChain& chain, const std::string& name, std::string_view shown) {
    const int err = CORVANE_TRY(chain.enter(name));
    if (err == ELOOP) return fail(CoreError::io("not a folder: " + std::string(shown)));
    if (err == ENOTDIR) return fail(CoreError::io_errno(EEXIST));
    if (err != 0) return fail(CoreError::io_errno(err));
    return {};
}

Result<void> enter_target_folder(FolderChain& chain, const std::string& name,
                                 std::string_view shown, unsigned mode) {
    const int dir = CORVANE_TRY(chain.fd());
    if (::mkdirat(dir, name.c_str(), mode) != 0 && errno != EEXIST)
        return fail(CoreError::io_errno(errno));
    return enter_folder(chain, name, shown);
}

Result<FolderChain> open_target_tree(std::string_view to, unsigned mode) {
    if (holds_nul(to)) return fail(CoreError::io(kNulInPathText));
    if (to.empty()) return fail(CoreError::io_errno(ENOENT));
    // The folders the caller named above `to` are taken as they are; from
    // `to` down, the target tree is walked by descriptors.
    auto [folder, name] = split_last(to);
    if (!folder.empty()) CORVANE_TRY(create_local_dirs(folder));
    auto root = CORVANE_TRY(open_folder(folder));
    auto chain = CORVANE_TRY(FolderChain::start(std::move(root)));
    if (!name.empty()) CORVANE_TRY(enter_target_folder(chain, name, to, mode));
    return chain;
}

Result<void> create_local_dirs(std::string_view path, unsigned mode) {
    const std::string dir(path);
    if (::mkdir(dir.c_str(), mode) == 0) return {};
    if (errno != ENOENT || dir.empty()) {
        const int err = errno;
        if (is_dir_following(dir)) return {};
        return fail(CoreError::io_errno(err));
    }
    const std::string parent = parent_of(dir);
    if (!parent.empty()) CORVANE_TRY(create_local_dirs(parent));
    if (::mkdir(dir.c_str(), mode) == 0) return {};
    const int err = errno;
    if (is_dir_following(dir)) return {};
    return fail(CoreError::io_errno(err));
}

Result<void> copy_local_file(std::string_view from, std::string_view to) {
    if (holds_nul(from) || holds_nul(to)) return fail(CoreError::io(kNulInPathText));
    if (to.empty()) return fail(CoreError::io_errno(ENOENT));
    auto [folder, name] = split_last(to);
    if (name.empty()) return fail(CoreError::io_errno(EISDIR));
    const auto dir = CORVANE_TRY(open_folder(folder));
    return copy_file_into(from, dir.get(), name, to);
}

Result<void> copy_local_path(std::string_view from, std::string_view to) {
    if (holds_nul(from) || holds_nul(to)) return fail(CoreError::io(kNulInPathText));
    const std::string src(from), dst(to);
    struct stat st {};
    if (::lstat(src.c_str(), &st) != 0) return fail(CoreError::io_errno(errno));
    if (dst.empty()) return fail(CoreError::io_errno(ENOENT));
    if (S_ISDIR(st.st_mode)) return copy_folder(src, dst);
    if (const std::string parent = parent_of(dst); !parent.empty())
        CORVANE_TRY(create_local_dirs(parent));
    return copy_local_file(src, dst);
}

}  // namespace corvane::files
