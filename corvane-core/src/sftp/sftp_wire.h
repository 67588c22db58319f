#pragma once

// SFTP version 3 on the wire: packet types, the attribute block, and the
// readers and writers of the fields. Every reader checks each field
// against the end of its packet; a field that runs past it is a
// "malformed reply".

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/core_error.h"

namespace corvane::sftp {

enum class PacketType : std::uint8_t {
    Init = 1,
    Version = 2,
    Open = 3,
    Close = 4,
    Read = 5,
    Write = 6,
    Lstat = 7,
    Fstat = 8,
    Setstat = 9,
    Fsetstat = 10,
    Opendir = 11,
    Readdir = 12,
    Remove = 13,
    Mkdir = 14,
    Rmdir = 15,
    Realpath = 16,
    Stat = 17,
    Rename = 18,
    Readlink = 19,
    Symlink = 20,
    Status = 101,
    Handle = 102,
    Data = 103,
    Name = 104,
    Attrs = 105,
    Extended = 200,
    ExtendedReply = 201,
};

// Status codes of version 3.
enum StatusCode : std::uint32_t {
    kOk = 0,
    kEof = 1,
    kNoSuchFile = 2,
    kPermissionDenied = 3,
    kFailure = 4,
    kBadMessage = 5,
    kNoConnection = 6,
    kConnectionLost = 7,
    kOpUnsupported = 8,
};

// Flags of an OPEN request.
enum OpenFlags : std::uint32_t {
    kOpenRead = 0x01,
    kOpenWrite = 0x02,
    kOpenAppend = 0x04,
    kOpenCreate = 0x08,
    kOpenTruncate = 0x10,
    kOpenExclusive = 0x20,
};

// The longest reply the client reads (the length field's value), as
// OpenSSH's own client: a longer one stops the client.
inline constexpr std::uint32_t kMaxReply = 256u * 1024;

// The attribute block: each field is present only when the server sent
// it. `atime` and `mtime` come and go together.
struct Attributes {
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> uid;
    std::optional<std::uint32_t> gid;
    std::optional<std::uint32_t> permissions;
    std::optional<std::uint32_t> atime;
    std::optional<std::uint32_t> mtime;
    std::vector<std::pair<std::string, std::string>> extended;

    bool operator==(const Attributes&) const = default;
};

// One record of a NAME reply. Names are the server's bytes, unchanged.
struct NameEntry {
    std::string filename;
    std::string longname;
    Attributes attrs;
};

struct Status {
    std::uint32_t code = kOk;
    std::string message;
};

// The server's version reply: its number and its extension pairs.
struct VersionReply {
    std::uint32_t version = 0;
    std::vector<std::pair<std::string, std::string>> extensions;
};

// The limits reply, in its order; 0 means no limit.
struct LimitsReply {
    std::uint64_t max_packet = 0;
    std::uint64_t max_read = 0;
    std::uint64_t max_write = 0;
    std::uint64_t max_open_handles = 0;
};

// Reads the fields of one packet body in order.
class FieldReader {
  public:
    explicit FieldReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::optional<std::uint8_t> byte();
    std::optional<std::uint32_t> u32();
    std::optional<std::uint64_t> u64();
    // A length-prefixed string, as a view into the packet.
    std::optional<std::span<const std::uint8_t>> bytes();
    std::optional<std::string> string();
    bool at_end() const { return pos_ == bytes_.size(); }
    std::span<const std::uint8_t> rest() const { return bytes_.subspan(pos_); }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// Builds one packet: the length is filled in by `finish`.
class PacketWriter {
  public:
    // A request with an id: type, then a placeholder id the client fills.
    explicit PacketWriter(PacketType type, std::size_t reserve = 64);
    PacketWriter& u32(std::uint32_t v);
    PacketWriter& u64(std::uint64_t v);
    PacketWriter& string(std::string_view s);
    PacketWriter& bytes(std::span<const std::uint8_t> b);
    PacketWriter& attrs(const Attributes& a);
    // The packet; the writer is empty afterwards.
    std::vector<std::uint8_t> finish();

  private:
    std::vector<std::uint8_t> out_;
};

// Where a request's id sits in a packet made by PacketWriter.
inline constexpr std::size_t kIdOffset = 5;
void set_request_id(std::vector<std::uint8_t>& packet, std::uint32_t id);

// The header of a WRITE request whose data goes out as a separate piece
// (so a file block is never copied into the packet): length, type, id,
// handle, offset and the data's length; `data_size` bytes must follow.
std::vector<std::uint8_t> write_header(std::string_view handle, std::uint64_t offset,
                                       std::uint32_t data_size);

// INIT with version 3 and no extensions (it has no id).
std::vector<std::uint8_t> init_packet();

// --- reading replies (each returns "malformed reply" when a field runs
// past the end) ---

CoreError malformed_reply();
Result<Attributes> read_attrs(FieldReader& r);
Result<VersionReply> read_version(std::span<const std::uint8_t> body);
// A STATUS body after the id. A status that ends after its code has an
// empty message.
Result<Status> read_status(std::span<const std::uint8_t> body);
Result<std::vector<NameEntry>> read_names(std::span<const std::uint8_t> body);
Result<std::string> read_handle(std::span<const std::uint8_t> body);
Result<std::span<const std::uint8_t>> read_data(std::span<const std::uint8_t> body);
Result<LimitsReply> read_limits(std::span<const std::uint8_t> body);

}  // namespace corvane::sftp
