#include "sftp/download.h"

#include <fcntl.h>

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
#include "sftp/remote_entry.h"
#include "sftp/remote_listing.h"
#include "sftp/sftp_errors.h"
#include "sftp/tree_files.h"
#include "sftp/walk_tree.h"
#include "util/text_util.h"
#include "util/try.h"

namespace corvane::sftp {

namespace {

// How a file's bytes share the receive window: READs in flight, and
// replies waiting for the disk.
struct ReadPlan {
    std::uint32_t chunk = 32768;
    std::size_t most = 64;        // READs in flight on a long round trip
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
    plan.most = static_cast<std::size_t>(std::max<std::uint64_t>(64, for_reads / plan.chunk));
    return plan;
}

CoreError refused_name(const std::string& name) {
    return CoreError::sftp("refused file name from server: " + text::json_quote(name));
}

// One file: STAT, then the OPEN (owner thread) while the hidden local file
// is made (local executor), the READs once both are there, the writes in
// file order, CLOSE, the rename (a tree's file at its turn, TreeSlot). The
// OPEN does not wait for the local file: on a busy machine each hand-over
// between threads costs a wake-up, and a small file's whole cost is a few
// of them. A large file's READs wait for its local file; a small one's do
// not (it is gathered, see found).
class LocalCopy : public std::enable_shared_from_this<LocalCopy> {
  public:
    // Opens the folder that holds the target (local executor).
    using OpenFolder = std::function<Result<UniqueFd>()>;

    // `folder`, when given, opens the folder `local_path` names the target
    // in; `known`, when given, is the file's STAT already made.
    LocalCopy(std::shared_ptr<SftpClient> client, std::string remote_path, std::string local_path,
              OpenFolder folder, ChunkCallback on_chunk, LocalExecutor local, Completion<void> done,
              std::optional<Attributes> known = std::nullopt, TreeSlot slot = {})
        : client_(std::move(client)),
          remote_path_(std::move(remote_path)),
          local_path_(std::move(local_path)),
          folder_(std::move(folder)),
          on_chunk_(std::move(on_chunk)),
          local_(std::move(local)),
          plan_(read_plan(*client_)),
          done_(std::move(done)),
          known_(std::move(known)),
          slot_(std::move(slot)) {}

    void start() {
        on_chunk_.when_ready([self = shared_from_this()] { self->stat(); });
    }

  private:
    void stat() {
        if (known_) return found(*known_);
        client_->stat(remote_path_, [self = shared_from_this()](Result<Attributes> attrs) {
            if (!attrs) return self->done_now(fail(attrs.error()));
            self->found(*attrs);
        });
    }

    void found(const Attributes& attrs) {
        // Before the OPEN: a FIFO's would hold the server's process, a
        // device's read would never end.
        if (!opens_as_file(attrs.permissions))
            return done_now(fail(not_a_regular_file(remote_path_)));
        mode_ = downloaded_file_mode(attrs.permissions);
        size_ = attrs.size;
        mtime_ = attrs.mtime;
        // A file whose bytes fit in the queue is gathered first: the pump
        // then makes the local file, writes it and renames it in one
        // hand-over to the executor once its READs are in.
        if (size_ && *size_ <= plan_.queue_bytes / 2) {
            std::lock_guard lock(mu_);
            gather_ = true;
            target_made_ = true;
        } else {
            local_([self = shared_from_this()] { self->create_target(); });
        }
        open();
    }

    // The OPEN's answer (owner thread) and the local file (local executor)
    // meet in both_done. Each marks itself done and looks for the other in
    // one hold of the lock, so exactly one of them, the second, goes on:
    // two that ended at the same moment would otherwise both start a
    // reader, and their bytes would mix in the file.
    void open() {
        client_->open_file(remote_path_, kOpenRead, Attributes{},
                           [self = shared_from_this()](Result<Handle> handle) {
                               bool second = false;
                               {
                                   std::lock_guard lock(self->mu_);
                                   if (handle) {
                                       self->handle_ = std::move(*handle);
                                   } else if (!self->failed_) {
                                       self->failed_ = handle.error();
                                   }
                                   self->opened_ = true;
                                   second = self->target_made_;
                               }
                               if (second) self->both_done(true);
                           });
        slot_.opened();
    }

