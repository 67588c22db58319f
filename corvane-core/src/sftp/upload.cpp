#include "sftp/upload.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <mutex>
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

CoreError not_regular(const std::string& path) {
    return CoreError::io("not a regular file: " + path);
}

// The answer to a request answered by a status: OK is success.
Result<void> status_reply(const Result<Reply>& reply) {
    if (!reply) return fail(reply.error());
    if (reply->type != PacketType::Status) return fail(unexpected_packet());
    auto status = CORVANE_TRY(read_status(reply->body));
    if (status.code != kOk) return fail(status_error(status));
    return {};
}

// One file, from its local checks to the CLOSE's answer; a tree's file
// then waits for its turn (TreeSlot), and one not kept is removed.
class RemoteCopy : public std::enable_shared_from_this<RemoteCopy> {
  public:
    // `sized_here`: the file is the whole transfer, its total the size of
    // the file as opened.
    RemoteCopy(std::shared_ptr<SftpClient> client, std::string local_path, std::string remote_path,
               ChunkCallback on_chunk, LocalExecutor local, Completion<void> done,
               bool sized_here = false, TreeSlot slot = {})
        : client_(std::move(client)),
          local_path_(std::move(local_path)),
          remote_path_(std::move(remote_path)),
          on_chunk_(std::move(on_chunk)),
          local_(std::move(local)),
          done_(std::move(done)),
          sized_here_(sized_here),
          slot_(std::move(slot)) {}

    void start() {
        on_chunk_.when_ready(
            [self = shared_from_this()] { self->local_([self] { self->open_local(); }); });
    }

    // Local executor: as start, its local open here when the page has room.
    void start_here() {
        if (on_chunk_.has_room()) return open_local();
        start();
    }

  private:
    // Local executor.
    void open_local() {
        if (files::holds_nul(local_path_))
            return finish(fail(CoreError::io(files::kNulInPathText)));
        struct stat st {};
        // A source that cannot be reached fails before the server is asked.
        if (::stat(local_path_.c_str(), &st) != 0) return finish(fail(CoreError::io_errno(errno)));
        // Opening never waits (a FIFO has no writer to wait for).
        fd_ = UniqueFd(::open(local_path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!fd_) return finish(fail(CoreError::io_errno(errno)));
        if (::fstat(fd_.get(), &st) != 0) return finish(fail(CoreError::io_errno(errno)));
        if (!S_ISREG(st.st_mode)) return finish(fail(not_regular(local_path_)));
        opened_ = stamp_of(st);
        if (sized_here_) on_chunk_.total = static_cast<std::uint64_t>(st.st_size);
        WriteOptions options;
        options.max_write = write_length(*client_);
        options.window = writes_in_flight(client_->options());
        auto writer = FileWriter::make(
            client_, std::move(fd_), options, on_chunk_, local_,
            [self = shared_from_this()](Result<Written> sent) { self->written(sent); });
        Attributes attrs;
        attrs.permissions = st.st_mode & 0777;
        client_->open_file(remote_path_, kOpenWrite | kOpenCreate | kOpenTruncate, attrs,
                           [self = shared_from_this(), writer](Result<Handle> handle) {
                               if (!handle) {
                                   writer->drop();
                                   return self->finish(fail(handle.error()));
                               }
                               self->handle_ = *handle;
                               writer->opened(std::move(*handle));
                           });
        slot_.opened();
        // The first chunks are read while the OPEN is in flight, here: its
        // answer sends them, with no hand-over to this executor between.
        writer->read_ahead();
    }

    // Every WRITE answered, or the first failure (the writer reports only
    // once the OPEN has answered, so the handle is known). A file whose
    // size or time changed while it was read was sent as no one version of
    // it. One whose size is only nominal (/sys, /proc) is sent with the
    // bytes it holds: its size stays as it was.
    void written(const Result<Written>& sent) {
        if (!sent) return abandon(handle_, sent.error());
        if (sent->at_end != opened_) return abandon(handle_, local_file_changed(local_path_));
        sync(handle_);
    }

    // Asks the server to put the file on stable storage, when it offers
    // to, with the CLOSE right behind it (the server takes them in order):
    // one round trip less per file. Both answers are waited for, the
    // sync's failure first.
    void sync(const Handle& handle) {
        if (!client_->extensions().fsync) return close(handle);
        auto both = std::make_shared<SyncAndClose>();
        client_->send(PacketWriter(PacketType::Extended, handle.size() + 32)
                          .string(kFsyncExtension)
                          .string(handle)
                          .finish(),
                      [self = shared_from_this(), both](Result<Reply> reply) {
                          if (both->ended(status_reply(reply), true)) self->finish(both->result());
                      });
        client_->close_file(handle, [self = shared_from_this(), both](Result<void> closed) {
            if (both->ended(std::move(closed), false)) self->finish(both->result());
        });
    }

    // The sync's answer and the CLOSE's, whichever comes last goes on.
    struct SyncAndClose {
        std::mutex mu;
        int waiting = 2;
        Result<void> sync;
        Result<void> close;

        bool ended(Result<void> r, bool is_sync) {
            std::lock_guard lock(mu);
            (is_sync ? sync : close) = std::move(r);
            return --waiting == 0;
        }
        Result<void> result() {
            std::lock_guard lock(mu);
            return !sync ? sync : close;
        }
    };

    // The CLOSE is waited for: a write that fails only at close would
    // otherwise pass for a success.
    void close(const Handle& handle) {
        client_->close_file(handle, [self = shared_from_this()](Result<void> closed) {
            self->finish(std::move(closed));
        });
    }

    void abandon(const Handle& handle, const CoreError& e) {
        client_->close_file(handle, {});
        finish(fail(e));
    }

    void finish(Result<void> result) {
        fd_.reset();
        const auto now = slot_.turn(
            [self = shared_from_this(), result](bool keep) { self->keep_or_remove(keep, result); });
        if (now) keep_or_remove(*now, std::move(result));
    }

    // What an OPEN created goes when a file before it in the tree failed
    // (however the removal ends: the tree has failed already).
    void keep_or_remove(bool keep, Result<void> result) {
        auto done = std::move(done_);
        if (keep || handle_.empty()) return done(std::move(result));
        client_->remove(remote_path_, [done = std::move(done), result](Result<void>) mutable {
            done(std::move(result));
        });
    }

    std::shared_ptr<SftpClient> client_;
    const std::string local_path_;
    const std::string remote_path_;
    ChunkCallback on_chunk_;
    const LocalExecutor local_;
    Completion<void> done_;
    const bool sized_here_;
    const TreeSlot slot_;
    UniqueFd fd_;       // until the writer takes it
    FileStamp opened_;  // the file's when opened
    Handle handle_;     // once the OPEN has answered
};

// A whole tree: walk, folders, files.
class TreeUpload : public std::enable_shared_from_this<TreeUpload> {
  public:
    TreeUpload(std::shared_ptr<SftpClient> client, std::string local_path, std::string remote_path,
               TransferContext context, Completion<void> done)
        : client_(std::move(client)),
          local_path_(std::move(local_path)),
          remote_path_(std::move(remote_path)),
          context_(std::move(context)),
          done_(std::move(done)) {}

