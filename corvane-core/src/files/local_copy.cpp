#include "files/local_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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

struct Folder {
    std::vector<SftpEntry> entries;
    std::size_t next = 0;
    std::string target;
};

Result<void> copy_folder(const std::string& from, const std::string& to) {
    if (CORVANE_TRY(inside_itself(from, to)))
        return fail(CoreError::io("cannot copy a folder into itself"));
    CORVANE_TRY(create_local_dirs(to));
    std::vector<Folder> stack;
    stack.push_back({CORVANE_TRY(list_local_dir(from)), 0, to});
    while (!stack.empty()) {
        Folder& top = stack.back();
        if (top.next == top.entries.size()) {
            stack.pop_back();
            continue;
        }
        const SftpEntry& entry = top.entries[top.next++];
        std::string target = join_local(top.target, entry.name);
        if (entry.is_dir) {
            CORVANE_TRY(create_local_dirs(target));
            auto entries = CORVANE_TRY(list_local_dir(entry.path));
            stack.push_back({std::move(entries), 0, std::move(target)});
            continue;
        }
        CORVANE_TRY(copy_local_file(entry.path, target));
    }
    return {};
}

}  // namespace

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
    const std::string src_name(from), dst_name(to);
    const UniqueFd src(::open(src_name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!src) return fail(CoreError::io_errno(errno));
    struct stat src_st {};
    if (::fstat(src.get(), &src_st) != 0) return fail(CoreError::io_errno(errno));
    if (!S_ISREG(src_st.st_mode)) return fail(not_regular(from));
    // Not truncated on opening: it may be the source itself.
    const UniqueFd dst(::open(dst_name.c_str(),
                              O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                              src_st.st_mode & 0777));
    if (!dst) return fail(CoreError::io_errno(errno));
    struct stat dst_st {};
    if (::fstat(dst.get(), &dst_st) != 0) return fail(CoreError::io_errno(errno));
    if (dst_st.st_dev == src_st.st_dev && dst_st.st_ino == src_st.st_ino)
        return fail(CoreError::io_errno(EEXIST));
    // Writes block again, as into any file.
    const int flags = ::fcntl(dst.get(), F_GETFL);
    if (flags < 0 || ::fcntl(dst.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(CoreError::io_errno(errno));
    const bool regular = S_ISREG(dst_st.st_mode);
    if (regular && ::ftruncate(dst.get(), 0) != 0) return fail(CoreError::io_errno(errno));
    CORVANE_TRY(copy_bytes(src.get(), dst.get()));
    if (regular && ::fchmod(dst.get(), src_st.st_mode & 07777) != 0)
        return fail(CoreError::io_errno(errno));
    return {};
}

Result<void> copy_local_path(std::string_view from, std::string_view to) {
    if (holds_nul(from) || holds_nul(to)) return fail(CoreError::io(kNulInPathText));
    const std::string src(from), dst(to);
    struct stat st {};
    if (::lstat(src.c_str(), &st) != 0) return fail(CoreError::io_errno(errno));
    if (S_ISDIR(st.st_mode)) return copy_folder(src, dst);
    if (const std::string parent = parent_of(dst); !parent.empty())
        CORVANE_TRY(create_local_dirs(parent));
    return copy_local_file(src, dst);
}

}  // namespace corvane::files