    // Local executor.
    Result<files::DownloadTarget> make_target() {
        if (!folder_) return files::DownloadTarget::create(local_path_, mode_);
        auto folder = CORVANE_TRY(folder_());
        return files::DownloadTarget::create_in(std::move(folder), local_path_, mode_);
    }

    // Local executor.
    void create_target() {
        auto target = make_target();
        bool second = false;
        {
            std::lock_guard lock(mu_);
            if (target) {
                target_.emplace(std::move(*target));
            } else if (!failed_) {
                failed_ = target.error();
            }
            target_made_ = true;
            second = opened_;
        }
        if (second) both_done(false);
    }

    // The second of the OPEN and the local file: the reader when both went
    // well, else the pump, which ends the copy (a local file made for a
    // failed OPEN goes on the local executor).
    void both_done(bool on_owner_thread) {
        bool pump = false;
        bool read = false;
        {
            std::lock_guard lock(mu_);
            pump = claim_pump_locked();
            read = !failed_;
        }
        if (pump && on_owner_thread) return local_([self = shared_from_this()] { self->pump(); });
        if (pump) return this->pump();
        if (!read) return;
        if (on_owner_thread) return start_reader();
        // Started on the owner thread, so that no reply can reach `take`
        // before the reader is recorded.
        const bool posted = client_->post([self = shared_from_this()] { self->start_reader(); });
        if (posted) return;
        {
            std::lock_guard lock(mu_);
            failed_ = as_io_error(client_->stopped().value_or(connection_closed()));
            pump = claim_pump_locked();
        }
        if (pump) this->pump();
    }

