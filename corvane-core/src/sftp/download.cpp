#include "sftp/download.h"

#include <fcntl.h>

#include <climits>

#include <algorithm>
#include <cerrno>
#include <deque>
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

// The local side of one download, the strand's alone: the hidden file
// beside the target (files::DownloadTarget), made, written, checked, then
// renamed into place or removed.
class DiskTarget {
  public:
    // Opens the folder that holds the target.
    using OpenFolder = std::function<Result<UniqueFd>()>;

    // What a batch of bytes came to: how many reached the file, and the
    // buffer back for the next batch.
    struct Wrote {
        std::vector<std::uint8_t> buffer;
        std::size_t bytes = 0;
        Result<void> result;
    };

    // The end of the file: how many of its last bytes reached it, and
    // whether it is kept or removed yet (not before its turn is known).
    struct Ended {
        std::size_t bytes = 0;
        Result<void> result;
        bool settled = true;
    };

    // `folder`, when given, opens the folder `local_path` names the target
    // in.
    DiskTarget(std::string local_path, OpenFolder folder)
        : local_path_(std::move(local_path)), folder_(std::move(folder)) {}

    // Makes the hidden file, unless it is there.
    Result<void> make(std::uint32_t mode) {
        if (target_) return {};
        auto made = create(mode);
        if (!made) return fail(made.error());
        target_.emplace(std::move(*made));
        return {};
    }

    // Appends `bytes` (making the hidden file first when it is not there).
    Wrote write(std::vector<std::uint8_t> bytes, std::uint32_t mode) {
        Wrote w;
        w.result = append(bytes, mode, w.bytes);
        bytes.clear();
        w.buffer = std::move(bytes);
        return w;
    }

    // The file's last bytes (a gathered file's all of them), the check,
    // then, when `keep` says, the rename or the removal; a failure removes
    // the hidden file.
    Ended end(std::span<const std::uint8_t> bytes, std::uint32_t mode, std::uint64_t received,
              std::optional<bool> keep) {
        Ended e;
        e.result = append(bytes, mode, e.bytes);
        if (e.result) e.result = check(received);
        if (!e.result) {
            drop();
        } else if (keep) {
            e.result = settle(*keep);
        } else {
            e.settled = false;
        }
        return e;
    }

    // Renames the hidden file over the target, or removes it (a file not
    // kept ends well all the same: a file before it has failed).
    Result<void> settle(bool keep) {
        Result<void> result;
        if (keep) result = target_->commit();
        target_.reset();
        return result;
    }

    void drop() { target_.reset(); }

  private:
    Result<files::DownloadTarget> create(std::uint32_t mode) const {
        if (!folder_) return files::DownloadTarget::create(local_path_, mode);
        auto folder = CORVANE_TRY(folder_());
        return files::DownloadTarget::create_in(std::move(folder), local_path_, mode);
    }

    Result<void> append(std::span<const std::uint8_t> bytes, std::uint32_t mode,
                        std::size_t& written) {
        CORVANE_TRY(make(mode));
        auto ok = target_->write(bytes, &written);
        written_ += written;
        return ok;
    }

    // Before the rename the hidden file holds exactly the bytes the reader
    // handed on, from the start to where the server said the file ends:
    // anything else would put bytes that are not the file's in its place.
    Result<void> check(std::uint64_t received) const {
        const std::uint64_t on_disk = CORVANE_TRY(target_->size());
        if (on_disk != received || written_ != received)
            return fail(download_mismatch(on_disk, received));
        return {};
    }

    const std::string local_path_;
    const OpenFolder folder_;
    std::optional<files::DownloadTarget> target_;
    std::uint64_t written_ = 0;
};

