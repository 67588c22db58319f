#include "sftp/remote_read.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "sftp/file_reader.h"
#include "sftp/remote_entry.h"
#include "sftp/sftp_errors.h"

namespace corvane::sftp {

namespace {

constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > kNoEnd - a ? kNoEnd : a + b;
}

// Where the server announces a read length above the usual 32 KiB, READs
// of up to 255 KiB (a reply within kMaxReply with room for its header),
// about 4 MiB in flight as before: the connection's thread sets the read's
// pace on a fast link, and each request and reply costs it the same
// whatever its length (a quarter less of its time on 30 MiB). A server may
// still answer short; the reader asks again for the rest.
constexpr std::uint32_t kLongRead = kMaxReply - 1024;
constexpr std::size_t kBytesInFlight = 4u << 20;

ReadRange long_reads(const SftpClient& client, ReadRange range) {
    const auto most = client.limits().max_read;
    if (!most || *most <= range.chunk) return range;
    range.chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(*most, kLongRead));
    range.window = kBytesInFlight / range.chunk;
    return range;
}

// One OPEN, the range's bytes handed on as they arrive (those past `keep`
// bytes only mark the read as cut), one CLOSE (not waited for).
class RangeRead : public std::enable_shared_from_this<RangeRead> {
  public:
    RangeRead(std::shared_ptr<SftpClient> client, ReadRange range, std::uint64_t keep,
              ReadSink sink, Completion<bool> done)
        : client_(std::move(client)),
          range_(range),
          keep_(keep),
          sink_(std::move(sink)),
          done_(std::move(done)) {}

    void open(const std::string& path) {
        client_->open_file(path, kOpenRead, Attributes{},
                           [self = shared_from_this()](Result<Handle> handle) {
                               if (!handle) return self->finish(fail(handle.error()));
                               self->read(std::move(*handle));
                           });
    }

  private:
    void read(Handle handle) {
        FileReader::start(
            client_, handle, long_reads(*client_, range_),
            [self = shared_from_this()](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
                self->take(offset - self->range_.offset, bytes);
                return true;
            },
            [self = shared_from_this(), handle](Result<std::uint64_t> read) {
                self->client_->close_file(handle, {});
                if (!read) return self->finish(fail(CoreError::io(read.error().detail())));
                self->finish(self->cut_);
            });
    }

    void take(std::uint64_t at, std::span<const std::uint8_t> bytes) {
        const std::uint64_t kept =
            at < keep_ ? std::min<std::uint64_t>(bytes.size(), keep_ - at) : 0;
        if (kept < bytes.size()) cut_ = true;
        if (kept > 0) sink_.take(bytes.first(static_cast<std::size_t>(kept)));
    }

    // Lets go of the sink and the client, then answers.
    void finish(Result<bool> result) {
        sink_ = {};
        client_.reset();
        auto done = std::move(done_);
        done(result);
    }

    std::shared_ptr<SftpClient> client_;
    const ReadRange range_;
    const std::uint64_t keep_;
    ReadSink sink_;
    Completion<bool> done_;
    bool cut_ = false;  // owner thread
};

// STAT first: only a regular file is opened (a FIFO's OPEN would hold the
// server's process, a device never ends). Then the range `plan` gives for
// the file's attributes: the range, the bytes kept of it and those
// expected.
struct Plan {
    ReadRange range;
    std::uint64_t keep;
    std::uint64_t expected;
};

void stat_and_read(std::shared_ptr<SftpClient> client, std::string path,
                   std::function<Plan(const Attributes&)> plan, ReadSink sink,
                   Completion<bool> done) {
    SftpClient& c = *client;
    c.stat(path, [client = std::move(client), path, plan = std::move(plan), sink = std::move(sink),
                  done = std::move(done)](Result<Attributes> attrs) mutable {
        if (attrs && !opens_as_file(attrs->permissions)) attrs = fail(not_a_regular_file(path));
        if (!attrs) {
            client.reset();
            return done(fail(attrs.error()));
        }
        const Plan p = plan(*attrs);
        sink.expect(p.expected);
        std::make_shared<RangeRead>(std::move(client), p.range, p.keep, std::move(sink),
                                    std::move(done))
            ->open(path);
    });
}

}  // namespace

void read_remote_file(std::shared_ptr<SftpClient> client, std::string path, std::uint64_t max_bytes,
                      ReadSink sink, Completion<bool> done) {
    auto plan = [max_bytes](const Attributes& attrs) {
        // The read goes to the end, or one byte past the limit; the STAT's
        // size is only the hint.
        const std::uint64_t limit = saturating_add(max_bytes, 1);
        return Plan{ReadRange{.offset = 0, .end = limit}, max_bytes,
                    std::min(attrs.size.value_or(0), max_bytes)};
    };
    stat_and_read(std::move(client), std::move(path), plan, std::move(sink), std::move(done));
}

void read_remote_tail(std::shared_ptr<SftpClient> client, std::string path, std::uint64_t max_bytes,
                      ReadSink sink, Completion<bool> done) {
    auto plan = [max_bytes](const Attributes& attrs) {
        const std::uint64_t size = attrs.size.value_or(0);
        const std::uint64_t start = size > max_bytes ? size - max_bytes : 0;
        return Plan{ReadRange{.offset = start, .end = saturating_add(start, max_bytes)}, max_bytes,
                    std::min(size - start, max_bytes)};
    };
    stat_and_read(std::move(client), std::move(path), plan, std::move(sink), std::move(done));
}

}  // namespace corvane::sftp
