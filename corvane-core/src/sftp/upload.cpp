#include "sftp/upload.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "files/folder_names.h"
#include "files/local_listing.h"
#include "files/local_path.h"
#include "sftp/file_writer.h"
#include "sftp/remote_ops.h"
#include "sftp/sftp_errors.h"
#include "sftp/tree_files.h"
#include "util/try.h"

namespace corvane::sftp {

namespace {

constexpr std::string_view kFsyncExtension = "fsync@openssh.com";

// The answer to a request answered by a status: OK is success.
Result<void> status_reply(const Result<Reply>& reply) {
    if (!reply) return fail(reply.error());
    if (reply->type != PacketType::Status) return fail(unexpected_packet());
    auto status = CORVANE_TRY(read_status(reply->body));
    if (status.code != kOk) return fail(status_error(status));
    return {};
}

// One file, at home but for its local file (LocalSource, the strand's): the
// local open, then the OPEN while its first chunks are read, the WRITEs
// (FileWriter), the file-sync request and CLOSE; a tree's file then waits
// for its turn (TreeSlot), and one not kept is removed.
class RemoteCopy : public std::enable_shared_from_this<RemoteCopy> {
  public:
    // `sized_here`: the file is the whole transfer, its total the size of
    // the file as opened.
    RemoteCopy(std::shared_ptr<TransferHome> home, std::string local_path, std::string remote_path,
               ChunkCallback on_chunk, Completion<void> done, bool sized_here = false,
               TreeSlot slot = {})
        : home_(std::move(home)),
          local_path_(local_path),
          remote_path_(std::move(remote_path)),
          source_(std::make_shared<LocalSource>(std::move(local_path))),
          on_chunk_(std::move(on_chunk)),
          done_(std::move(done)),
          sized_here_(sized_here),
          slot_(std::move(slot)) {}

    void start() {
        on_chunk_.when_ready(*home_, [self = shared_from_this()] { self->open_local(); });
    }

  private:
    SftpClient& client() const { return home_->client(); }

    // The strand opens the local file and reads its first chunks, handing
    // each home as soon as it has it: the OPEN leaves while the chunks are
    // read, and their WRITEs leave on its answer. A tree's next file may
    // queue its own local open behind this one: the strand's jobs run in
    // order, so the OPENs still leave in the list's order.
    void open_local() {
        options_.max_write = write_length(client());
        options_.window = writes_in_flight(client().options());
        home_->local([self = shared_from_this(), count = options_.window, chunk = options_.chunk] {
            auto opened = self->source_->open();
            const bool ok = opened.has_value();
            self->home_->post([self, opened = std::move(opened)]() mutable {
                self->local_opened(std::move(opened));
            });
            if (!ok) return;
            self->home_->post([self, read = self->source_->read(count, chunk)]() mutable {
                if (self->writer_) self->writer_->take(std::move(read));
            });
        });
        slot_.opened();
    }

    void local_opened(Result<SourceFile> source) {
        if (!source) {
            slot_.stop();  // the tree's next files may have queued theirs
            return finish(fail(source.error()));
        }
        // A file before it in the tree failed: this one sends nothing.
        if (slot_.stopped()) return finish({});
        opened_ = source->stamp;
        if (sized_here_) on_chunk_.total = static_cast<std::uint64_t>(source->stamp.size);
        writer_ = FileWriter::make(
            home_, source_, options_, on_chunk_,
            [self = shared_from_this()](Result<Written> sent) { self->written(sent); });
        Attributes attrs;
        attrs.permissions = source->permissions;
        client().open_file(remote_path_, kOpenWrite | kOpenCreate | kOpenTruncate, attrs,
                           [self = shared_from_this(), writer = writer_](Result<Handle> handle) {
                               if (!handle) {
                                   writer->drop();
                                   return self->finish(fail(handle.error()));
                               }
                               self->handle_ = *handle;
                               writer->opened(std::move(*handle));
                           });
    }

    // Every WRITE answered, or the first failure (the writer reports only
    // once the OPEN has answered, so the handle is known). A file whose
    // size or time changed while it was read was sent as no one version of
    // it. One whose size is only nominal (/sys, /proc) is sent with the
    // bytes it holds: its size stays as it was.
    void written(const Result<Written>& sent) {
        if (!sent) return abandon(sent.error());
        if (sent->at_end != opened_) return abandon(local_file_changed(local_path_));
        sync();
    }