// One file, at home: STAT, then the OPEN while the strand makes the hidden
// local file, the READs once both are there, the replies handed to the
// strand in batches (each the replies that queued up while the one before
// was written), the FSTAT, CLOSE, and the strand's end of the file, renamed
// into place at its turn (a tree's file: TreeSlot). The OPEN does not wait
// for the local file: on a busy machine each hand-over between threads
// costs a wake-up, and a small file's whole cost is a few of them. So a
// file whose bytes fit in half the reply queue is gathered: its READs go
// out on the OPEN's answer, and one strand job makes its hidden file,
// writes it and renames it once they are in.
class LocalCopy : public std::enable_shared_from_this<LocalCopy> {
  public:
    // `known`, when given, is the file's STAT already made.
    LocalCopy(std::shared_ptr<TransferHome> home, std::string remote_path,
              std::shared_ptr<DiskTarget> disk, ChunkCallback on_chunk, Completion<void> done,
              std::optional<Attributes> known = std::nullopt, TreeSlot slot = {})
        : home_(std::move(home)),
          remote_path_(std::move(remote_path)),
          disk_(std::move(disk)),
          on_chunk_(std::move(on_chunk)),
          plan_(read_plan(home_->client())),
          done_(std::move(done)),
          known_(std::move(known)),
          slot_(std::move(slot)) {}

    void start() {
        on_chunk_.when_ready(*home_, [self = shared_from_this()] { self->stat(); });
    }

  private:
    SftpClient& client() const { return home_->client(); }

    // Runs `work` with the local file on the strand, then `then` with what
    // it returned at home.
    template <class Work, class Then>
    void on_disk(Work work, Then then) {
        home_->local([self = shared_from_this(), work = std::move(work), then]() mutable {
            auto result = work(*self->disk_);
            self->home_->post([self, then, result = std::move(result)]() mutable {
                (self.get()->*then)(std::move(result));
            });
        });
    }

    void stat() {
        if (known_) return found(*known_);
        client().stat(remote_path_, [self = shared_from_this()](Result<Attributes> attrs) {
            if (!attrs) return self->finish(fail(attrs.error()));
            self->found(*attrs);
        });
    }

    void found(const Attributes& attrs) {
        // Before the OPEN: a FIFO's would hold the server's process, a
        // device's read would never end.
        if (!opens_as_file(attrs.permissions))
            return finish(fail(not_a_regular_file(remote_path_)));
        mode_ = downloaded_file_mode(attrs.permissions);
        size_ = attrs.size;
        mtime_ = attrs.mtime;
        gather_ = size_ && *size_ <= plan_.queue_bytes / 2;
        awaited_ = gather_ ? 1 : 2;
        if (!gather_) {
            on_disk([mode = mode_](DiskTarget& d) { return d.make(mode); }, &LocalCopy::made);
        }
        client().open_file(remote_path_, kOpenRead, Attributes{},
                           [self = shared_from_this()](Result<Handle> handle) {
                               self->opened(std::move(handle));
                           });
        slot_.opened();
    }

    void opened(Result<Handle> handle) {
        --awaited_;
        if (handle) {
            handle_ = std::move(*handle);
        } else {
            fail_with(handle.error());
        }
        advance();
    }

    void made(Result<void> made) {
        --awaited_;
        if (!made) fail_with(made.error());
        advance();
    }

    void fail_with(const CoreError& e) {
        if (!failed_) failed_ = e;
    }

    // After each step: the reader once the OPEN and the local file are
    // both there, the bytes to the strand, the end once nothing is left.
    // Nothing ends before both are in, well or not: the handle is closed
    // and the hidden file removed at the end.
    void advance() {
        if (step_ >= Step::Ending || awaited_ > 0) return;
        if (failed_) return end(fail(*failed_));
        if (step_ == Step::Opening) return start_reader();
        write_waiting();
        if (step_ == Step::Read && on_strand_.empty() && !held_ && (gather_ || sizes_.empty()))
            end({});
    }

