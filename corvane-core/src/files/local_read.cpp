#include "files/local_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

#include "files/local_path.h"
#include "util/try.h"
#include "util/unique_fd.h"

namespace corvane::files {

namespace {

constexpr std::size_t kChunk = 1 << 20;
// The first reservation trusts the file's size only this far: a sparse or
// lying size must not allocate before any byte is read.
constexpr std::uint64_t kMostReservedUpFront = 64ull << 20;

struct OpenFile {
    UniqueFd fd;
    std::uint64_t size = 0;
};

Result<OpenFile> open_regular(std::string_view path) {
    if (holds_nul(path)) return fail(CoreError::io(kNulInPathText));
    const std::string name(path);
    UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return fail(CoreError::io_errno(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(CoreError::io_errno(errno));
    if (!S_ISREG(st.st_mode)) return fail(CoreError::io("not a regular file: " + name));
    return OpenFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

// Reads from the file's position until its end or until `limit` bytes are
// in. The buffer grows with what arrives, from a first guess of `expected`.
Result<std::vector<std::uint8_t>> read_up_to(int fd, std::uint64_t limit, std::uint64_t expected) {
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(std::min({limit, expected, kMostReservedUpFront})));
    while (out.size() < limit) {
        const std::size_t used = out.size();
        const auto want = static_cast<std::size_t>(
            std::min<std::uint64_t>(limit - used, std::max(kChunk, out.capacity() - used)));
        out.resize(used + want);
        const ssize_t n = ::read(fd, out.data() + used, want);
        if (n < 0) {
            const int err = errno;
            out.resize(used);
            if (err == EINTR) continue;
            return fail(CoreError::io_errno(err));
        }
        out.resize(used + static_cast<std::size_t>(n));
        if (n == 0) break;
    }
    return out;
}

}  // namespace

Result<FileReadResult> read_local_file(std::string_view path, std::uint64_t max_bytes) {
    auto file = CORVANE_TRY(open_regular(path));
    const std::uint64_t limit =
        max_bytes == std::numeric_limits<std::uint64_t>::max() ? max_bytes : max_bytes + 1;
    // The size guess is one byte over, so a whole file is read without
    // growing the buffer and its end is seen in the same pass.
    auto data = CORVANE_TRY(read_up_to(file.fd.get(), limit, file.size + 1));
    FileReadResult result;
    result.truncated = data.size() > max_bytes;
    if (result.truncated) data.resize(static_cast<std::size_t>(max_bytes));
    result.data = std::move(data);
    return result;
}

Result<FileReadResult> read_local_tail(std::string_view path, std::uint64_t max_bytes) {
    auto file = CORVANE_TRY(open_regular(path));
    const std::uint64_t start = file.size > max_bytes ? file.size - max_bytes : 0;
    if (::lseek(file.fd.get(), static_cast<off_t>(start), SEEK_SET) < 0)
        return fail(CoreError::io_errno(errno));
    auto data = CORVANE_TRY(read_up_to(file.fd.get(), max_bytes, file.size - start));
    return FileReadResult{std::move(data), false};
}

}  // namespace corvane::files
