#include "files/file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>

#include "json/json_reader.h"
#include "util/large_pages.h"

namespace corvane::files {

namespace {

// Closes a descriptor on scope exit.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(CoreError::io_errno(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void fsync_dir(const fs::path& dir) {
    Fd d{::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd >= 0) ::fsync(d.fd);
}

}  // namespace

Result<std::optional<std::string>> read_text_file(const fs::path& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return fail(CoreError::io_errno(errno));
    }
    // Read straight into a string sized from the file (a record file may
    // be tens of megabytes); one that grows meanwhile is read on to its end.
    struct stat st {};
    std::string out;
    if (::fstat(f.fd, &st) == 0 && st.st_size > 0) {
        out.reserve(static_cast<std::size_t>(st.st_size) + 1);
        advise_large_pages(out);
    }
    for (;;) {
        const std::size_t used = out.size();
        // Into the room left (the byte beyond the size sees the end);
        // grown only when a file got longer.
        const std::size_t room = out.capacity() - used;
        const std::size_t want = room > 0 ? room : 65536;
        ssize_t n = 0;
        out.resize_and_overwrite(used + want, [&](char* buf, std::size_t) {
            n = ::read(f.fd, buf + used, want);
            return used + (n > 0 ? static_cast<std::size_t>(n) : 0);
        });
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(CoreError::io_errno(errno));
        }
        if (n == 0) break;
    }
    if (!json::valid_utf8(out)) return fail(CoreError::io("stream did not contain valid UTF-8"));
    return std::optional<std::string>(std::move(out));
}

Result<void> create_private_dir(const fs::path& path) {
    if (path.empty()) return {};
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(CoreError::io_errno(ENOTDIR));
    }
    if (auto parent = path.parent_path(); parent != path) {
        if (auto r = create_private_dir(parent); !r) return r;
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(CoreError::io_errno(errno));
    return {};
}

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes, mode_t mode) {
    return write_file_atomic(path, mode, [&](const Put& put) { return put(bytes); });
}

Result<void> write_file_atomic(const fs::path& path, mode_t mode,
                               const std::function<Result<void>(const Put& put)>& fill) {
    const fs::path dir = path.parent_path();
    if (auto r = create_private_dir(dir); !r) return r;
    fs::path tmp = path;
    tmp += ".tmp";
    Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode)};
    if (f.fd < 0) return fail(CoreError::io_errno(errno));
    auto cleanup = [&](CoreError e) -> Result<void> {
        ::close(f.fd);
        f.fd = -1;
        ::unlink(tmp.c_str());
        return fail(std::move(e));
    };
    // A temporary left by an earlier crash may carry other permissions.
    if (::fchmod(f.fd, mode) != 0) return cleanup(CoreError::io_errno(errno));
    if (auto r = fill([&](std::string_view bytes) { return write_all(f.fd, bytes); }); !r)
        return cleanup(r.error());
    if (::fsync(f.fd) != 0) return cleanup(CoreError::io_errno(errno));
    if (::close(f.fd) != 0) {
        f.fd = -1;
        const int err = errno;
        ::unlink(tmp.c_str());
        return fail(CoreError::io_errno(err));
    }
    f.fd = -1;
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return fail(CoreError::io_errno(err));
    }
    fsync_dir(dir);
    return {};
}

std::unique_lock<std::mutex> lock_path(const fs::path& path) {
    static std::mutex registry_mutex;
    static auto* registry = new std::map<std::string, std::unique_ptr<std::mutex>>();
    std::error_code ec;
    fs::path key = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) key = path.lexically_normal();
    std::mutex* m;
    {
        std::lock_guard guard(registry_mutex);
        auto& slot = (*registry)[key.string()];
        if (!slot) slot = std::make_unique<std::mutex>();
        m = slot.get();
    }
    return std::unique_lock<std::mutex>(*m);
}

}  // namespace corvane::files