    void start_reader() {
        step_ = Step::Reading;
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
            home_->client_ptr(), handle_, range,
            [self](std::uint64_t, std::span<const std::uint8_t> bytes) {
                return self->take(bytes);
            },
            [self](Result<std::uint64_t> read) { self->read_ended(std::move(read)); });
        if (step_ < Step::Ending) reader_ = std::move(reader);  // it may have failed at once
    }

    // One reply, in file order. False pauses the reader.
    bool take(std::span<const std::uint8_t> bytes) {
        if (failed_ || step_ >= Step::Ending) return false;
        queue_.insert(queue_.end(), bytes.begin(), bytes.end());
        sizes_.push_back(static_cast<std::uint32_t>(bytes.size()));
        queued_bytes_ += bytes.size();
        write_waiting();
        const bool pause = held_ || queued_bytes_ >= plan_.queue_bytes;
        if (pause) reader_paused_ = true;
        return !pause;
    }

    // Hands what the reader handed on to the strand in batches, each what
    // queued up while the one before was written. A second batch goes
    // behind the one being written once a quarter of the queue waits: the
    // strand then does not sit idle while its answer travels home and the
    // reader fills the queue. A gathered file's bytes wait for its end (its
    // last strand job writes them), unless the file grew to fill half the
    // queue: then they go as they come.
    void write_waiting() {
        if (held_ || failed_ || sizes_.empty() || on_strand_.size() == 2) return;
        if (!on_strand_.empty() && queue_.size() < plan_.queue_bytes / 4) return;
        if (gather_) {
            if (step_ == Step::Read || queued_bytes_ < plan_.queue_bytes / 2) return;
            gather_ = false;
        }
        on_strand_.push_back({std::exchange(sizes_, {}), queue_.size()});
        on_disk([bytes = std::exchange(queue_, std::move(spare_)),
                 mode = mode_](DiskTarget& d) mutable { return d.write(std::move(bytes), mode); },
                &LocalCopy::wrote);
    }

    // A batch is in the file: each of its replies is reported, once its
    // bytes are in; a page that runs out of room meanwhile holds the
    // batches after those on the strand.
    void wrote(DiskTarget::Wrote w) {
        const Batch batch = std::move(on_strand_.front());
        on_strand_.pop_front();
        spare_ = std::move(w.buffer);
        if (step_ >= Step::Ending) return;
        queued_bytes_ -= batch.bytes;
        const bool room = report(batch.sizes, w.bytes);
        if (!w.result) fail_with(w.result.error());
        if (!room) {
            held_ = true;
            on_chunk_.when_ready(*home_, [self = shared_from_this()] { self->room_again(); });
        }
        resume_reader();
        advance();
    }

    // Reports each reply of `sizes` whose bytes are all among `written`;
    // false when the page had no room.
    bool report(const std::deque<std::uint32_t>& sizes, std::size_t written) {
        bool room = true;
        std::size_t reported = 0;
        for (const std::uint32_t size : sizes) {
            if (written - reported < size) break;
            reported += size;
            sent_ += size;
            if (!on_chunk_(sent_)) room = false;
        }
        return room;
    }

    void room_again() {
        held_ = false;
        if (step_ >= Step::Ending) return;
        resume_reader();
        advance();
    }

    // The reader, when it paused for the queue and the queue has drained
    // to half.
    void resume_reader() {
        if (!reader_paused_ || held_ || failed_ || step_ != Step::Reading || !reader_) return;
        if (queued_bytes_ > plan_.queue_bytes / 2) return;
        reader_paused_ = false;
        const auto reader = reader_;  // the copy may end inside
        reader->resume();
    }

    // A read that ended well is whole only when no READ brought bytes past
    // the end another was answered with, and the file is as its STAT (or
    // listing) told before: a size or time that differs now means its
    // bytes are of no one version. A file whose size is only nominal
    // (/sys, /proc) holds fewer or more bytes than its size, and its size
    // does not change.
    void read_ended(Result<std::uint64_t> read) {
        if (!read) return read_checked(fail(as_io_error(read.error())));
        if (reader_ && reader_->read_past_end())
            return read_checked(fail(file_changed(remote_path_)));
        client().fstat(handle_,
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
        if (step_ >= Step::Ending) return;  // it failed meanwhile
        step_ = Step::Read;
        if (read) {
            received_ = *read;
        } else {
            fail_with(read.error());
        }
        advance();
    }

    // The remote file is closed, then the strand ends the local one: a
    // failure removes it; else the check, and the rename at its turn.
    void end(Result<void> result) {
        step_ = Step::Ending;
        reader_.reset();  // the reader holds this copy through its callbacks
        if (!handle_.empty()) client().close_file(handle_, {});
        if (!result) {
            return on_disk(
                [result](DiskTarget& d) {
                    d.drop();
                    return result;
                },
                &LocalCopy::finish);
        }
        const auto now =
            slot_.turn([self = shared_from_this()](bool keep) { self->turn_came(keep); });
        on_disk([bytes = std::move(queue_), mode = mode_, received = received_,
                 now](DiskTarget& d) { return d.end(bytes, mode, received, now); },
                &LocalCopy::local_end);
    }

    // The strand's end of the file: its last replies are reported (a
    // gathered file's all of them), and the copy ends once the file is
    // kept or removed, when the page has room.
    void local_end(DiskTarget::Ended e) {
        held_ = !report(sizes_, e.bytes);
        sizes_.clear();
        if (!e.result || e.settled) return finish_when_ready(std::move(e.result));
        step_ = Step::Settling;
        if (turn_) settle(*turn_);
    }

    void turn_came(bool keep) {
        if (step_ == Step::Done) return;  // it failed at its end
        turn_ = keep;
        if (step_ == Step::Settling) settle(keep);
    }

    void settle(bool keep) {
        on_disk([keep](DiskTarget& d) { return d.settle(keep); }, &LocalCopy::finish_when_ready);
    }

    void finish_when_ready(Result<void> result) {
        if (!result || !held_) return finish(std::move(result));
        on_chunk_.when_ready(*home_, [self = shared_from_this(), result = std::move(result)] {
            self->finish(result);
        });
    }

    void finish(Result<void> result) {
        step_ = Step::Done;
        auto done = std::move(done_);
        done(std::move(result));
    }

    const std::shared_ptr<TransferHome> home_;
    const std::string remote_path_;
    const std::shared_ptr<DiskTarget> disk_;  // reached only on the strand
    const ChunkCallback on_chunk_;
    const ReadPlan plan_;
    Completion<void> done_;
    const std::optional<Attributes> known_;
    const TreeSlot slot_;

    // Where the copy is; its steps follow one another.
    enum class Step {
        Opening,   // the OPEN, and the local file unless gathered
        Reading,   // the reader runs
        Read,      // the reader ended and the FSTAT answered
        Ending,    // the strand has the file's end
        Settling,  // the hidden file waits for its turn
        Done,
    };

    // At home, all of it.
    Step step_ = Step::Opening;
    int awaited_ = 0;  // answers the opening still waits for (OPEN, local file)
    std::uint32_t mode_ = 0600;
    std::optional<std::uint64_t> size_;   // as the STAT told it
    std::optional<std::uint32_t> mtime_;  // likewise
    Handle handle_;
    std::shared_ptr<FileReader> reader_;
    bool gather_ = false;  // the local file waits for the file's bytes
    bool reader_paused_ = false;
    bool held_ = false;         // the page had no room
    std::optional<bool> turn_;  // a tree's answer, when it came late
    std::optional<CoreError> failed_;
    std::vector<std::uint8_t> queue_;  // the replies' bytes, in file order
    std::vector<std::uint8_t> spare_;  // the last batch's buffer, for the next
    std::deque<std::uint32_t> sizes_;  // the byte count of each reply queued
    // The batches on the strand, oldest first: each reply's byte count.
    struct Batch {
        std::deque<std::uint32_t> sizes;
        std::size_t bytes = 0;
    };
    std::deque<Batch> on_strand_;
    std::size_t queued_bytes_ = 0;  // queued and on the strand
    std::uint64_t received_ = 0;    // what the reader handed on, once it ended
    std::uint64_t sent_ = 0;        // reported
};

