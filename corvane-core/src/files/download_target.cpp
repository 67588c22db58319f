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

// The folder the target's name sits in: "" for a bare name.
std::string folder_of(std::string_view target) {
    const auto slash = target.rfind('/');
    if (slash == std::string_view::npos) return {};
    return std::string(target.substr(0, slash + 1));
}

}  // namespace

Result<DownloadTarget> DownloadTarget::create(std::string_view target, mode_t mode) {
    if (holds_nul(target)) return fail(CoreError::io(kNulInPathText));
    std::string name(target);
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return fail(CoreError::io_errno(EISDIR));
    }
    const std::string folder = folder_of(target);
    for (;;) {
        std::string hidden = folder + std::string(kDownloadPrefix) + random_hex16();
        UniqueFd fd(
            ::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
        if (fd) return DownloadTarget(std::move(name), std::move(hidden), std::move(fd));
        if (errno != EEXIST) return fail(CoreError::io_errno(errno));
    }
}

DownloadTarget::~DownloadTarget() {
    if (committed_ || hidden_.empty()) return;
    fd_.reset();
    ::unlink(hidden_.c_str());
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
    if (::rename(hidden_.c_str(), target_.c_str()) != 0) return fail(CoreError::io_errno(errno));
    committed_ = true;
    return {};
}

}  // namespace corvane::files