    void start() {
        context_.local([self = shared_from_this()] {
            auto plan = walk_local_tree(self->local_path_, self->remote_path_);
            if (!plan) return self->finish(fail(plan.error()));
            self->plan_ = std::move(*plan);
            for (const auto& f : self->plan_.files) self->total_ += f.size;
            self->ensure_next();
        });
    }

  private:
    void ensure_next() {
        if (next_dir_ == plan_.dirs.size()) return send_all();
        const auto& dir = plan_.dirs[next_dir_++];
        Attributes attrs;
        attrs.permissions = dir.mode;
        ensure_remote_dir(client_, dir.remote, attrs, [self = shared_from_this()](Result<void> r) {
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
            std::move(sizes), tree_files_at_once(*client_), context_.reporter, total_,
            [self = shared_from_this()](std::size_t k, ChunkCallback on_chunk, TreeSlot slot,
                                        Completion<void> done) {
                self->queue_file(k, std::move(on_chunk), std::move(slot), std::move(done));
            },
            [self = shared_from_this()](Result<void> r) { self->finish(std::move(r)); });
    }

    // Files start in their order, each once the OPEN before it is sent:
    // one job on the local executor at a time opens those waiting, so a
    // file started by the OPEN before it costs no hand-over.
    void queue_file(std::size_t k, ChunkCallback on_chunk, TreeSlot slot, Completion<void> done) {
        const auto& file = plan_.files[k];
        auto copy =
            std::make_shared<RemoteCopy>(client_, file.local, file.remote, std::move(on_chunk),
                                         context_.local, std::move(done), false, std::move(slot));
        bool post = false;
        {
            std::lock_guard lock(mu_);
            waiting_.push_back(std::move(copy));
            post = !opening_;
            opening_ = true;
        }
        if (post) context_.local([self = shared_from_this()] { self->open_waiting(); });
    }

    // Local executor.
    void open_waiting() {
        for (;;) {
            std::shared_ptr<RemoteCopy> copy;
            {
                std::lock_guard lock(mu_);
                if (waiting_.empty()) {
                    opening_ = false;
                    return;
                }
                copy = std::move(waiting_.front());
                waiting_.pop_front();
            }
            copy->start_here();
        }
    }

    void finish(Result<void> result) {
        plan_ = {};
        auto done = std::move(done_);
        done(std::move(result));
    }

    std::shared_ptr<SftpClient> client_;
    const std::string local_path_;
    const std::string remote_path_;
    const TransferContext context_;
    Completion<void> done_;
    UploadPlan plan_;
    std::size_t next_dir_ = 0;
    std::uint64_t total_ = 0;
    std::mutex mu_;
    std::deque<std::shared_ptr<RemoteCopy>> waiting_;  // to open, in order
    bool opening_ = false;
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
            if (!S_ISREG(target.st_mode)) return fail(not_regular(local));
            plan.files.push_back(
                {std::move(local), std::move(remote), static_cast<std::uint64_t>(own.st_size)});
            return {};
        }));
    }
    return plan;
}

void copy_file_to_remote(std::shared_ptr<SftpClient> client, std::string local_path,
                         std::string remote_path, ChunkCallback on_chunk, LocalExecutor local,
                         Completion<void> done) {
    std::make_shared<RemoteCopy>(std::move(client), std::move(local_path), std::move(remote_path),
                                 std::move(on_chunk), std::move(local), std::move(done))
        ->start();
}

void upload_file(std::shared_ptr<SftpClient> client, std::string local_path,
                 std::string remote_path, TransferContext context, Completion<void> done) {
    // The copy's own stat gives the total: one hand-over to the executor
    // per file, not one for the size and another for the open.
    std::make_shared<RemoteCopy>(std::move(client), std::move(local_path), std::move(remote_path),
                                 ChunkCallback{context.reporter, 0, 0}, context.local,
                                 std::move(done), true)
        ->start();
}

void upload_dir(std::shared_ptr<SftpClient> client, std::string local_path, std::string remote_path,
                TransferContext context, Completion<void> done) {
    std::make_shared<TreeUpload>(std::move(client), std::move(local_path), std::move(remote_path),
                                 std::move(context), std::move(done))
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