// A whole tree: the walk plans it, then its folders are made and its files
// fetched. The plan keeps each entry by its name below its folder (paths are
// made when needed), so a deep or wide tree costs its names, not a path per
// entry; the walk takes at most kMostWalked entries and stops where a local
// or remote path would reach the system's limit. Local folders are opened
// from their parents without following links (files::FolderChain), so
// nothing is written through a linked folder in the target tree. The walk
// and the files run at home; the folders, and each file's folder as its
// hidden file is made, on the strand, whose chain of open folders they are.
class TreeDownload : public std::enable_shared_from_this<TreeDownload> {
  public:
    TreeDownload(std::shared_ptr<TransferHome> home, std::string remote_path,
                 std::string local_path, std::shared_ptr<Reporter> reporter, Completion<void> done)
        : home_(std::move(home)),
          remote_root_(std::move(remote_path)),
          local_root_(std::move(local_path)),
          reporter_(std::move(reporter)),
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
            return home_->local([self = shared_from_this()] { self->create_dirs(); });
        }
        const std::size_t at = stack_.back();
        stack_.pop_back();
        std::string remote = remote_of(at);
        list_walked(
            home_->client_ptr(), remote, seen_,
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

    // The strand: moves the chain of open folders to the folder `at`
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

    // The strand: the folders, then the files at home.
    void create_dirs() {
        home_->post([self = shared_from_this(), made = make_dirs()] {
            if (!made) return self->finish(made);
            self->fetch_all();
        });
    }

    // The strand: the root with its missing parents, then each folder in
    // the order the walk met them.
    Result<void> make_dirs() {
        chain_.emplace(CORVANE_TRY(files::open_target_tree(local_root_)));
        open_ = {0};
        for (std::size_t i = 1; i < nodes_.size(); ++i) {
            const Node& dir = nodes_[i];
            if (!dir.is_dir) continue;
            CORVANE_TRY(go_to(dir.parent));
            CORVANE_TRY(files::enter_target_folder(*chain_, dir.name, local_of(i),
                                                   downloaded_dir_mode(dir.listed_mode)));
            open_.push_back(i);
        }
        return {};
    }

    // The strand: a descriptor of the local folder `at` of its own.
    Result<UniqueFd> folder_of(std::size_t at) {
        CORVANE_TRY(go_to(at));
        const int dir = CORVANE_TRY(chain_->fd());
        UniqueFd folder(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
        if (!folder) return fail(CoreError::io_errno(errno));
        return folder;
    }

    // The files, several small ones at once (TreeFiles).
    void fetch_all() {
        std::vector<std::uint64_t> sizes;
        for (std::size_t i = 1; i < nodes_.size(); ++i) {
            if (nodes_[i].is_dir) continue;
            files_.push_back(i);
            sizes.push_back(nodes_[i].size.value_or(0));
        }
        TreeFiles::run(
            std::move(sizes), tree_files_at_once(home_->client()), reporter_, total_,
            [self = shared_from_this()](std::size_t k, ChunkCallback on_chunk, TreeSlot slot,
                                        Completion<void> done) {
                self->fetch(self->files_[k], std::move(on_chunk), std::move(slot), std::move(done));
            },
            [self = shared_from_this()](Result<void> r) { self->finish(std::move(r)); });
    }

    // The file goes into its folder as the chain opens it, on the strand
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
        std::make_shared<LocalCopy>(
            home_, remote_of(at), std::make_shared<DiskTarget>(file.name, std::move(folder)),
            std::move(on_chunk), std::move(done), std::move(listed), std::move(slot))
            ->start();
    }

    // The strand has done all it will for the tree: no file is at work.
    void finish(Result<void> result) {
        stack_.clear();
        nodes_.clear();
        // The chain is the strand's; it goes with the download.
        auto done = std::move(done_);
        done(std::move(result));
    }

    const std::shared_ptr<TransferHome> home_;
    const std::string remote_root_;
    const std::string local_root_;
    const std::shared_ptr<Reporter> reporter_;
    Completion<void> done_;
    std::vector<Node> nodes_;  // 0 is the root; the rest in the order met
    std::vector<std::size_t> stack_;
    std::size_t seen_ = 0;
    std::uint64_t total_ = 0;
    std::vector<std::size_t> files_;  // the file nodes, in the order fetched
    // The strand's: the open folders and the nodes they are.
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
    auto home = TransferHome::make(client, context.local);
    client->stat(
        remote_path, [home = std::move(home), remote_path, local_path = std::move(local_path),
                      reporter = std::move(context.reporter),
                      done = std::move(done)](Result<Attributes> attrs) mutable {
            if (!attrs) return done(fail(attrs.error()));
            const std::uint64_t total = attrs->size.value_or(0);
            std::make_shared<LocalCopy>(
                std::move(home), std::move(remote_path),
                std::make_shared<DiskTarget>(std::move(local_path), DiskTarget::OpenFolder()),
                ChunkCallback{std::move(reporter), 0, total}, std::move(done), std::move(*attrs))
                ->start();
        });
}

void download_dir(std::shared_ptr<SftpClient> client, std::string remote_path,
                  std::string local_path, TransferContext context, Completion<void> done) {
    if (files::holds_nul(local_path)) return done(fail(CoreError::io(files::kNulInPathText)));
    auto home = TransferHome::make(std::move(client), std::move(context.local));
    std::make_shared<TreeDownload>(std::move(home), std::move(remote_path), std::move(local_path),
                                   std::move(context.reporter), std::move(done))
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