    // Asks the server to put the file on stable storage, when it offers
    // to, with the CLOSE right behind it (the server takes them in order):
    // one round trip less per file. Both answers are waited for, the
    // sync's failure first.
    void sync() {
        if (!client().extensions().fsync) return close();
        auto both = std::make_shared<SyncAndClose>();
        client().send(PacketWriter(PacketType::Extended, handle_.size() + 32)
                          .string(kFsyncExtension)
                          .string(handle_)
                          .finish(),
                      [self = shared_from_this(), both](Result<Reply> reply) {
                          if (both->ended(status_reply(reply), true)) self->finish(both->result());
                      });
        client().close_file(handle_, [self = shared_from_this(), both](Result<void> closed) {
            if (both->ended(std::move(closed), false)) self->finish(both->result());
        });
    }

    // The sync's answer and the CLOSE's: whichever comes last goes on.
    struct SyncAndClose {
        int waiting = 2;
        Result<void> sync;
        Result<void> close;

        bool ended(Result<void> r, bool is_sync) {
            (is_sync ? sync : close) = std::move(r);
            return --waiting == 0;
        }
        Result<void> result() const { return !sync ? sync : close; }
    };

    // The CLOSE is waited for: a write that fails only at close would
    // otherwise pass for a success.
    void close() {
        client().close_file(handle_, [self = shared_from_this()](Result<void> closed) {
            self->finish(std::move(closed));
        });
    }

    void abandon(const CoreError& e) {
        client().close_file(handle_, {});
        finish(fail(e));
    }

    void finish(Result<void> result) {
        writer_.reset();  // it holds this copy through its completion
        const auto now = slot_.turn(
            [self = shared_from_this(), result](bool keep) { self->keep_or_remove(keep, result); });
        if (now) keep_or_remove(*now, std::move(result));
    }

    // What an OPEN created goes when a file before it in the tree failed
    // (however the removal ends: the tree has failed already).
    void keep_or_remove(bool keep, Result<void> result) {
        auto done = std::move(done_);
        if (keep || handle_.empty()) return done(std::move(result));
        client().remove(remote_path_, [done = std::move(done), result](Result<void>) mutable {
            done(std::move(result));
        });
    }

    const std::shared_ptr<TransferHome> home_;
    const std::string local_path_;
    const std::string remote_path_;
    const std::shared_ptr<LocalSource> source_;  // reached only on the strand
    ChunkCallback on_chunk_;
    Completion<void> done_;
    const bool sized_here_;
    const TreeSlot slot_;
    WriteOptions options_;
    std::shared_ptr<FileWriter> writer_;  // from the local open to the end
    FileStamp opened_;                    // the file's when opened
    Handle handle_;                       // once the OPEN has answered
};

// A whole tree: the walk (on the strand), the folders, the files.
class TreeUpload : public std::enable_shared_from_this<TreeUpload> {
  public:
    TreeUpload(std::shared_ptr<TransferHome> home, std::string local_path, std::string remote_path,
               std::shared_ptr<Reporter> reporter, Completion<void> done)
        : home_(std::move(home)),
          local_path_(std::move(local_path)),
          remote_path_(std::move(remote_path)),
          reporter_(std::move(reporter)),
          done_(std::move(done)) {}

    void start() {
        home_->local([self = shared_from_this()] {
            self->home_->post(
                [self, plan = walk_local_tree(self->local_path_, self->remote_path_)]() mutable {
                    self->planned(std::move(plan));
                });
        });
    }

  private:
    void planned(Result<UploadPlan> plan) {
        if (!plan) return finish(fail(plan.error()));
        plan_ = std::move(*plan);
        for (const auto& f : plan_.files) total_ += f.size;
        ensure_next();
    }

    void ensure_next() {
        if (next_dir_ == plan_.dirs.size()) return send_all();
        const auto& dir = plan_.dirs[next_dir_++];
        Attributes attrs;
        attrs.permissions = dir.mode;
        ensure_remote_dir(home_->client_ptr(), dir.remote, attrs,
                          [self = shared_from_this()](Result<void> r) {
                              if (!r) return self->finish(std::move(r));
                              self->ensure_next();
                          });
    }

