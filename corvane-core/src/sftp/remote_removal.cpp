/*
 * Deletes a remote tree through one Removal object that chains each request from the previous
 * answer, so only one request is outstanding at a time. Folders are recorded in folders_ by parent
 * index and name, queued on stack_ for listing, and appended to listed_ once listed; a listing's
 * entries are worked through from entries_ in order. When the stack runs empty, listed_ is walked
 * backwards with RMDIR, and finish drops all state and the client before answering.
 */
#include "sftp/remote_removal.h"

#include <utility>
#include <vector>

#include "sftp/remote_entry.h"
#include "sftp/remote_listing.h"
#include "sftp/sftp_errors.h"
#include "sftp/walk_tree.h"

namespace corvane::sftp {

namespace {

bool is_folder(const Attributes& attrs) {
    const EntryType type = stat_type(attrs.permissions);
    return type.is_dir && !type.is_symlink;
}

class Removal : public std::enable_shared_from_this<Removal> {
  public:
    Removal(std::shared_ptr<SftpClient> client, std::string root, Completion<void> done)
        : client_(std::move(client)), root_(std::move(root)), done_(std::move(done)) {}

    void start() {
        client_->lstat(root_, [self = shared_from_this()](Result<Attributes> attrs) {
            if (!attrs) return self->finish(fail(attrs.error()));
            // A root that is not a real folder (a file, a link, or a mode without type bits) is
            // removed with last set, so that REMOVE's answer ends the whole walk.
            if (!is_folder(*attrs)) return self->remove_entry(self->root_, true);
            // The root becomes folders_[0], with parent 0 and an empty name, and is listed at once
            // because its LSTAT already said folder.
            self->folders_.push_back({0, {}});
            self->list(0, self->root_);
        });
    }

  private:
    // A folder met in a listing, by its name below its parent folder.
    struct Folder {
        std::size_t parent = 0;
        std::string name;
    };
    struct Pending {
        std::size_t folder;
        bool checked;  // its own LSTAT said folder
    };

    std::string path_of(std::size_t folder) const {
        return walked_path(folders_, folder, root_, true);
    }

    // The next folder off the stack, or the folders' removal once it is
    // empty.
    void next_folder() {
        if (stack_.empty()) return remove_folders();
        const Pending next = stack_.back();
        stack_.pop_back();
        std::string path = path_of(next.folder);
        if (next.checked) return list(next.folder, std::move(path));
        client_->lstat(path, [self = shared_from_this(), folder = next.folder,
                              path](Result<Attributes> attrs) mutable {
            if (!attrs) return self->finish(fail(attrs.error()));
            if (!is_folder(*attrs)) return self->remove_entry(path, false);
            self->list(folder, std::move(path));
        });
    }

    void list(std::size_t folder, std::string path) {
        // Recorded before the listing, so a parent always comes before its children in listed_ and
        // the reverse RMDIR order empties each child before its parent; the root, listed first,
        // goes last.
        listed_.push_back(folder);
        list_walked(client_, path, seen_,
                    [self = shared_from_this(), folder,
                     path](Result<std::vector<ListedName>>&& entries) mutable {
                        if (!entries) return self->finish(fail(entries.error()));
                        // seen_ grows by each listing's size, so the next list_walked is allowed
                        // only what remains of kMostWalked; for example, after 999,990 entries the
                        // next folder may list at most 10.
                        self->seen_ += entries->size();
                        self->entries_ = std::move(*entries);
                        self->next_entry_ = 0;
                        self->folder_ = folder;
                        self->folder_path_ = std::move(path);
                        self->next_entry();
                    });
    }

    // Folders are pushed; the first other entry is removed, and its
    // answer goes on with the rest. No path reaches the system's limit.
    void next_entry() {
        while (next_entry_ < entries_.size()) {
            ListedName& e = entries_[next_entry_++];
            // The check runs for every entry, folders included, before its path is built, so a
            // deep or looping tree ends with remote_name_too_long().
            if (joined_size(folder_path_, e.name, true) >= kMostPathBytes)
                return finish(fail(remote_name_too_long()));
            const EntryType type = listing_type(e.permissions);
            if (type.is_dir && !type.is_symlink) {
                folders_.push_back({folder_, std::move(e.name)});
                // Pushed as unchecked, so the folder's own LSTAT in next_folder decides whether it
                // is listed, since the listing's mode may describe a link's target.
                stack_.push_back({folders_.size() - 1, false});
                continue;
            }
            std::string path = folder_path_;
            append_name(path, e.name, true);
            // Only one REMOVE goes out; its answer resumes next_entry, whose loop continues from
            // next_entry_.
            return remove_entry(path, false);
        }
        entries_.clear();
        next_folder();
    }

    // REMOVE of one entry; the whole walk when it is `path` itself.
    void remove_entry(const std::string& path, bool last) {
        client_->remove(path, [self = shared_from_this(), last](Result<void> removed) {
            if (!removed || last) return self->finish(std::move(removed));
            // When remove_entry came from next_folder, entries_ was already cleared, so this falls
            // through to the next folder.
            if (self->next_entry_ < self->entries_.size()) return self->next_entry();
            self->entries_.clear();
            self->next_folder();
        });
    }

    void remove_folders() {
        if (listed_.empty()) return finish({});
        // One RMDIR at a time from the back of listed_; the first failure ends the walk with the
        // remaining folders left in place.
        client_->rmdir(path_of(listed_.back()), [self = shared_from_this()](Result<void> removed) {
            if (!removed) return self->finish(std::move(removed));
            self->listed_.pop_back();
            self->remove_folders();
        });
    }

    // State and client are released before done runs, so the walk holds nothing once it has
    // answered.
    void finish(Result<void> result) {
        stack_.clear();
        listed_.clear();
        entries_.clear();
        folders_.clear();
        client_.reset();
        auto done = std::move(done_);
        done(std::move(result));
    }

    std::shared_ptr<SftpClient> client_;
    const std::string root_;
    Completion<void> done_;
    // Owner thread only.
    std::vector<Folder> folders_;  // 0 is the root
    std::vector<Pending> stack_;
    std::vector<std::size_t> listed_;
    std::size_t seen_ = 0;
    std::vector<ListedName> entries_;  // the folder being worked on
    std::size_t next_entry_ = 0;
    std::size_t folder_ = 0;
    std::string folder_path_;
};

}  // namespace

void remove_remote_all(std::shared_ptr<SftpClient> client, std::string path,
                       Completion<void> done) {
    std::make_shared<Removal>(std::move(client), std::move(path), std::move(done))->start();
}

}  // namespace corvane::sftp
