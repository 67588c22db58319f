#include "files/local_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "files/local_path.h"
#include "util/try.h"

namespace corvane::files {

namespace {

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

// One read(2) of at most `want` bytes appended to `out`: the count read,
// 0 at the end of the file.
Result<std::size_t> read_some(int fd, std::vector<std::uint8_t>& out, std::size_t want) {
    const std::size_t used = out.size();
    out.resize(used + want);
    for (;;) {
        const ssize_t n = ::read(fd, out.data() + used, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            out.resize(used);
            return fail(CoreError::io_errno(err));
        }
        out.resize(used + static_cast<std::size_t>(n));
        return static_cast<std::size_t>(n);
    }
}

Result<FileReadResult> read_whole(Result<PieceRead> opened) {
    if (!opened) return fail(opened.error());
    PieceRead& read = *opened;
    FileReadResult result;
    // The size guess is one byte over, so a whole file is read without
    // growing the buffer.
    result.data.reserve(static_cast<std::size_t>(read.expected() + 1));
    while (CORVANE_TRY(read.next(result.data))) {
    }
    result.truncated = read.truncated();
    return result;
}

}  // namespace

Result<PieceRead> PieceRead::head(std::string_view path, std::uint64_t max_bytes) {
    auto file = CORVANE_TRY(open_regular(path));
    const std::uint64_t limit = capped_read_limit(max_bytes);
    return PieceRead(std::move(file.fd), limit, std::min(limit, file.size), true);
}

Result<PieceRead> PieceRead::tail(std::string_view path, std::uint64_t max_bytes) {
    auto file = CORVANE_TRY(open_regular(path));
    const std::uint64_t limit = capped_read_limit(max_bytes);
    const std::uint64_t start = file.size > limit ? file.size - limit : 0;
    if (::lseek(file.fd.get(), static_cast<off_t>(start), SEEK_SET) < 0)
        return fail(CoreError::io_errno(errno));
    return PieceRead(std::move(file.fd), limit, file.size - start, false);
}

Result<bool> PieceRead::next(std::vector<std::uint8_t>& out, std::size_t most) {
    if (!fd_) return false;
    if (done_ < limit_) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(limit_ - done_, most));
        // Reads fill the room `out` has (sized from the file's size); only
        // a file that grew makes it grow, a little at a time.
        const std::size_t room = out.capacity() - out.size();
        want = std::min(want, room > 0 ? room : std::size_t{64} << 10);
        const std::size_t n = CORVANE_TRY(read_some(fd_.get(), out, want));
        done_ += n;
        if (n > 0) return true;
    } else if (probe_) {
        // One byte past the limit tells whether the file holds more.
        std::vector<std::uint8_t> probe;
        truncated_ = CORVANE_TRY(read_some(fd_.get(), probe, 1)) > 0;
    }
    fd_.reset();
    return false;
}

Result<FileReadResult> read_local_file(std::string_view path, std::uint64_t max_bytes) {
    return read_whole(PieceRead::head(path, max_bytes));
}

Result<FileReadResult> read_local_tail(std::string_view path, std::uint64_t max_bytes) {
    return read_whole(PieceRead::tail(path, max_bytes));
}

}  // namespace corvane::files
