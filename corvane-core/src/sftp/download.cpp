#include "sftp/download.h"

#include <climits>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "files/download_target.h"
#include "files/local_copy.h"
#include "files/local_listing.h"
#include "files/local_path.h"
#include "sftp/file_reader.h"
#include "sftp/remote_listing.h"
#include "sftp/sftp_entry.h"
#include "sftp/sftp_errors.h"
#include "util/text_util.h"

namespace corvane::sftp {

namespace {

// How a file's bytes share the receive window: READs in flight, and
// replies waiting for the disk.
struct ReadPlan {
    std::uint32_t chunk = 32768;
    std::size_t reads = 64;
    std::size_t queue_bytes = 0;  // the reader pauses from here on
};

ReadPlan read_plan(const SftpClient& client) {
    ReadPlan plan;
    if (const auto& most = client.limits().max_read; most && *most < plan.chunk) {
        plan.chunk = static_cast<std::uint32_t>(std::max<std::uint64_t>(*most, 1));
    }
    const std::uint64_t window = client.options().receive_window;
    plan.queue_bytes =
        static_cast<std::size_t>(std::max<std::uint64_t>(8ull * plan.chunk, window / 8));
    const std::uint64_t for_reads = window > plan.queue_bytes ? window - plan.queue_bytes : 0;
    plan.reads = static_cast<std::size_t>(std::max<std::uint64_t>(64, for_reads / plan.chunk));
    return plan;
}

CoreError refused_name(const std::string& name) {
    return CoreError::sftp("refused file name from server: " + text::json_quote(name));
}

// One file: STAT, OPEN, the hidden local file, the READs (owner thread)
// and the writes (local executor) in file order, the rename, CLOSE.
class LocalCopy : public std::enable_shared_from_this<LocalCopy> {
  public:
    LocalCopy(std::shared_ptr<SftpClient> client, std::string remote_path, std::string local_path,
              ChunkCallback on_chunk, LocalExecutor local, Completion<void> done)
        : client_(std::move(client)),
          remote_path_(std::move(remote_path)),
          local_path_(std::move(local_path)),
          on_chunk_(std::move(on_chunk)),
          local_(std::move(local)),
          plan_(read_plan(*client_)),
          done_(std::move(done)) {}

    void start() {
        on_chunk_.when_ready([self = shared_from_this()] { self->stat(); });
    }

  private:
    void stat() {
        client_->stat(remote_path_, [self = shared_from_this()](Result<Attributes> attrs) {
            if (!attrs) return self->done_now(fail(attrs.error()));
            self->mode_ = downloaded_file_mode(attrs->permissions);
            self->size_ = attrs->size;
            self->open();
        });
    }

    void open() {
        client_->open_file(remote_path_, kOpenRead, Attributes{},
                           [self = shared_from_this()](Result<Handle> handle) {
                               if (!handle) return self->done_now(fail(handle.error()));
                               self->handle_ = std::move(*handle);
                               self->local_([self] { self->create_target(); });
                           });
    }

    // Local executor.
    void create_target() {
        auto target = files::DownloadTarget::create(local_path_, mode_);
        if (!target) return end(fail(target.error()));
        target_.emplace(std::move(*target));
        // Started on the owner thread, so that no reply can reach `take`
        // before the reader is recorded.
        const bool posted = client_->post([self = shared_from_this()] { self->start_reader(); });
        if (!posted) end(fail(as_io_error(client_->stopped().value_or(connection_closed()))));
    }

    // Owner thread.
    void start_reader() {
        ReadRange range;
        range.chunk = plan_.chunk;
        // A small file asks for its chunks and one more, not for a window
        // of replies that would each say the file has ended; a file that
        // grows is still read to its end, with fewer requests in flight.
        range.window = plan_.reads;
        if (size_) {
            range.window = static_cast<std::size_t>(
                std::min<std::uint64_t>(plan_.reads, *size_ / plan_.chunk + 2));
        }
        auto self = shared_from_this();
        auto reader = FileReader::start(
            client_, handle_, range,
            [self](std::uint64_t, std::span<const std::uint8_t> bytes) {
                return self->take(bytes);
            },
            [self](Result<std::uint64_t> read) { self->read_ended(std::move(read)); });
        std::lock_guard lock(mu_);
        reader_ = std::move(reader);
    }

