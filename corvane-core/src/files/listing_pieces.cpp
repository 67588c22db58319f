#include "files/listing_pieces.h"

#include <algorithm>

#include "json/json_reader.h"

namespace corvane::files {

namespace lp = listing_piece;

namespace {

// Writes `v` little-endian at `at`.
template <class T>
void put(std::vector<std::uint8_t>& out, std::size_t at, T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out[at + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
}

template <class T>
T get(std::span<const std::uint8_t> in, std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= std::uint64_t{in[at + i]} << (8 * i);
    return static_cast<T>(v);
}

template <class T>
void put_column(std::vector<std::uint8_t>& out, std::size_t& at, const std::vector<T>& column) {
    for (const T v : column) {
        put(out, at, v);
        at += sizeof(T);
    }
}

CoreError malformed(std::string_view what) {
    return CoreError::text("malformed listing piece: " + std::string(what));
}

// Where each column begins in a piece of `n` entries.
struct Layout {
    std::size_t size, modified, name_end, permissions, flags, names, texts, end;
    Layout(std::size_t n, std::size_t name_bytes, std::size_t text_bytes) {
        size = lp::kHeadBytes;
        modified = size + 8 * n;
        name_end = modified + 4 * n;
        permissions = name_end + 4 * n;
        flags = permissions + 2 * n;
        names = flags + n;
        texts = names + name_bytes;
        end = texts + text_bytes;
    }
};

constexpr std::uint8_t kKnownFlags =
    lp::kIsDir | lp::kIsSymlink | lp::kHasSize | lp::kHasModified | lp::kNotUtf8;

}  // namespace

PieceEntry piece_entry(const SftpEntry& e) {
    std::optional<std::string_view> permissions;
    if (e.permissions) permissions = *e.permissions;
    return {e.name, e.is_dir, e.is_symlink, e.size, e.modified, permissions};
}

void PieceWriter::add(const PieceEntry& e) {
    size_.push_back(e.size.value_or(0));
    modified_.push_back(e.modified.value_or(0));
    names_ += e.name;
    name_end_.push_back(static_cast<std::uint32_t>(names_.size()));
    std::uint16_t text = lp::kNoPermissions;
    if (e.permissions) {
        const auto kept = e.permissions->substr(0, 255);
        auto it = texts_.find(kept);
        if (it == texts_.end()) {
            it = texts_.emplace(std::string(kept), static_cast<std::uint16_t>(texts_.size())).first;
            text_bytes_ += static_cast<char>(kept.size());
            text_bytes_ += kept;
        }
        text = it->second;
    }
    permissions_.push_back(text);
    flags_.push_back(static_cast<std::uint8_t>(
        (e.is_dir ? lp::kIsDir : 0) | (e.is_symlink ? lp::kIsSymlink : 0) |
        (e.size ? lp::kHasSize : 0) | (e.modified ? lp::kHasModified : 0) |
        (json::valid_utf8(e.name) ? 0 : lp::kNotUtf8)));
}

bool PieceWriter::full() const {
    return count() >= lp::kFullEntries || names_.size() >= lp::kFullNameBytes;
}

std::vector<std::uint8_t> PieceWriter::take() {
    const std::size_t n = count();
    if (n == 0) return {};
    const Layout at(n, names_.size(), text_bytes_.size());
    std::vector<std::uint8_t> out(at.end);
    put(out, 0, static_cast<std::uint32_t>(n));
    put(out, 4, static_cast<std::uint32_t>(names_.size()));
    put(out, 8, static_cast<std::uint32_t>(text_bytes_.size()));
    put(out, 12, static_cast<std::uint16_t>(texts_.size()));
    out[14] = lp::kVersion;
    std::size_t pos = at.size;
    put_column(out, pos, size_);
    put_column(out, pos, modified_);
    put_column(out, pos, name_end_);
    put_column(out, pos, permissions_);
    std::copy(flags_.begin(), flags_.end(), out.begin() + static_cast<std::ptrdiff_t>(at.flags));
    std::copy(names_.begin(), names_.end(), out.begin() + static_cast<std::ptrdiff_t>(at.names));
    std::copy(text_bytes_.begin(), text_bytes_.end(),
              out.begin() + static_cast<std::ptrdiff_t>(at.texts));
    *this = PieceWriter();
    return out;
}

Result<void> read_piece(std::span<const std::uint8_t> piece, std::string_view prefix,
                        std::vector<SftpEntry>& out) {
    if (piece.size() < lp::kHeadBytes) return fail(malformed("cut short"));
    const std::size_t n = get<std::uint32_t>(piece, 0);
    const std::size_t name_bytes = get<std::uint32_t>(piece, 4);
    const std::size_t text_bytes = get<std::uint32_t>(piece, 8);
    const std::size_t text_count = get<std::uint16_t>(piece, 12);
    if (piece[14] != lp::kVersion || piece[15] != 0) return fail(malformed("unknown version"));
    if (n == 0 || n > lp::kMostEntries) return fail(malformed("bad count of entries"));
    const Layout at(n, name_bytes, text_bytes);
    if (piece.size() < at.end) return fail(malformed("cut short"));
    if (piece.size() > at.end) return fail(malformed("longer than its head says"));

    std::vector<std::string_view> texts;
    for (std::size_t pos = at.texts; pos < at.end;) {
        const std::size_t len = piece[pos];
        if (pos + 1 + len > at.end) return fail(malformed("bad permission texts"));
        texts.emplace_back(reinterpret_cast<const char*>(piece.data() + pos + 1), len);
        pos += 1 + len;
    }
    if (texts.size() != text_count) return fail(malformed("bad permission texts"));

    std::vector<SftpEntry> read;
    read.reserve(n);
    std::size_t begin = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t end = get<std::uint32_t>(piece, at.name_end + 4 * i);
        if (end < begin || end > name_bytes) return fail(malformed("names out of bounds"));
        const std::uint8_t flags = piece[at.flags + i];
        if (flags & ~kKnownFlags) return fail(malformed("unknown flags"));
        const std::size_t text = get<std::uint16_t>(piece, at.permissions + 2 * i);
        if (text != lp::kNoPermissions && text >= texts.size())
            return fail(malformed("permission index out of range"));
        SftpEntry e;
        e.name.assign(reinterpret_cast<const char*>(piece.data() + at.names + begin), end - begin);
        e.path = std::string(prefix) + e.name;
        e.is_dir = flags & lp::kIsDir;
        e.is_symlink = flags & lp::kIsSymlink;
        if (flags & lp::kHasSize) e.size = get<std::uint64_t>(piece, at.size + 8 * i);
        if (flags & lp::kHasModified) e.modified = get<std::uint32_t>(piece, at.modified + 4 * i);
        if (text != lp::kNoPermissions) e.permissions = std::string(texts[text]);
        read.push_back(std::move(e));
        begin = end;
    }
    if (begin != name_bytes) return fail(malformed("names out of bounds"));
    for (auto& e : read) out.push_back(std::move(e));
    return {};
}

}  // namespace corvane::files
