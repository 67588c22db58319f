#include "sftp/remote_listing.h"

#include <utility>

namespace corvane::sftp {

namespace {

class Listing : public std::enable_shared_from_this<Listing> {
  public:
    Listing(std::shared_ptr<SftpClient> client, std::string path,
            Completion<std::vector<SftpEntry>> done)
        : client_(std::move(client)), path_(std::move(path)), done_(std::move(done)) {}

    void open() {
        client_->open_dir(path_, [self = shared_from_this()](Result<Handle> handle) {
            if (!handle) return self->finish(fail(handle.error()));
            self->handle_ = std::move(*handle);
            self->read_next();
        });
    }

  private:
    void read_next() {
        client_->read_dir(handle_, [self = shared_from_this()](
                                       Result<std::optional<std::vector<NameEntry>>> names) {
            if (!names) {
                // The session goes on: the handle is given back, unawaited.
                self->client_->close_dir(self->handle_, [](Result<void>) {});
                return self->finish(fail(names.error()));
            }
            if (!*names) return self->close();
            self->keep(std::move(**names));
            self->read_next();
        });
    }

    void close() {
        client_->close_dir(handle_, [self = shared_from_this()](Result<void> closed) {
            if (!closed) return self->finish(fail(closed.error()));
            self->finish(self->entries());
        });
    }

    // One reply's entries, as records at once (the long name lines go).
    void keep(std::vector<NameEntry> names) {
        std::vector<SftpEntry> batch;
        batch.reserve(names.size());
        for (auto& n : names) {
            if (n.filename == "." || n.filename == "..") continue;
            batch.push_back(make_sftp_entry(path_, std::move(n.filename), n.attrs));
        }
        batches_.push_back(std::move(batch));
    }

    // The last reply's entries first, each reply's in the server's order.
    std::vector<SftpEntry> entries() {
        std::size_t count = 0;
        for (const auto& b : batches_) count += b.size();
        std::vector<SftpEntry> out;
        out.reserve(count);
        for (auto b = batches_.rbegin(); b != batches_.rend(); ++b) {
            for (auto& e : *b) out.push_back(std::move(e));
        }
        batches_.clear();
        return out;
    }

    void finish(Result<std::vector<SftpEntry>> result) {
        batches_.clear();
        // The listing lets go of the client before it answers.
        client_.reset();
        auto done = std::move(done_);
        done(std::move(result));
    }

    std::shared_ptr<SftpClient> client_;
    std::string path_;
    Completion<std::vector<SftpEntry>> done_;
    Handle handle_;
    std::vector<std::vector<SftpEntry>> batches_;
};

}  // namespace

void list_remote_dir(std::shared_ptr<SftpClient> client, std::string path,
                     Completion<std::vector<SftpEntry>> done) {
    std::make_shared<Listing>(std::move(client), std::move(path), std::move(done))->open();
}

}  // namespace corvane::sftp