    // The files, several small ones at once (TreeFiles).
    void send_all() {
        std::vector<std::uint64_t> sizes;
        sizes.reserve(plan_.files.size());
        for (const auto& f : plan_.files) sizes.push_back(f.size);
        TreeFiles::run(
            std::move(sizes), tree_files_at_once(home_->client()), reporter_, total_,
            [self = shared_from_this()](std::size_t k, ChunkCallback on_chunk, TreeSlot slot,
                                        Completion<void> done) {
                const auto& file = self->plan_.files[k];
                std::make_shared<RemoteCopy>(self->home_, file.local, file.remote,
                                             std::move(on_chunk), std::move(done), false,
                                             std::move(slot))
                    ->start();
            },
            [self = shared_from_this()](Result<void> r) { self->finish(std::move(r)); });
    }

    void finish(Result<void> result) {
        plan_ = {};
        auto done = std::move(done_);
        done(std::move(result));
    }

    const std::shared_ptr<TransferHome> home_;
    const std::string local_path_;
    const std::string remote_path_;
    const std::shared_ptr<Reporter> reporter_;
    Completion<void> done_;
    UploadPlan plan_;
    std::size_t next_dir_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace

Result<UploadPlan> walk_local_tree(std::string_view local_root, std::string_view remote_root) {
    if (files::holds_nul(local_root)) return fail(CoreError::io(files::kNulInPathText));
    UploadPlan plan;
    plan.dirs.push_back({std::string(remote_root)});
    std::vector<std::pair<std::string, std::string>> stack{
        {std::string(local_root), std::string(remote_root)}};
    bool root = true;
    while (!stack.empty()) {
        const auto [local_dir, remote_dir] = std::move(stack.back());
        stack.pop_back();
        const files::DirHandle dir(::opendir(local_dir.c_str()));
        if (!dir) return fail(CoreError::io_errno(errno));
        const int dir_fd = ::dirfd(dir.get());
        if (root) {
            struct stat st {};
            if (::fstat(dir_fd, &st) != 0) return fail(CoreError::io_errno(errno));
            plan.dirs.front().mode = (st.st_mode & 0777) | 0700;
            root = false;
        }
        CORVANE_TRY(files::for_each_name(dir.get(), [&](const dirent& d) -> Result<void> {
            const std::string_view name = d.d_name;
            std::string local = files::join_local(local_dir, name);
            std::string remote = remote_dir + "/" + std::string(name);
            struct stat own {};
            if (::fstatat(dir_fd, d.d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) {
                return fail(CoreError::io_errno(errno));
            }
            if (S_ISDIR(own.st_mode)) {
                plan.dirs.push_back({remote, (own.st_mode & 0777) | 0700});
                stack.emplace_back(std::move(local), std::move(remote));
                return {};
            }
            // Through its links, it must be a file that reading can finish.
            struct stat target {};
            if (::fstatat(dir_fd, d.d_name, &target, 0) != 0) {
                return fail(CoreError::io_errno(errno));
            }
            if (!S_ISREG(target.st_mode)) return fail(not_a_regular_file(local));
            plan.files.push_back(
                {std::move(local), std::move(remote), static_cast<std::uint64_t>(own.st_size)});
            return {};
        }));
    }
    return plan;
}

void upload_file(std::shared_ptr<SftpClient> client, std::string local_path,
                 std::string remote_path, TransferContext context, Completion<void> done) {
    // The copy's own stat gives the total: one hand-over to the strand
    // per file, not one for the size and another for the open.
    auto home = TransferHome::make(std::move(client), std::move(context.local));
    std::make_shared<RemoteCopy>(std::move(home), std::move(local_path), std::move(remote_path),
                                 ChunkCallback{std::move(context.reporter), 0, 0}, std::move(done),
                                 true)
        ->start();
}

void upload_dir(std::shared_ptr<SftpClient> client, std::string local_path, std::string remote_path,
                TransferContext context, Completion<void> done) {
    auto home = TransferHome::make(std::move(client), std::move(context.local));
    std::make_shared<TreeUpload>(std::move(home), std::move(local_path), std::move(remote_path),
                                 std::move(context.reporter), std::move(done))
        ->start();
}

void upload_entry(std::shared_ptr<SftpClient> client, std::string local_path,
                  std::string remote_path, bool is_dir, TransferContext context,
                  Completion<void> done) {
    if (files::holds_nul(local_path)) return done(fail(CoreError::io(files::kNulInPathText)));
    if (is_dir) {
        return upload_dir(std::move(client), std::move(local_path), std::move(remote_path),
                          std::move(context), std::move(done));
    }
    upload_file(std::move(client), std::move(local_path), std::move(remote_path),
                std::move(context), std::move(done));
}

}  // namespace corvane::sftp
