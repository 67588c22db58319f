#include "sftp/remote_listing.h"

#include <algorithm>
#include <utility>

#include "sftp/sftp_errors.h"

namespace corvane::sftp {

namespace {

class Listing : public std::enable_shared_from_this<Listing> {
  public:
    Listing(std::shared_ptr<SftpClient> client, std::string path, std::size_t most,
            NameBatches each, Completion<void> done)
        : client_(std::move(client)),
          path_(std::move(path)),
          most_(most),
          each_(std::move(each)),
          done_(std::move(done)) {}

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
            if (!names) return self->give_up(names.error());
            if (!*names) return self->close();
            if (!self->keep(std::move(**names))) return self->give_up(listing_too_long());
            self->read_next();
        });
    }

    // The session goes on: the handle is given back, unawaited.
    void give_up(CoreError error) {
        client_->close_dir(handle_, [](Result<void>) {});
        finish(fail(std::move(error)));
    }

    void close() {
        client_->close_dir(handle_, [self = shared_from_this()](Result<void> closed) {
            self->finish(std::move(closed));
        });
    }

    // One reply's names, with only what is kept of their attributes (the
    // long name lines go), handed on; false once there are more than
    // `most_`, or more replies than such a listing takes (replies of no
    // names would otherwise go on for ever).
    bool keep(std::vector<NameEntry> names) {
        if (++replies_ > most_ + 1) return false;
        std::vector<ListedName> batch;
        batch.reserve(names.size());
        for (auto& n : names) {
            if (n.filename == "." || n.filename == "..") continue;
            if (++count_ > most_) return false;
            batch.push_back(
                {std::move(n.filename), n.attrs.size, n.attrs.permissions, n.attrs.mtime});
        }
        if (!batch.empty()) each_(batch);
        return true;
    }

    void finish(Result<void> result) {
        // The listing lets go of the client before it answers.
        client_.reset();
        each_ = nullptr;
        auto done = std::move(done_);
        done(std::move(result));
    }

    std::shared_ptr<SftpClient> client_;
    std::string path_;
    const std::size_t most_;
    NameBatches each_;
    Completion<void> done_;
    Handle handle_;
    std::size_t count_ = 0;
    std::size_t replies_ = 0;
};

// The batches of a listing, the last one first, each in the server's order.
std::vector<ListedName> last_batch_first(std::vector<std::vector<ListedName>>& batches) {
    std::size_t count = 0;
    for (const auto& b : batches) count += b.size();
    std::vector<ListedName> out;
    out.reserve(count);
    for (auto b = batches.rbegin(); b != batches.rend(); ++b) {
        for (auto& e : *b) out.push_back(std::move(e));
        *b = {};
    }
    batches.clear();
    return out;
}

}  // namespace

Attributes attributes_of(const ListedName& n) {
    Attributes attrs;
    attrs.size = n.size;
    attrs.permissions = n.permissions;
    attrs.mtime = n.mtime;
    return attrs;
}

void list_remote_batches(std::shared_ptr<SftpClient> client, std::string path, std::size_t most,
                         NameBatches each, Completion<void> done) {
    std::make_shared<Listing>(std::move(client), std::move(path), most, std::move(each),
                              std::move(done))
        ->open();
}

void list_remote_names(std::shared_ptr<SftpClient> client, std::string path, std::size_t most,
                       Completion<std::vector<ListedName>> done) {
    auto batches = std::make_shared<std::vector<std::vector<ListedName>>>();
    list_remote_batches(
        std::move(client), std::move(path), most,
        [batches](std::vector<ListedName>& batch) { batches->push_back(std::move(batch)); },
        [batches, done = std::move(done)](Result<void> listed) {
            if (!listed) {
                batches->clear();
                return done(fail(listed.error()));
            }
            done(last_batch_first(*batches));
        });
}

std::string listing_json(std::string_view listed, std::vector<ListedName> names) {
    // An entry's text beside its name and path: the keys, two flags, the
    // largest numbers and a permission text.
    constexpr std::size_t kEntryText = 140;
    // An answer's frame puts its head in front in place when this is free.
    constexpr std::size_t kFrameRoom = 64;
    constexpr std::size_t kOwnMappingFrom = 1u << 20;
    constexpr std::size_t kOwnMapping = (32u << 20) + (64u << 10);
    std::size_t size = 2 + kFrameRoom;
    for (const auto& n : names) size += kEntryText + 2 * n.name.size() + listed.size() + 1;
    // glibc maps a block this large on its own whatever its dynamic
    // threshold (at most 32 MiB) has grown to, and unmaps it when freed;
    // a smaller one would come from a thread's arena, whose top stays
    // resident (malloc_trim trims only the main arena's). Pages never
    // written cost nothing.
    if (size >= kOwnMappingFrom) size = std::max(size, kOwnMapping);
    std::string out;
    out.reserve(size);
    out += '[';
    for (auto& n : names) {
        if (out.size() > 1) out += ',';
        files::append_json(out, make_sftp_entry(listed, std::move(n.name), attributes_of(n)));
    }
    out += ']';
    return out;
}

void list_walked(std::shared_ptr<SftpClient> client, std::string path, std::size_t seen,
                 Completion<std::vector<ListedName>> done) {
    const std::size_t left = seen < kMostWalked ? kMostWalked - seen : 0;
    const std::size_t most = std::min(kMostListed, left);
    list_remote_names(std::move(client), std::move(path), most,
                      [most, done = std::move(done)](Result<std::vector<ListedName>> names) {
                          // Cut short by what the walk has left, not by the listing's own bound.
                          if (!names && most < kMostListed && names.error() == listing_too_long())
                              return done(fail(tree_too_large()));
                          done(std::move(names));
                      });
}

}  // namespace corvane::sftp
