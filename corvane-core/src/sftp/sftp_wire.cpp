/*
 * Encodes SFTP version 3 requests and decodes replies, with every integer big-endian. PacketWriter
 * appends fields after a nine-byte header of length, type and a zero id, and finish writes the
 * length last. set_request_id stamps the id at kIdOffset in that layout. FieldReader walks a reply
 * body, and a failed u32 or string leaves its position unchanged. The read_* functions build on it
 * and return "malformed reply" for any field that runs past the body, while write_header and
 * init_packet lay out their bytes by hand.
 */
#include "sftp/sftp_wire.h"

#include <cstring>

namespace corvane::sftp {

namespace {

// Bits of the attribute block's flags word; each set bit means its fields follow, in this order.
enum AttrFlags : std::uint32_t {
    kAttrSize = 0x1,
    kAttrUidGid = 0x2,
    kAttrPermissions = 0x4,
    kAttrTimes = 0x8,
    kAttrExtended = 0x80000000u,
};

// Big-endian: 0x01020304 goes out as 01 02 03 04.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Overwrites four bytes already in place, so the caller must have appended them first, as the zero
// placeholders here do.
void put_u32_at(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 24);
    out[at + 1] = static_cast<std::uint8_t>(v >> 16);
    out[at + 2] = static_cast<std::uint8_t>(v >> 8);
    out[at + 3] = static_cast<std::uint8_t>(v);
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    put_u32(out, static_cast<std::uint32_t>(v >> 32));
    put_u32(out, static_cast<std::uint32_t>(v));
}

// A length-prefixed string: a four-byte count, then the bytes with no terminator.
void put_bytes(std::vector<std::uint8_t>& out, const void* p, std::size_t n) {
    put_u32(out, static_cast<std::uint32_t>(n));
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

}  // namespace

// --- FieldReader ---

std::optional<std::uint8_t> FieldReader::byte() {
    // pos_ never passes the size, so the subtraction cannot wrap; the same test guards u32 and
    // bytes.
    if (bytes_.size() - pos_ < 1) return std::nullopt;
    return bytes_[pos_++];
}

std::optional<std::uint32_t> FieldReader::u32() {
    // Checks before advancing, so a failed u32 leaves pos_ unchanged.
    if (bytes_.size() - pos_ < 4) return std::nullopt;
    const std::uint8_t* p = bytes_.data() + pos_;
    pos_ += 4;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

std::optional<std::uint64_t> FieldReader::u64() {
    // High word first. If the high half reads but the low one fails, four bytes stay consumed, but
    // fewer than four remain, so every later read fails as well.
    const auto hi = u32();
    if (!hi) return std::nullopt;
    const auto lo = u32();
    if (!lo) return std::nullopt;
    return (std::uint64_t{*hi} << 32) | *lo;
}

std::optional<std::span<const std::uint8_t>> FieldReader::bytes() {
    const std::size_t start = pos_;
    const auto n = u32();
    if (!n) return std::nullopt;
    // The count was readable but the body is short: rewinding to start makes a failed string
    // consume nothing, so the read after it fails too.
    if (bytes_.size() - pos_ < *n) {
        pos_ = start;
        return std::nullopt;
    }
    // A view into the packet, usable only while the packet's storage lives.
    auto s = bytes_.subspan(pos_, *n);
    pos_ += *n;
    return s;
}

std::optional<std::string> FieldReader::string() {
    const auto b = bytes();
    if (!b) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(b->data()), b->size());
}

// --- PacketWriter ---

PacketWriter::PacketWriter(PacketType type, std::size_t reserve) {
    // Nine header bytes: four of length, one of type, four of id.
    out_.reserve(reserve + 9);
    put_u32(out_, 0);  // length, filled in by finish
    out_.push_back(static_cast<std::uint8_t>(type));
    put_u32(out_, 0);  // id, filled in by the client
}

PacketWriter& PacketWriter::u32(std::uint32_t v) {
    put_u32(out_, v);
    return *this;
}

PacketWriter& PacketWriter::u64(std::uint64_t v) {
    put_u64(out_, v);
    return *this;
}

PacketWriter& PacketWriter::string(std::string_view s) {
    put_bytes(out_, s.data(), s.size());
    return *this;
}

PacketWriter& PacketWriter::bytes(std::span<const std::uint8_t> b) {
    put_bytes(out_, b.data(), b.size());
    return *this;
}

PacketWriter& PacketWriter::attrs(const Attributes& a) {
    std::uint32_t flags = 0;
    if (a.size) flags |= kAttrSize;
    // uid and gid share one flag, so both must be present for either to go out, and one alone is
    // dropped; the same holds for atime and mtime.
    if (a.uid && a.gid) flags |= kAttrUidGid;
    if (a.permissions) flags |= kAttrPermissions;
    if (a.atime && a.mtime) flags |= kAttrTimes;
    if (!a.extended.empty()) flags |= kAttrExtended;
    put_u32(out_, flags);
    // Fields follow in flag order: size, uid and gid, permissions, times, then extended pairs;
    // read_attrs expects exactly this order.
    if (a.size) put_u64(out_, *a.size);
    if (flags & kAttrUidGid) {
        put_u32(out_, *a.uid);
        put_u32(out_, *a.gid);
    }
    if (a.permissions) put_u32(out_, *a.permissions);
    if (flags & kAttrTimes) {
        put_u32(out_, *a.atime);
        put_u32(out_, *a.mtime);
    }
    if (!a.extended.empty()) {
        // The pair count, then each key and value as a length-prefixed string.
        put_u32(out_, static_cast<std::uint32_t>(a.extended.size()));
        for (const auto& [k, v] : a.extended) {
            put_bytes(out_, k.data(), k.size());
            put_bytes(out_, v.data(), v.size());
        }
    }
    return *this;
}

std::vector<std::uint8_t> PacketWriter::finish() {
    // The length counts everything after its own four bytes: a CLOSE with a two-byte handle holds
    // 4+1+4+4+2 = 15 bytes, so 11 is written.
    put_u32_at(out_, 0, static_cast<std::uint32_t>(out_.size() - 4));
    return std::move(out_);
}

void set_request_id(std::vector<std::uint8_t>& packet, std::uint32_t id) {
    // Offset 5 skips the four-byte length and the type byte, matching PacketWriter's layout.
    put_u32_at(packet, kIdOffset, id);
}

std::vector<std::uint8_t> write_header(std::string_view handle, std::uint64_t offset,
                                       std::uint32_t data_size) {
    std::vector<std::uint8_t> out;
    // Four for length, one for type, four for id, four for the handle's length, the handle, eight
    // for offset and four for the data's length.
    out.reserve(4 + 1 + 4 + 4 + handle.size() + 8 + 4);
    put_u32(out, 0);
    out.push_back(static_cast<std::uint8_t>(PacketType::Write));
    // A zero id at kIdOffset, so set_request_id works on this header as on any PacketWriter
    // packet.
    put_u32(out, 0);
    put_bytes(out, handle.data(), handle.size());
    put_u64(out, offset);
    put_u32(out, data_size);
    // The length also covers data that is not in this vector: with a four-byte handle the header
    // is 29 bytes, and 32768 data bytes give 29 - 4 + 32768 = 32793.
    put_u32_at(out, 0, static_cast<std::uint32_t>(out.size() - 4 + data_size));
    return out;
}

std::vector<std::uint8_t> init_packet() {
    std::vector<std::uint8_t> out;
    // Length 5 is one type byte and the four-byte version; INIT has no id field.
    put_u32(out, 5);
    out.push_back(static_cast<std::uint8_t>(PacketType::Init));
    put_u32(out, 3);
    return out;
}

// --- reading replies ---

CoreError malformed_reply() {
    return CoreError::sftp("malformed reply");
}

Result<Attributes> read_attrs(FieldReader& r) {
    Attributes a;
    const auto flags = r.u32();
    if (!flags) return fail(malformed_reply());
    if (*flags & kAttrSize) {
        a.size = r.u64();
        if (!a.size) return fail(malformed_reply());
    }
    if (*flags & kAttrUidGid) {
        a.uid = r.u32();
        a.gid = r.u32();
        // Only gid is checked: a failed uid read moves nothing and leaves under four bytes, so gid
        // fails too. The same holds for atime before mtime.
        if (!a.gid) return fail(malformed_reply());
    }
    if (*flags & kAttrPermissions) {
        a.permissions = r.u32();
        if (!a.permissions) return fail(malformed_reply());
    }
    if (*flags & kAttrTimes) {
        a.atime = r.u32();
        a.mtime = r.u32();
        if (!a.mtime) return fail(malformed_reply());
    }
    if (*flags & kAttrExtended) {
        const auto count = r.u32();
        if (!count) return fail(malformed_reply());
        // Each pair takes at least eight bytes: a count beyond what is left
        // is caught by the first pair that runs out, nothing is reserved.
        for (std::uint32_t i = 0; i < *count; ++i) {
            auto k = r.string();
            auto v = r.string();
            // A failed key leaves the position where it was, so the value read fails as well, and
            // checking v alone catches both.
            if (!v) return fail(malformed_reply());
            a.extended.emplace_back(std::move(*k), std::move(*v));
        }
    }
    return a;
}

Result<VersionReply> read_version(std::span<const std::uint8_t> body) {
    FieldReader r(body);
    VersionReply v;
    const auto number = r.u32();
    if (!number) return fail(malformed_reply());
    v.version = *number;
    // Extension pairs fill the rest of the body; a leftover that is not a whole pair is malformed.
    while (!r.at_end()) {
        auto name = r.string();
        auto data = r.string();
        if (!data) return fail(malformed_reply());
        v.extensions.emplace_back(std::move(*name), std::move(*data));
    }
    return v;
}

Result<Status> read_status(std::span<const std::uint8_t> body) {
    FieldReader r(body);
    Status s;
    const auto code = r.u32();
    if (!code) return fail(malformed_reply());
    s.code = *code;
    if (r.at_end()) return s;
    auto message = r.string();
    if (!message) return fail(malformed_reply());
    s.message = std::move(*message);
    // The language tag that may follow is not used.
    return s;
}

Result<std::vector<NameEntry>> read_names(std::span<const std::uint8_t> body) {
    FieldReader r(body);
    // The count reserves nothing; a count larger than the body holds fails at the first entry that
    // runs out.
    const auto count = r.u32();
    if (!count) return fail(malformed_reply());
    std::vector<NameEntry> names;
    for (std::uint32_t i = 0; i < *count; ++i) {
        NameEntry e;
        auto filename = r.string();
        auto longname = r.string();
        if (!longname) return fail(malformed_reply());
        e.filename = std::move(*filename);
        e.longname = std::move(*longname);
        // The attributes sit right after the two names in the same reader, so each entry's block
        // ends where the next filename starts.
        auto attrs = read_attrs(r);
        if (!attrs) return fail(attrs.error());
        e.attrs = std::move(*attrs);
        names.push_back(std::move(e));
    }
    return names;
}

Result<std::string> read_handle(std::span<const std::uint8_t> body) {
    FieldReader r(body);
    auto handle = r.string();
    if (!handle) return fail(malformed_reply());
    return std::move(*handle);
}

Result<std::span<const std::uint8_t>> read_data(std::span<const std::uint8_t> body) {
    FieldReader r(body);
    auto data = r.bytes();
    if (!data) return fail(malformed_reply());
    // The span points into body, so the caller must use it before the packet's buffer goes away.
    return *data;
}

Result<LimitsReply> read_limits(std::span<const std::uint8_t> body) {
    FieldReader r(body);
    LimitsReply l;
    const auto packet = r.u64();
    const auto read = r.u64();
    const auto write = r.u64();
    const auto handles = r.u64();
    // Checking the last field is enough: once one u64 fails, every later one fails too.
    if (!handles) return fail(malformed_reply());
    l.max_packet = *packet;
    l.max_read = *read;
    l.max_write = *write;
    l.max_open_handles = *handles;
    return l;
}

}  // namespace corvane::sftp