    // Owner thread.
    void start_reader() {
        ReadRange range;
        range.chunk = plan_.chunk;
        // A small file asks for its chunks and one more, not for a window
        // of replies that would each say the file has ended; a file that
        // grows is still read to its end, with fewer requests in flight.
        range.most = plan_.most;
        if (size_) {
            range.most = static_cast<std::size_t>(
                std::min<std::uint64_t>(plan_.most, *size_ / plan_.chunk + 2));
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

    // Owner thread. A read that ended well is whole only when no READ
    // brought bytes past the end another was answered with, and the file
    // is as its STAT (or listing) told before: a size or time that differs
    // now means its bytes are of no one version. A file whose size is only
    // nominal (/sys, /proc) holds fewer or more bytes than its size, and
    // its size does not change.
    void read_ended(Result<std::uint64_t> read) {
        if (!read) return read_checked(fail(as_io_error(read.error())));
        bool past_end = false;
        {
            std::lock_guard lock(mu_);
            past_end = reader_ && reader_->read_past_end();
        }
        if (past_end) return read_checked(fail(file_changed(remote_path_)));
        client_->fstat(handle_,
                       [self = shared_from_this(), received = *read](Result<Attributes> now) {
                           if (!now) return self->read_checked(fail(now.error()));
                           if (self->changed(*now))
                               return self->read_checked(fail(file_changed(self->remote_path_)));
                           self->read_checked(received);
                       });
    }

    bool changed(const Attributes& now) const {
        const auto differ = [](const auto& then, const auto& later) {
            return then && later && *then != *later;
        };
        return differ(size_, now.size) || differ(mtime_, now.mtime);
    }

    void read_checked(Result<std::uint64_t> read) {
        bool pump = false;
        {
            std::lock_guard lock(mu_);
            read_done_ = true;
            if (read) received_ = *read;
            if (!read && !failed_) failed_ = read.error();
            pump = claim_pump_locked();
        }
        if (pump) local_([self = shared_from_this()] { self->pump(); });
    }

    // Under the lock: whether a pump should start now (and it is claimed).
    // None before both the OPEN and the local file are done, well or not.
    bool claim_pump_locked() {
        if (pumping_ || finished_ || !opened_ || !target_made_) return false;
        // Gathering: the pump waits for the end, or for a file that grew
        // to fill half the queue.
        if (gather_ && !failed_ && !read_done_ && queued_bytes_ < plan_.queue_bytes / 2)
            return false;
        const bool work = failed_ || (!held_ && (!sizes_.empty() || read_done_));
        if (!work) return false;
        pumping_ = true;
        return true;
    }

    // Local executor: writes everything the reader handed on in one go,
    // then reports each reply it held. One wake-up takes whatever queued
    // up meanwhile, however many replies that is.
    void pump() {
        if (gathered_first()) make_gathered_target();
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

    bool gathered_first() {
        std::lock_guard lock(mu_);
        return gather_ && !failed_ && !target_;
    }

    // Local executor, the first pump of a gathered file: its local file,
    // after which the file's bytes stream as any other's.
    void make_gathered_target() {
        auto target = make_target();
        std::lock_guard lock(mu_);
        gather_ = false;
        if (target) {
            target_.emplace(std::move(*target));
        } else if (!failed_) {
            failed_ = target.error();
        }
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

    // Local executor: the remote file is closed, then the local one is
    // renamed into place at its turn, or given up.
    void end(Result<void> result) {
        if (result && target_) result = check_whole();
        {
            std::lock_guard lock(mu_);
            finished_ = true;
            std::vector<std::uint8_t>().swap(queue_);
            sizes_.clear();
            reader_.reset();  // the reader holds this copy through its callbacks
        }
        if (!handle_.empty()) client_->close_file(handle_, {});
        if (!result || !target_) {
            target_.reset();  // a hidden file that was not committed goes
            return done_now(std::move(result));
        }
        const auto now = slot_.turn([self = shared_from_this()](bool keep) {
            self->local_([self, keep] { self->keep_or_drop(keep); });
        });
        if (now) keep_or_drop(*now);
    }

    // Local executor.
    void keep_or_drop(bool keep) {
        Result<void> result;
        if (keep) result = target_->commit();
        target_.reset();
        done_now(std::move(result));
    }

    // Local executor, before the rename: the hidden file holds exactly the
    // bytes the reader handed on, from the start to where the server said
    // the file ends. Anything else would put bytes that are not the file's
    // in its place.
    Result<void> check_whole() {
        std::uint64_t received = 0;
        {
            std::lock_guard lock(mu_);
            received = received_;
        }
        const std::uint64_t on_disk = CORVANE_TRY(target_->size());
        if (on_disk != received || sent_ != received)
            return fail(download_mismatch(on_disk, received));
        return {};
    }

    void done_now(Result<void> result) {
        auto done = std::move(done_);
        done(std::move(result));
    }

    std::shared_ptr<SftpClient> client_;
    const std::string remote_path_;
    const std::string local_path_;
    const OpenFolder folder_;
    const ChunkCallback on_chunk_;
    const LocalExecutor local_;
    const ReadPlan plan_;
    Completion<void> done_;
    const std::optional<Attributes> known_;
    const TreeSlot slot_;

    // Set in order, before the reader starts.
    std::uint32_t mode_ = 0600;
    std::optional<std::uint64_t> size_;            // as the STAT told it
    std::optional<std::uint32_t> mtime_;           // likewise
    Handle handle_;                                // set before opened_
    std::optional<files::DownloadTarget> target_;  // the pump's, once made
    std::uint64_t sent_ = 0;                       // the pump's

    std::mutex mu_;
    std::shared_ptr<FileReader> reader_;
    std::vector<std::uint8_t> queue_;  // the replies' bytes, in file order
    std::deque<std::uint32_t> sizes_;  // the byte count of each reply queued
    std::size_t queued_bytes_ = 0;
    bool pumping_ = false;
    bool gather_ = false;       // the local file waits for the file's bytes
    bool opened_ = false;       // the OPEN has its answer
    bool target_made_ = false;  // create_target has run
    bool reader_paused_ = false;
    bool held_ = false;  // the page had no room
    bool read_done_ = false;
    std::uint64_t received_ = 0;  // what the reader handed on, once it ended
    std::optional<CoreError> failed_;
    bool finished_ = false;
};

// A whole tree: the walk plans it, then its folders are made and its files
// fetched. The plan keeps each entry by its name below its folder (paths are
// made when needed), so a deep or wide tree costs its names, not a path per
// entry; the walk takes at most kMostWalked entries and stops where a local
// or remote path would reach the system's limit. Local folders are opened
// from their parents without following links (files::FolderChain), so
// nothing is written through a linked folder in the target tree.
class TreeDownload : public std::enable_shared_from_this<TreeDownload> {
  public:
    TreeDownload(std::shared_ptr<SftpClient> client, std::string remote_path,
                 std::string local_path, TransferContext context, Completion<void> done)
        : client_(std::move(client)),
          remote_root_(std::move(remote_path)),
          local_root_(std::move(local_path)),
          context_(std::move(context)),
          done_(std::move(done)) {
        nodes_.push_back({0, {}, true});
        stack_.push_back(0);
    }

    void start() { walk_next(); }

  private:
    struct Node {
        std::size_t parent = 0;
        std::string name;
        bool is_dir = false;
        std::optional<std::uint64_t> size;  // a file's, as listed
        std::optional<std::uint32_t> mtime;
        // A folder's listed access bits; a file's listed mode, type bits too.
        std::optional<std::uint32_t> listed_mode;
    };

    std::string remote_of(std::size_t at) const {
        return walked_path(nodes_, at, remote_root_, true);
    }
    std::string local_of(std::size_t at) const {
        return walked_path(nodes_, at, local_root_, false);
    }

    void walk_next() {
        if (stack_.empty()) {
            return context_.local([self = shared_from_this()] { self->create_dirs(); });
        }
        const std::size_t at = stack_.back();
        stack_.pop_back();
        std::string remote = remote_of(at);
        list_walked(
            client_, remote, seen_,
            [self = shared_from_this(), at, remote](Result<std::vector<ListedName>> names) mutable {
                if (!names) return self->finish(fail(names.error()));
                self->seen_ += names->size();
                if (auto taken = self->take(at, remote, std::move(*names)); !taken) {
                    return self->finish(std::move(taken));
                }
                self->walk_next();
            });
    }

    Result<void> take(std::size_t parent, const std::string& remote_dir,
                      std::vector<ListedName> names) {
        const std::string local_dir = local_of(parent);
        for (auto& n : names) {
            if (!files::is_plain_name(n.name)) return fail(refused_name(n.name));
            // No folder could be made there: a server's tree is not walked
            // deeper than local paths reach, nor than its own paths may.
            if (joined_size(local_dir, n.name, false) >= PATH_MAX)
                return fail(CoreError::io_errno(ENAMETOOLONG));
            if (joined_size(remote_dir, n.name, true) >= kMostPathBytes)
                return fail(remote_name_too_long());
            const EntryType type = listing_type(n.permissions);
            if (type.is_dir && !type.is_symlink) {
                std::optional<std::uint32_t> mode;
                if (n.permissions) mode = *n.permissions & 0777;
                nodes_.push_back(
                    {parent, std::move(n.name), true, std::nullopt, std::nullopt, mode});
                stack_.push_back(nodes_.size() - 1);
            } else {
                total_ += n.size.value_or(0);
                nodes_.push_back(
                    {parent, std::move(n.name), false, n.size, n.mtime, n.permissions});
            }
        }
        return {};
    }

    // Local executor: moves the chain of open folders to the folder `at`
    // (which exists by now), never through a link.
    Result<void> go_to(std::size_t at) {
        const auto chain = walked_chain(nodes_, at);
        std::size_t common = 0;
        while (common < chain.size() && common < open_.size() && chain[common] == open_[common])
            ++common;
        while (open_.size() > common) {
            chain_->leave();
            open_.pop_back();
        }
        for (std::size_t k = common; k < chain.size(); ++k) {
            CORVANE_TRY(files::enter_folder(*chain_, nodes_[chain[k]].name, local_of(chain[k])));
            open_.push_back(chain[k]);
        }
        return {};
    }

    // Local executor: the root with its missing parents, then each folder
    // in the order the walk met them.
    void create_dirs() {
        auto chain = files::open_target_tree(local_root_);
        if (!chain) return finish(fail(chain.error()));
        chain_.emplace(std::move(*chain));
        open_ = {0};
        for (std::size_t i = 1; i < nodes_.size(); ++i) {
            const Node& dir = nodes_[i];
            if (!dir.is_dir) continue;
            if (auto at = go_to(dir.parent); !at) return finish(std::move(at));
            auto made = files::enter_target_folder(*chain_, dir.name, local_of(i),
                                                   downloaded_dir_mode(dir.listed_mode));
            if (!made) return finish(std::move(made));
            open_.push_back(i);
        }
        fetch_all();
    }

    // Local executor: a descriptor of the local folder `at` of its own.
    Result<UniqueFd> folder_of(std::size_t at) {
        std::lock_guard lock(chain_mu_);
        CORVANE_TRY(go_to(at));
        const int dir = CORVANE_TRY(chain_->fd());
        UniqueFd folder(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
        if (!folder) return fail(CoreError::io_errno(errno));
        return folder;
    }

    // Local executor (the folders made): the files, several small ones at
    // once (TreeFiles).
    void fetch_all() {
        std::vector<std::uint64_t> sizes;
        for (std::size_t i = 1; i < nodes_.size(); ++i) {
            if (nodes_[i].is_dir) continue;
            files_.push_back(i);
            sizes.push_back(nodes_[i].size.value_or(0));
        }
        TreeFiles::run(
            std::move(sizes), tree_files_at_once(*client_), context_.reporter, total_,
            [self = shared_from_this()](std::size_t k, ChunkCallback on_chunk, TreeSlot slot,
                                        Completion<void> done) {
                self->fetch(self->files_[k], std::move(on_chunk), std::move(slot), std::move(done));
            },
            [self = shared_from_this()](Result<void> r) { self->finish(std::move(r)); });
    }

    // Any thread (a file starts once the OPEN before it is sent): the file
    // goes into its folder as the chain opens it, on the local executor
    // where its hidden file is made. A file the listing calls a regular
    // file is opened without a STAT of its own (the listing's mode says no
    // link, FIFO or device, as the STAT would); any other, or one listed
    // without a type, is STATed first, links followed.
    void fetch(std::size_t at, ChunkCallback on_chunk, TreeSlot slot, Completion<void> done) {
        const Node& file = nodes_[at];
        std::optional<Attributes> listed;
        if (file.listed_mode && listed_regular_file(*file.listed_mode)) {
            listed.emplace();
            listed->permissions = file.listed_mode;
            listed->size = file.size;
            listed->mtime = file.mtime;
        }
        auto folder = [self = shared_from_this(), parent = file.parent] {
            return self->folder_of(parent);
        };
        std::make_shared<LocalCopy>(client_, remote_of(at), file.name, std::move(folder),
                                    std::move(on_chunk), context_.local, std::move(done),
                                    std::move(listed), std::move(slot))
            ->start();
    }

    void finish(Result<void> result) {
        stack_.clear();
        nodes_.clear();
        // The chain is the local executor's; it goes with the download.
        auto done = std::move(done_);
        done(std::move(result));
    }

    std::shared_ptr<SftpClient> client_;
    const std::string remote_root_;
    const std::string local_root_;
    const TransferContext context_;
    Completion<void> done_;
    std::vector<Node> nodes_;  // 0 is the root; the rest in the order met
    std::vector<std::size_t> stack_;
    std::size_t seen_ = 0;
    std::uint64_t total_ = 0;
    std::vector<std::size_t> files_;  // the file nodes, in the order fetched
    // The local executor's: the open folders and the nodes they are (files
    // in flight start on different threads).
    std::mutex chain_mu_;
    std::optional<files::FolderChain> chain_;
    std::vector<std::size_t> open_;
};

}  // namespace

std::uint32_t downloaded_file_mode(std::optional<std::uint32_t> remote) {
    return remote ? ((*remote & 0777) | 0600) : 0600;
}

std::uint32_t downloaded_dir_mode(std::optional<std::uint32_t> listed) {
    return listed ? ((*listed & 0777) | 0700) : 0700;
}

void download_file(std::shared_ptr<SftpClient> client, std::string remote_path,
                   std::string local_path, TransferContext context, Completion<void> done) {
    if (files::holds_nul(local_path)) return done(fail(CoreError::io(files::kNulInPathText)));
    client->stat(remote_path, [client, remote_path, local_path = std::move(local_path),
                               context = std::move(context),
                               done = std::move(done)](Result<Attributes> attrs) mutable {
        if (!attrs) return done(fail(attrs.error()));
        const std::uint64_t total = attrs->size.value_or(0);
        std::make_shared<LocalCopy>(std::move(client), std::move(remote_path),
                                    std::move(local_path), LocalCopy::OpenFolder(),
                                    ChunkCallback{context.reporter, 0, total}, context.local,
                                    std::move(done), std::move(*attrs))
            ->start();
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