    // Owner thread: one reply, in file order. False pauses the reader.
    bool take(std::span<const std::uint8_t> bytes) {
        bool pump = false;
        bool pause = false;
        {
            std::lock_guard lock(mu_);
            if (failed_ || finished_) return false;
            queue_.insert(queue_.end(), bytes.begin(), bytes.end());
            sizes_.push_back(static_cast<std::uint32_t>(bytes.size()));
            queued_bytes_ += bytes.size();
            pump = claim_pump_locked();
            pause = held_ || queued_bytes_ >= plan_.queue_bytes;
            if (pause) reader_paused_ = true;
        }
        if (pump) local_([self = shared_from_this()] { self->pump(); });
        return !pause;
    }

    void read_ended(Result<std::uint64_t> read) {
        bool pump = false;
        {
            std::lock_guard lock(mu_);
            read_done_ = true;
            if (!read && !failed_) failed_ = as_io_error(read.error());
            pump = claim_pump_locked();
        }
        if (pump) local_([self = shared_from_this()] { self->pump(); });
    }

    // Under the lock: whether a pump should start now (and it is claimed).
    bool claim_pump_locked() {
        if (pumping_ || finished_) return false;
        const bool work = failed_ || (!held_ && (!sizes_.empty() || read_done_));
        if (!work) return false;
        pumping_ = true;
        return true;
    }

    // Local executor: writes everything the reader handed on in one go,
    // then reports each reply it held. One wake-up takes whatever queued
    // up meanwhile, however many replies that is.
    void pump() {
        std::vector<std::uint8_t> bytes;
        std::deque<std::uint32_t> sizes;
        for (;;) {
            {
                std::lock_guard lock(mu_);
                // The pump that ends the file keeps its claim: no other
                // starts after it.
                if (failed_) break;
                if (read_done_ && sizes_.empty() && !held_) break;
                if (held_ || sizes_.empty()) {
                    pumping_ = false;
                    return;
                }
                bytes.clear();
                bytes.swap(queue_);  // the queue keeps the spare buffer
                sizes.swap(sizes_);
            }
            std::size_t written = 0;
            auto ok = target_->write(bytes, &written);
            // Each reply is reported once its bytes are in the file; the
            // replies of one batch are reported together, so a page that
            // runs out of room meanwhile holds the next batch, not this one.
            bool room = true;
            std::size_t reported = 0;
            for (const std::uint32_t size : sizes) {
                if (written - reported < size) break;
                reported += size;
                sent_ += size;
                if (!on_chunk_(sent_)) room = false;
            }
            sizes.clear();
            std::shared_ptr<FileReader> resume;
            {
                std::lock_guard lock(mu_);
                if (!ok) failed_ = ok.error();
                queued_bytes_ -= bytes.size();
                if (!room) held_ = true;
                resume = reader_to_resume_locked();
            }
            if (resume) resume->resume();
            if (!room) on_chunk_.when_ready([self = shared_from_this()] { self->resume(); });
        }
        std::optional<CoreError> failed;
        {
            std::lock_guard lock(mu_);
            failed = failed_;
        }
        end(failed ? Result<void>(fail(*failed)) : Result<void>());
    }

    // Under the lock: the reader, when it paused for the queue and the
    // queue has drained to half (it is then no longer paused).
    std::shared_ptr<FileReader> reader_to_resume_locked() {
        if (!reader_paused_ || held_ || failed_ || read_done_) return nullptr;
        if (queued_bytes_ > plan_.queue_bytes / 2 || !reader_) return nullptr;
        reader_paused_ = false;
        return reader_;
    }

