#include "sftp/remote_read.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "sftp/file_reader.h"
#include "sftp/remote_entry.h"
#include "sftp/sftp_errors.h"
#include "util/large_pages.h"

namespace corvane::sftp {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();
// The buffer trusts a STAT's size only this far before bytes arrive.
constexpr std::uint64_t kMostReservedUpFront = 64ull << 20;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > kNoEnd - a ? kNoEnd : a + b;
}

// One OPEN, the range read into one buffer, one CLOSE (not waited for).
class RangeRead : public std::enable_shared_from_this<RangeRead> {
  public:
    RangeRead(std::shared_ptr<SftpClient> client, ReadRange range, std::uint64_t expected,
              Completion<Bytes> done)
        : client_(std::move(client)), range_(range), expected_(expected), done_(std::move(done)) {}

    void open(const std::string& path) {
        client_->open_file(path, kOpenRead, Attributes{},
                           [self = shared_from_this()](Result<Handle> handle) {
                               if (!handle) return self->finish(fail(handle.error()));
                               self->read(std::move(*handle));
                           });
    }

  private:
    void read(Handle handle) {
        data_.reserve(static_cast<std::size_t>(std::min(expected_, kMostReservedUpFront)));
        advise_large_pages(data_.data(), data_.capacity());
        FileReader::start(
            client_, handle, range_,
            [self = shared_from_this()](std::uint64_t, std::span<const std::uint8_t> bytes) {
                Bytes& data = self->data_;
                while (data.capacity() - data.size() < bytes.size()) grow_into_large_pages(data);
                data.insert(data.end(), bytes.begin(), bytes.end());
                return true;
            },
            [self = shared_from_this(), handle](Result<std::uint64_t> read) {
                self->client_->close_file(handle, {});
                if (!read) return self->finish(fail(CoreError::io(read.error().detail())));
                self->finish(std::move(self->data_));
            });
    }

    // Lets go of the buffer and the client, then answers.
    void finish(Result<Bytes> result) {
        Bytes().swap(data_);
        client_.reset();
        auto done = std::move(done_);
        done(std::move(result));
    }

    std::shared_ptr<SftpClient> client_;
    const ReadRange range_;
    const std::uint64_t expected_;
    Completion<Bytes> done_;
    Bytes data_;  // owner thread
};

void read_range(std::shared_ptr<SftpClient> client, const std::string& path, ReadRange range,
                std::uint64_t expected, Completion<Bytes> done) {
    std::make_shared<RangeRead>(std::move(client), range, expected, std::move(done))->open(path);
}

// STAT first: only a regular file is opened (a FIFO's OPEN would hold the
// server's process, a device never ends). `then` gets the answer.
void stat_file(std::shared_ptr<SftpClient> client, const std::string& path,
               std::function<void(std::shared_ptr<SftpClient>, Attributes)> then,
               Completion<files::FileReadResult> done) {
    SftpClient& c = *client;
    c.stat(path, [client = std::move(client), path, then = std::move(then),
                  done = std::move(done)](Result<Attributes> attrs) mutable {
        if (attrs && !opens_as_file(attrs->permissions)) attrs = fail(not_a_regular_file(path));
        if (!attrs) {
            client.reset();
            return done(fail(attrs.error()));
        }
        then(std::move(client), std::move(*attrs));
    });
}

}  // namespace

void read_remote_file(std::shared_ptr<SftpClient> client, std::string path, std::uint64_t max_bytes,
                      Completion<files::FileReadResult> done) {
    auto answer = [max_bytes, done](Result<Bytes> data) {
        if (!data) return done(fail(data.error()));
        files::FileReadResult result;
        result.truncated = data->size() > max_bytes;
        if (result.truncated) data->resize(static_cast<std::size_t>(max_bytes));
        result.data = std::move(*data);
        done(std::move(result));
    };
    stat_file(
        std::move(client), path,
        [path, max_bytes, answer = std::move(answer)](std::shared_ptr<SftpClient> client,
                                                      const Attributes& attrs) {
            // The STAT's size sizes the buffer only; the read goes to the
            // end, or one byte past the limit.
            const std::uint64_t limit = saturating_add(max_bytes, 1);
            read_range(std::move(client), path, ReadRange{.offset = 0, .end = limit},
                       std::min(attrs.size.value_or(0), limit), answer);
        },
        done);
}

void read_remote_tail(std::shared_ptr<SftpClient> client, std::string path, std::uint64_t max_bytes,
                      Completion<files::FileReadResult> done) {
    stat_file(
        std::move(client), path,
        [path, max_bytes, done](std::shared_ptr<SftpClient> client, const Attributes& attrs) {
            const std::uint64_t size = attrs.size.value_or(0);
            const std::uint64_t start = size > max_bytes ? size - max_bytes : 0;
            const ReadRange range{.offset = start, .end = saturating_add(start, max_bytes)};
            read_range(std::move(client), path, range, std::min(size - start, max_bytes),
                       [done](Result<Bytes> data) {
                           if (!data) return done(fail(data.error()));
                           done(files::FileReadResult{std::move(*data), false});
                       });
        },
        done);
}

}  // namespace corvane::sftp
