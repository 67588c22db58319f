#pragma once

// The local file a download writes. Its bytes go to a new hidden file in
// the target's folder (created exclusively), which replaces the target only
// once it is complete: a failed download never leaves a truncated file that
// looks whole, and an existing target keeps its old content until then.
//
// Leftovers. Only a process that died mid-file leaves its hidden file
// behind. The hidden file's name tells whose it is (the target's name
// hashed, then one of a few slots), and its writer holds an exclusive
// `flock` on it for as long as it lives; the system drops that lock when
// the process ends, however it ends. So a later download to the same
// target takes each slot's file that nobody holds as left behind and
// removes it: a running download's file (in this process or another, with
// whatever pid) is never touched, and a reused pid means nothing.

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "util/core_error.h"
#include "util/unique_fd.h"

namespace corvane::files {

inline constexpr std::string_view kDownloadPrefix = ".corvane-download-";
// The hidden files a target's downloads use at once before falling back to
// names that are never cleaned up (as many running downloads to one target
// are no real use).
inline constexpr unsigned kDownloadSlots = 8;

// The hidden file of slot `slot` for a target named `name`: the prefix,
// 16 hexadecimal digits of the name's hash, "-" and the slot.
std::string partial_download_name(std::string_view name, unsigned slot);

class DownloadTarget {
  public:
    // Refuses a target that is a folder ("Is a directory (os error 21)"),
    // then creates the hidden file with `mode` (less the umask), removing
    // what earlier downloads to the same target left (see above). Its
    // folder must exist (its links are followed: the caller named it).
    // Blocks on the disk.
    static Result<DownloadTarget> create(std::string_view target, mode_t mode);
    // The same for `name` in the open folder `folder`: the hidden file and
    // the rename stay in that folder whatever becomes of its path.
    static Result<DownloadTarget> create_in(UniqueFd folder, std::string name, mode_t mode);

    DownloadTarget(DownloadTarget&& o) noexcept
        : folder_(std::move(o.folder_)),
          name_(std::move(o.name_)),
          hidden_(std::exchange(o.hidden_, {})),
          fd_(std::move(o.fd_)),
          committed_(o.committed_) {}
    DownloadTarget& operator=(DownloadTarget&&) noexcept = delete;
    DownloadTarget(const DownloadTarget&) = delete;
    DownloadTarget& operator=(const DownloadTarget&) = delete;
    // Removes the hidden file unless it was committed.
    ~DownloadTarget();

    // Appends all of `bytes`; after a failure `*written` (when given)
    // holds how many of them reached the file.
    Result<void> write(std::span<const std::uint8_t> bytes, std::size_t* written = nullptr);
    // The hidden file's size as the system has it now.
    Result<std::uint64_t> size() const;
    // Closes the file and renames it over the target (a link there is
    // replaced, not written through). After a failure the hidden file goes
    // with the object.
    Result<void> commit();

  private:
    DownloadTarget(UniqueFd folder, std::string name, std::string hidden, UniqueFd fd)
        : folder_(std::move(folder)),
          name_(std::move(name)),
          hidden_(std::move(hidden)),
          fd_(std::move(fd)) {}

    UniqueFd folder_;
    std::string name_;
    std::string hidden_;  // a name in `folder_`
    UniqueFd fd_;         // holds the hidden file's lock until it is renamed or removed
    bool committed_ = false;
};

}  // namespace corvane::files
