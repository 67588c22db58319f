/*
 * Copies an entry from one SFTP server to another through the local disk. `relay_transfer` makes a
 * Relay, which stays alive through the shared pointers its callbacks capture. `start` makes the
 * staging folder on the local context, `download` fills the staged path, and `upload` sends it on.
 * `clean_up` then removes the folder before `answer` returns the first failure, or success after
 * both halves.
 */
#include "sftp/relay.h"

#include "files/local_files.h"
#include "files/local_listing.h"
#include "files/local_path.h"
#include "files/local_remove.h"
#include "sftp/download.h"
#include "sftp/upload.h"
#include "util/random.h"

namespace corvane::sftp {

namespace {

class Relay : public std::enable_shared_from_this<Relay> {
  public:
    Relay(std::shared_ptr<SftpClient> source, std::shared_ptr<SftpClient> destination,
          std::string remote_path, std::string dst_path, bool is_dir, RelayStaging staging,
          TransferContext context, Completion<void> done)
        : source_(std::move(source)),
          destination_(std::move(destination)),
          remote_path_(std::move(remote_path)),
          dst_path_(std::move(dst_path)),
          is_dir_(is_dir),
          staging_(std::move(staging)),
          context_(std::move(context)),
          done_(std::move(done)) {}

    void start() {
        context_.local([self = shared_from_this()] {
            // This failure answers directly and skips clean_up, so a folder that already existed
            // under that name is not removed.
            if (auto made = files::make_private_dir(self->staging_.dir); !made) {
                return self->answer(std::move(made));
            }
            self->download();
        });
    }

  private:
    void download() {
        download_entry(source_, remote_path_, staging_.path, is_dir_, context_,
                       [self = shared_from_this()](Result<void> r) {
                           // A failed download goes straight to clean-up, and the upload never
                           // starts.
                           if (!r) return self->clean_up(std::move(r));
                           self->upload();
                       });
    }

    void upload() {
        upload_entry(destination_, staging_.path, dst_path_, is_dir_, context_,
                     [self = shared_from_this()](Result<void> r) { self->clean_up(std::move(r)); });
    }

    void clean_up(Result<void> result) {
        // Removal runs through context_.local, as the folder's creation did.
        context_.local([self = shared_from_this(), result = std::move(result)]() mutable {
            // A staging folder that cannot be removed stays; the result stands.
            (void)files::remove_local_path(self->staging_.dir);
            self->answer(std::move(result));
        });
    }

    void answer(Result<void> result) {
        // Moved out before the call, so `done` runs once.
        auto done = std::move(done_);
        done(std::move(result));
    }

    std::shared_ptr<SftpClient> source_;
    std::shared_ptr<SftpClient> destination_;
    const std::string remote_path_;
    const std::string dst_path_;
    const bool is_dir_;
    const RelayStaging staging_;
    const TransferContext context_;
    Completion<void> done_;
};

}  // namespace

RelayStaging relay_staging(std::string_view temp_dir, std::string_view remote_path) {
    RelayStaging staging;
    // A fresh UUID per relay gives each relay its own folder in temp_dir, named corvane-relay-
    // followed by the UUID.
    staging.dir = files::join_local(temp_dir, "corvane-relay-" + new_uuid_v4());
    const auto slash = remote_path.rfind('/');
    // The text after the last slash, or the whole path when it has no slash:
    // "/srv/data/report.txt" gives "report.txt", which becomes the staged copy's name inside the
    // folder.
    const std::string_view last =
        slash == std::string_view::npos ? remote_path : remote_path.substr(slash + 1);
    // Anything but a plain name would stage outside the folder, or nowhere.
    staging.path = files::is_plain_name(last) ? files::join_local(staging.dir, last) : staging.dir;
    return staging;
}

void relay_transfer(std::shared_ptr<SftpClient> source, std::shared_ptr<SftpClient> destination,
                    std::string remote_path, std::string dst_path, bool is_dir,
                    RelayStaging staging, TransferContext context, Completion<void> done) {
    std::make_shared<Relay>(std::move(source), std::move(destination), std::move(remote_path),
                            std::move(dst_path), is_dir, std::move(staging), std::move(context),
                            std::move(done))
        ->start();
}

}  // namespace corvane::sftp
