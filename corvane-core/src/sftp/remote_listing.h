#pragma once

// Listing one remote directory into entries (OPENDIR, READDIR until the
// end, CLOSE), the one listing that the listing command, the tree walks
// and the recursive removal share, and the bounds of the walks.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sftp/remote_entry.h"
#include "sftp/sftp_client.h"

namespace corvane::sftp {

// A listing holds at most this many entries; a server whose READDIR never
// ends would otherwise fill memory.
inline constexpr std::size_t kMostListed = 1'000'000;
// A walk (removal, tree download) takes at most this many entries in all,
// and no remote path of this many bytes or more (the system's PATH_MAX).
inline constexpr std::size_t kMostWalked = 1'000'000;
inline constexpr std::size_t kMostPathBytes = 4096;

// One listed name with the attributes a walk keeps of it.
struct ListedName {
    std::string name;
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> permissions;
    std::optional<std::uint32_t> mtime;
};

// The attributes a listed name keeps, as an entry is made from them.
Attributes attributes_of(const ListedName& n);

// The names of each READDIR reply, as they arrive ("." and ".." dropped,
// nothing else is, nothing is sorted); `each` may take them. The requests go
// one after another. More than `most` names fail the listing with
// `listing_too_long()` (sftp_errors.h). Any failure, also of the CLOSE,
// fails `done`; after a failed READDIR, or once the names are too many, the
// handle is closed without waiting for it. `each` and `done` run on the
// connection's owner thread (or at once, see SftpClient).
using NameBatches = std::function<void(std::vector<ListedName>& batch)>;
void list_remote_batches(std::shared_ptr<SftpClient> client, std::string path, std::size_t most,
                         NameBatches each, Completion<void> done);

// The same, collected: each reply's names go in front of those collected
// so far (the last batch first, each in the server's order). A failure
// gives no partial list.
void list_remote_names(std::shared_ptr<SftpClient> client, std::string path, std::size_t most,
                       Completion<std::vector<ListedName>> done);

// The listing command's JSON answer: the array of the entries' JSON forms
// (files/sftp_entry.h), in order, written straight from `names`
// (each name let go once written), in one string sized once for names
// that need no escapes, with room to spare for what the answer's frame
// puts around it. A listing of a million names costs its text and its
// names, not a record and a JSON value per entry.
std::string listing_json(std::string_view listed, std::vector<ListedName> names);

// A walk's listing of `path` after `seen` entries: at most what is left
// of kMostWalked, past which it fails with `tree_too_large()`.
void list_walked(std::shared_ptr<SftpClient> client, std::string path, std::size_t seen,
                 Completion<std::vector<ListedName>> done);

}  // namespace corvane::sftp
