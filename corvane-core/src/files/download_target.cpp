#include "files/download_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "files/local_path.h"
#include "util/random.h"

namespace corvane::files {

namespace {

std::string random_hex16() {
    std::array<std::uint8_t, 8> bytes{};
    fill_random(bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const auto b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

}  // namespace

Result<DownloadTarget> DownloadTarget::create(std::string_view target, mode_t mode) {
    if (holds_nul(target)) return fail(CoreError::io(kNulInPathText));
    const auto slash = target.rfind('/');
    const std::string folder =
        slash == std::string_view::npos ? "." : std::string(target.substr(0, slash + 1));
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return fail(CoreError::io_errno(errno));
    const auto name = slash == std::string_view::npos ? target : target.substr(slash + 1);
    return create_in(std::move(dir), std::string(name), mode);
}

Result<DownloadTarget> DownloadTarget::create_in(UniqueFd folder, std::string name, mode_t mode) {
    if (holds_nul(name)) return fail(CoreError::io(kNulInPathText));
    struct stat st {};
    if (name.empty() || (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISDIR(st.st_mode))) {
        return fail(CoreError::io_errno(EISDIR));
    }
    for (;;) {
        std::string hidden = std::string(kDownloadPrefix) + random_hex16();
        UniqueFd fd(::openat(folder.get(), hidden.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
        if (fd) {
            return DownloadTarget(std::move(folder), std::move(name), std::move(hidden),
                                  std::move(fd));
        }
        if (errno != EEXIST) return fail(CoreError::io_errno(errno));
    }
}

DownloadTarget::~DownloadTarget() {
    if (committed_ || hidden_.empty()) return;
    fd_.reset();
    ::unlinkat(folder_.get(), hidden_.c_str(), 0);
}

Result<void> DownloadTarget::write(std::span<const std::uint8_t> bytes, std::size_t* written) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (written != nullptr) *written = done;
            return fail(CoreError::io_errno(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    if (written != nullptr) *written = done;
    return {};
}

Result<void> DownloadTarget::commit() {
    // A write the file system held back fails here at the latest.
    if (::close(fd_.release()) != 0) return fail(CoreError::io_errno(errno));
    if (::renameat(folder_.get(), hidden_.c_str(), folder_.get(), name_.c_str()) != 0)
        return fail(CoreError::io_errno(errno));
    committed_ = true;
    return {};
}

}  // namespace corvane::files
