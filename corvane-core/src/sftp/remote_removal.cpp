#include "sftp/remote_removal.h"

#include <utility>
#include <vector>

#include "sftp/remote_listing.h"
#include "sftp/sftp_entry.h"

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
            if (!is_folder(*attrs)) return self->remove_entry(self->root_, true);
            self->list(self->root_);
        });
    }

  private:
    struct Folder {
        std::string path;
        bool checked;  // its own LSTAT said folder
    };

    // The next folder off the stack, or the folders' removal once it is
    // empty.
    void next_folder() {
        if (stack_.empty()) return remove_folders();
        Folder folder = std::move(stack_.back());
        stack_.pop_back();
        if (folder.checked) return list(folder.path);
        client_->lstat(folder.path,
                       [self = shared_from_this(), path = folder.path](Result<Attributes> attrs) {
                           if (!attrs) return self->finish(fail(attrs.error()));
                           if (!is_folder(*attrs)) return self->remove_entry(path, false);
                           self->list(path);
                       });
    }

    void list(const std::string& path) {
        listed_.push_back(path);
        list_remote_dir(client_, path,
                        [self = shared_from_this()](Result<std::vector<SftpEntry>> entries) {
                            if (!entries) return self->finish(fail(entries.error()));
                            self->entries_ = std::move(*entries);
                            self->next_entry_ = 0;
                            self->next_entry();
                        });
    }

    // Folders are pushed; the first other entry is removed, and its
    // answer goes on with the rest.
    void next_entry() {
        while (next_entry_ < entries_.size()) {
            SftpEntry& e = entries_[next_entry_++];
            if (e.is_dir && !e.is_symlink) {
                stack_.push_back({std::move(e.path), false});
                continue;
            }
            return remove_entry(e.path, false);
        }
        entries_.clear();
        next_folder();
    }

    // REMOVE of one entry; the whole walk when it is `path` itself.
    void remove_entry(const std::string& path, bool last) {
        client_->remove(path, [self = shared_from_this(), last](Result<void> removed) {
            if (!removed || last) return self->finish(std::move(removed));
            if (self->next_entry_ < self->entries_.size()) return self->next_entry();
            self->entries_.clear();
            self->next_folder();
        });
    }

    void remove_folders() {
        if (listed_.empty()) return finish({});
        client_->rmdir(listed_.back(), [self = shared_from_this()](Result<void> removed) {
            if (!removed) return self->finish(std::move(removed));
            self->listed_.pop_back();
            self->remove_folders();
        });
    }

    void finish(Result<void> result) {
        stack_.clear();
        listed_.clear();
        entries_.clear();
        client_.reset();
        auto done = std::move(done_);
        done(std::move(result));
    }

    std::shared_ptr<SftpClient> client_;
    const std::string root_;
    Completion<void> done_;
    // Owner thread only.
    std::vector<Folder> stack_;
    std::vector<std::string> listed_;
    std::vector<SftpEntry> entries_;  // the folder being worked on
    std::size_t next_entry_ = 0;
};

}  // namespace

void remove_remote_all(std::shared_ptr<SftpClient> client, std::string path,
                       Completion<void> done) {
    std::make_shared<Removal>(std::move(client), std::move(path), std::move(done))->start();
}

}  // namespace corvane::sftp