    // Any thread: the page has room again.
    void resume() {
        bool pump = false;
        std::shared_ptr<FileReader> reader;
        {
            std::lock_guard lock(mu_);
            held_ = false;
            pump = claim_pump_locked();
            reader = reader_to_resume_locked();
        }
        if (pump) local_([self = shared_from_this()] { self->pump(); });
        if (reader) reader->resume();
    }

    // Local executor: the local file is complete or given up, then the
    // remote one is closed.
    void end(Result<void> result) {
        if (result && target_) {
            if (auto committed = target_->commit(); !committed) result = fail(committed.error());
        }
        target_.reset();  // a hidden file that was not committed goes
        {
            std::lock_guard lock(mu_);
            finished_ = true;
            std::vector<std::uint8_t>().swap(queue_);
            sizes_.clear();
            reader_.reset();  // the reader holds this copy through its callbacks
        }
        client_->close_file(handle_, {});
        done_now(std::move(result));
    }

    void done_now(Result<void> result) {
        auto done = std::move(done_);
        done(std::move(result));
    }

    std::shared_ptr<SftpClient> client_;
    const std::string remote_path_;
    const std::string local_path_;
    const ChunkCallback on_chunk_;
    const LocalExecutor local_;
    const ReadPlan plan_;
    Completion<void> done_;

    // Set in order, before the reader starts.
    std::uint32_t mode_ = 0600;
    std::optional<std::uint64_t> size_;  // as the STAT told it
    Handle handle_;
    std::optional<files::DownloadTarget> target_;  // the pump's
    std::uint64_t sent_ = 0;                       // the pump's

    std::mutex mu_;
    std::shared_ptr<FileReader> reader_;
    std::vector<std::uint8_t> queue_;  // the replies' bytes, in file order
    std::deque<std::uint32_t> sizes_;  // the byte count of each reply queued
    std::size_t queued_bytes_ = 0;
    bool pumping_ = false;
    bool reader_paused_ = false;
    bool held_ = false;  // the page had no room
    bool read_done_ = false;
    std::optional<CoreError> failed_;
    bool finished_ = false;
};

// A whole tree: walk, folders, files.
class TreeDownload : public std::enable_shared_from_this<TreeDownload> {
  public:
    TreeDownload(std::shared_ptr<SftpClient> client, std::string remote_path,
                 std::string local_path, TransferContext context, Completion<void> done)
        : client_(std::move(client)), context_(std::move(context)), done_(std::move(done)) {
        dirs_.push_back({local_path, std::nullopt});
        stack_.emplace_back(std::move(remote_path), std::move(local_path));
    }

    void start() { walk_next(); }

  private:
    struct Dir {
        std::string local;
        std::optional<std::uint32_t> listed_mode;
    };
    struct File {
        std::string remote;
        std::string local;
        std::uint64_t size = 0;
    };

    void walk_next() {
        if (stack_.empty()) {
            return context_.local([self = shared_from_this()] { self->create_dirs(); });
        }
        auto [remote, local] = std::move(stack_.back());
        stack_.pop_back();
        list_remote_dir(client_, remote,
                        [self = shared_from_this(),
                         local = std::move(local)](Result<std::vector<SftpEntry>> entries) {
                            if (!entries) return self->finish(fail(entries.error()));
                            if (auto taken = self->take(local, std::move(*entries)); !taken) {
                                return self->finish(std::move(taken));
                            }
                            self->walk_next();
                        });
    }

    Result<void> take(const std::string& local_dir, std::vector<SftpEntry> entries) {
        for (auto& e : entries) {
            if (!files::is_plain_name(e.name)) return fail(refused_name(e.name));
            std::string local = files::join_local(local_dir, e.name);
            // No folder could be made there: a server's tree is not walked
            // deeper than local paths reach.
            if (local.size() >= PATH_MAX) return fail(CoreError::io_errno(ENAMETOOLONG));
            if (e.is_dir && !e.is_symlink) {
                std::optional<std::uint32_t> mode;
                if (e.permissions) mode = access_bits(*e.permissions);
                dirs_.push_back({local, mode});
                stack_.emplace_back(std::move(e.path), std::move(local));
            } else {
                total_ += e.size.value_or(0);
                files_.push_back({std::move(e.path), std::move(local), e.size.value_or(0)});
            }
        }
        return {};
    }

