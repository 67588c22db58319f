#include "files/file_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include "files/folder_names.h"
#include "json/json_reader.h"
#include "util/large_pages.h"
#include "util/random.h"
#include "util/try.h"

namespace corvane::files {

namespace {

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
    UniqueFd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d) ::fsync(d.get());
}

}  // namespace

Result<std::optional<std::string>> read_text_file(const fs::path& path) {
    UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!f) {
        if (errno == ENOENT) return std::optional<std::string>();
        return fail(CoreError::io_errno(errno));
    }
    // Read straight into a string sized from the file (a record file may
    // be tens of megabytes); one that grows meanwhile is read on to its end.
    struct stat st {};
    std::string out;
    if (::fstat(f.get(), &st) == 0 && st.st_size > 0) {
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
            n = ::read(f.get(), buf + used, want);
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

namespace {

constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kTempTagDigits = 16;

std::string temp_tag() {
    return random_hex(kTempTagDigits / 2);
}

// "<name>.<16 hex digits>.tmp" with a name of at least one character.
bool is_temp_name(std::string_view name) {
    constexpr std::size_t tail = 1 + kTempTagDigits + kTempSuffix.size();
    if (name.size() <= tail || !name.ends_with(kTempSuffix)) return false;
    const std::string_view tag = name.substr(name.size() - tail, tail - kTempSuffix.size());
    if (tag[0] != '.') return false;
    return std::all_of(tag.begin() + 1, tag.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

struct TempFile {
    UniqueFd fd;
    fs::path path;
};

// A fresh temporary file beside `target`, locked for as long as it is open
// so that no sweep takes it for a leftover.
Result<TempFile> create_temp(const fs::path& target, mode_t mode) {
    for (int attempt = 0;; ++attempt) {
        fs::path tmp = target;
        tmp += "." + temp_tag() + std::string(kTempSuffix);
        UniqueFd fd(::open(tmp.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
        if (!fd) {
            if (errno == EEXIST && attempt < 8) continue;
            return fail(CoreError::io_errno(errno));
        }
        // A file system without flock still gets the age rule of the sweep.
        (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
        return TempFile{std::move(fd), std::move(tmp)};
    }
}

// Each folder is swept when a process first writes into it, then at most
// once per kStaleTempAge: a crash's leftovers go on a later run without a
// folder read on every write (a pull writes one key file per key).
bool sweep_due(const fs::path& dir) {
    static std::mutex mu;
    static auto* last = new std::map<std::string, std::chrono::steady_clock::time_point>();
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mu);
    auto [it, fresh] = last->try_emplace(dir.string(), now);
    if (fresh) return true;
    if (now - it->second < kStaleTempAge) return false;
    it->second = now;
    return true;
}

// Whether the entry is a leftover no live writer holds; `fd` is open on it.
bool stale(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto age = std::chrono::seconds(now.tv_sec - st.st_mtim.tv_sec);
    if (age < kStaleTempAge) return false;
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

void sweep_stale_temps(const fs::path& dir, std::string_view legacy_name) {
    UniqueFd dfd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dfd) return;
    // The names first: unlinking while the folder is being read may skip
    // or repeat entries.
    std::vector<std::string> names;
    {
        UniqueFd listing(::dup(dfd.get()));
        if (!listing) return;
        const DirHandle d(::fdopendir(listing.get()));
        if (!d) return;
        listing.release();
        (void)for_each_name(d.get(), [&](const dirent& e) -> Result<void> {
            const std::string_view name = e.d_name;
            if (is_temp_name(name) || (!legacy_name.empty() && name == legacy_name))
                names.emplace_back(name);
            return {};
        });
    }
    for (const auto& name : names) {
        UniqueFd fd(::openat(dfd.get(), name.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (fd && stale(fd.get())) ::unlinkat(dfd.get(), name.c_str(), 0);
    }
}

Result<void> write_file_atomic(const fs::path& path, mode_t mode,
                               const std::function<Result<void>(const Put& put)>& fill) {
    const fs::path dir = path.parent_path();
    if (auto r = create_private_dir(dir); !r) return r;
    auto tmp = CORVANE_TRY(create_temp(path, mode));
    auto discard = [&](int err) -> Result<void> {
        ::unlink(tmp.path.c_str());
        return fail(CoreError::io_errno(err));
    };
    // The mode asked for, whatever the umask made of it.
    if (::fchmod(tmp.fd.get(), mode) != 0) return discard(errno);
    if (auto r = fill([&](std::string_view bytes) { return write_all(tmp.fd.get(), bytes); }); !r) {
        ::unlink(tmp.path.c_str());
        return r;
    }
    if (::fsync(tmp.fd.get()) != 0) return discard(errno);
    // Renamed while still open and locked: a sweep never sees it unheld.
    if (::rename(tmp.path.c_str(), path.c_str()) != 0) return discard(errno);
    tmp.fd.reset();
    fsync_dir(dir);
    if (sweep_due(dir)) sweep_stale_temps(dir, path.filename().string() + std::string(kTempSuffix));
    return {};
}

namespace {

std::unique_lock<std::mutex> process_lock(const fs::path& path) {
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

// The lock file, opened for flock; an empty descriptor where there is no
// folder yet (a lock creates none: a removal that finds nothing leaves
// nothing behind) or the folder takes no new file and has none.
Result<UniqueFd> open_lock_file(const fs::path& name) {
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    UniqueFd fd(::open(name.c_str(), O_RDWR | O_CREAT | kFlags, 0600));
    if (!fd && errno == ENOENT) return UniqueFd();
    if (!fd && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        fd.reset(::open(name.c_str(), O_RDONLY | kFlags));
        if (!fd && errno == ENOENT) return UniqueFd();
    }
    if (!fd) return fail(CoreError::io_errno(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(CoreError::io_errno(errno));
    if (!S_ISREG(st.st_mode)) return fail(CoreError::io("not a regular file: " + name.string()));
    return fd;
}

}  // namespace

Result<PathLock> lock_path(const fs::path& path) {
    PathLock lock;
    lock.in_process_ = process_lock(path);
    fs::path name = path;
    name += ".lock";
    lock.file_ = CORVANE_TRY(open_lock_file(name));
    if (!lock.file_) return lock;
    while (::flock(lock.file_.get(), LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        // A file system that offers no flock (ENOLCK) keeps the process's
        // own lock, as before there was one between processes.
        if (errno == ENOLCK || errno == EINVAL) break;
        return fail(CoreError::io_errno(errno));
    }
    return lock;
}

}  // namespace corvane::files
