#pragma once

// A listing's compact binary form, which the page reads where the transport
// carries bytes (the shell's ipc/listing_answer.h); the JSON form of the
// same entries is the record's field table (files/sftp_entry.h). The
// entries of one folder go in pieces, each read on its own as it comes.
//
// A piece, numbers little-endian, each column starting at a multiple of its
// width from the piece's start:
//   head (16 bytes): u32 count N, u32 name bytes B, u32 text bytes T,
//                    u16 permission texts P, u8 version (1), u8 0
//   u64 size[N]         0 where absent
//   u32 modified[N]     seconds since 1970, 0 where absent
//   u32 name_end[N]     where each name ends among the name bytes; each
//                       begins where the one before ended
//   u16 permissions[N]  an index into the texts, kNoPermissions for none
//   u8  flags[N]        kIsDir, kIsSymlink, kHasSize, kHasModified, kNotUtf8
//   u8  names[B]        the names' bytes, exactly as listed
//   texts[T]            P permission texts, each [u8 length][bytes]
// An entry's path is the listing's prefix (named by the answer that ends
// the listing) followed by its name. kNotUtf8 marks a name whose bytes are
// not UTF-8: the page keeps each byte of an ill-formed sequence as the lone
// surrogate the JSON form gives it (json/json_text.h).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/sftp_entry.h"
#include "util/core_error.h"

namespace corvane::files {

namespace listing_piece {
inline constexpr std::size_t kHeadBytes = 16;
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::uint8_t kIsDir = 1;
inline constexpr std::uint8_t kIsSymlink = 2;
inline constexpr std::uint8_t kHasSize = 4;
inline constexpr std::uint8_t kHasModified = 8;
inline constexpr std::uint8_t kNotUtf8 = 16;
inline constexpr std::uint16_t kNoPermissions = 0xFFFF;
// The most entries a piece may hold; the writer fills one up to
// kFullEntries or kFullNameBytes.
inline constexpr std::size_t kMostEntries = 16384;
inline constexpr std::size_t kFullEntries = 8192;
inline constexpr std::size_t kFullNameBytes = 256u << 10;
}  // namespace listing_piece

// One entry as a piece keeps it: its path is the listing's.
struct PieceEntry {
    std::string_view name;
    bool is_dir = false;
    bool is_symlink = false;
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> modified;
    std::optional<std::string_view> permissions;  // at most 255 bytes are kept
};
PieceEntry piece_entry(const SftpEntry& e);

// Fills pieces one after another.
class PieceWriter {
  public:
    void add(const PieceEntry& e);
    std::size_t count() const { return flags_.size(); }
    // Whether the piece holds as much as a piece should.
    bool full() const;
    // The piece so far (nothing when it is empty); the next one starts empty.
    std::vector<std::uint8_t> take();

  private:
    std::vector<std::uint64_t> size_;
    std::vector<std::uint32_t> modified_;
    std::vector<std::uint32_t> name_end_;
    std::vector<std::uint16_t> permissions_;
    std::vector<std::uint8_t> flags_;
    std::string names_;
    std::map<std::string, std::uint16_t, std::less<>> texts_;
    std::string text_bytes_;
};

// Appends the entries of `piece` to `out`, each path being `prefix` and its
// name. A piece that is cut short or malformed adds nothing and fails with
// "malformed listing piece: " and what is wrong (the page's reader words it
// alike).
Result<void> read_piece(std::span<const std::uint8_t> piece, std::string_view prefix,
                        std::vector<SftpEntry>& out);

}  // namespace corvane::files