    // Local executor: the root with its missing parents, then each folder.
    void create_dirs() {
        for (std::size_t i = 0; i < dirs_.size(); ++i) {
            const auto& dir = dirs_[i];
            auto made =
                i == 0 ? files::create_local_dirs(dir.local)
                       : files::create_local_dirs(dir.local, downloaded_dir_mode(dir.listed_mode));
            if (!made) return finish(std::move(made));
        }
        fetch_next();
    }

    void fetch_next() {
        if (next_file_ == files_.size()) return finish({});
        const auto& file = files_[next_file_++];
        copy_file_to_local(client_, file.remote, file.local,
                           ChunkCallback{context_.reporter, done_bytes_, total_}, context_.local,
                           [self = shared_from_this(), size = file.size](Result<void> r) {
                               if (!r) return self->finish(std::move(r));
                               // The listed size, not the bytes received.
                               self->done_bytes_ += size;
                               self->fetch_next();
                           });
    }

    void finish(Result<void> result) {
        stack_.clear();
        dirs_.clear();
        files_.clear();
        auto done = std::move(done_);
        done(std::move(result));
    }

    std::shared_ptr<SftpClient> client_;
    const TransferContext context_;
    Completion<void> done_;
    std::vector<std::pair<std::string, std::string>> stack_;  // remote, local
    std::vector<Dir> dirs_;
    std::vector<File> files_;
    std::size_t next_file_ = 0;
    std::uint64_t total_ = 0;
    std::uint64_t done_bytes_ = 0;
};

}  // namespace

std::uint32_t downloaded_file_mode(std::optional<std::uint32_t> remote) {
    return remote ? ((*remote & 0777) | 0600) : 0600;
}

std::uint32_t downloaded_dir_mode(std::optional<std::uint32_t> listed) {
    return listed ? ((*listed & 0777) | 0700) : 0700;
}

void copy_file_to_local(std::shared_ptr<SftpClient> client, std::string remote_path,
                        std::string local_path, ChunkCallback on_chunk, LocalExecutor local,
                        Completion<void> done) {
    std::make_shared<LocalCopy>(std::move(client), std::move(remote_path), std::move(local_path),
                                std::move(on_chunk), std::move(local), std::move(done))
        ->start();
}

void download_file(std::shared_ptr<SftpClient> client, std::string remote_path,
                   std::string local_path, TransferContext context, Completion<void> done) {
    if (files::holds_nul(local_path)) return done(fail(CoreError::io(files::kNulInPathText)));
    client->stat(remote_path, [client, remote_path, local_path = std::move(local_path),
                               context = std::move(context),
                               done = std::move(done)](Result<Attributes> attrs) mutable {
        if (!attrs) return done(fail(attrs.error()));
        const std::uint64_t total = attrs->size.value_or(0);
        copy_file_to_local(std::move(client), std::move(remote_path), std::move(local_path),
                           ChunkCallback{context.reporter, 0, total}, context.local,
                           std::move(done));
    });
}

void download_dir(std::shared_ptr<SftpClient> client, std::string remote_path,
                  std::string local_path, TransferContext context, Completion<void> done) {
    if (files::holds_nul(local_path)) return done(fail(CoreError::io(files::kNulInPathText)));
    std::make_shared<TreeDownload>(std::move(client), std::move(remote_path), std::move(local_path),
                                   std::move(context), std::move(done))
        ->start();
}

void download_entry(std::shared_ptr<SftpClient> client, std::string remote_path,
                    std::string local_path, bool is_dir, TransferContext context,
                    Completion<void> done) {
    if (is_dir) {
        return download_dir(std::move(client), std::move(remote_path), std::move(local_path),
                            std::move(context), std::move(done));
    }
    download_file(std::move(client), std::move(remote_path), std::move(local_path),
                  std::move(context), std::move(done));
}

}  // namespace corvane::sftp
