// The SFTP client's pure parts: the entry rules, the descriptions, the
// reading of replies and their framing.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/json_text.h"
#include "sftp/remote_entry.h"
#include "sftp/remote_listing.h"
#include "sftp/reply_reader.h"
#include "sftp/sftp_errors.h"
#include "sftp/sftp_wire.h"

namespace corvane::sftp {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes be32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
Bytes be64(std::uint64_t v) {
    Bytes b = be32(static_cast<std::uint32_t>(v >> 32));
    const Bytes lo = be32(static_cast<std::uint32_t>(v));
    b.insert(b.end(), lo.begin(), lo.end());
    return b;
}
Bytes str(const std::string& s) {
    Bytes b = be32(static_cast<std::uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes packet(std::uint8_t type, const Bytes& body) {
    return cat({be32(static_cast<std::uint32_t>(body.size() + 1)), {type}, body});
}

TEST(SftpEntryRules, PermissionText) {
    const struct {
        std::uint32_t mode;
        const char* text;
    } cases[] = {
        {0100644, "-rw-r--r--"}, {0040755, "drwxr-xr-x"}, {0104755, "-rwxr-xr-x"},
        {0020620, "crw--w----"}, {0000000, "----------"}, {0160644, "-rw-r--r--"},
        {0010644, "prw-r--r--"}, {0140755, "srwxr-xr-x"}, {0060660, "brw-rw----"},
        {0120777, "lrwxrwxrwx"}, {0170777, "-rwxrwxrwx"}, {0130000, "----------"},
    };
    for (const auto& c : cases) EXPECT_EQ(permission_text(c.mode), c.text) << std::oct << c.mode;
}

TEST(SftpEntryRules, TheTypeTests) {
    // listing: whole type field; stat: bits; ensure: the bit 0x4000;
    // opening: a regular file, or no type told.
    const struct {
        std::optional<std::uint32_t> mode;
        EntryType listing;
        EntryType stat;
        bool directory;
        bool opens;
    } cases[] = {
        {0040755, {true, false}, {true, false}, true, false},
        {0120777, {false, true}, {false, true}, false, false},
        {0060660, {false, false}, {true, false}, true, false},
        {0140755, {false, false}, {true, false}, true, false},
        {0130000, {false, false}, {false, true}, false, false},
        {0160000, {false, false}, {true, true}, true, false},
        {0170000, {false, false}, {true, true}, true, false},
        {0100644, {false, false}, {false, false}, false, true},
        {0020666, {false, false}, {false, false}, false, false},
        {0010644, {false, false}, {false, false}, false, false},
        {0644, {false, false}, {false, false}, false, true},
        {0, {false, false}, {false, false}, false, true},
        {std::nullopt, {false, false}, {false, false}, false, true},
    };
    for (const auto& c : cases) {
        const auto name = c.mode ? std::to_string(*c.mode) : "absent";
        EXPECT_EQ(listing_type(c.mode), c.listing) << name;
        EXPECT_EQ(stat_type(c.mode), c.stat) << name;
        EXPECT_EQ(counts_as_directory(c.mode), c.directory) << name;
        EXPECT_EQ(opens_as_file(c.mode), c.opens) << name;
    }
}

TEST(SftpEntryRules, EntryPaths) {
    const struct {
        const char* listed;
        const char* name;
        const char* path;
    } cases[] = {
        {"", "notes.txt", "notes.txt"},
        {"/", "etc", "/etc"},
        {"/home/ann/", "a.log", "/home/ann/a.log"},
        {"/home/ann", "a.log", "/home/ann/a.log"},
        {".", "x", "./x"},
        {"dir//", "x", "dir//x"},
    };
    for (const auto& c : cases) EXPECT_EQ(entry_path(c.listed, c.name), c.path);
}

TEST(SftpEntryRules, TheJsonForms) {
    Attributes full;
    full.size = 0;
    full.uid = 1;
    full.gid = 2;
    full.permissions = 0040700;
    full.atime = 5;
    full.mtime = 0;
    EXPECT_EQ(to_json(make_sftp_entry("/d", "sub", full)).dump(),
              R"({"name":"sub","path":"/d/sub","isDir":true,"isSymlink":false,"size":0,)"
              R"("modified":0,"permissions":"drwx------"})");
    EXPECT_EQ(json::write_compact(to_json(make_sftp_entry("/d", "caf\xe9\xff", Attributes{}))),
              R"({"name":"caf\udce9\udcff","path":"/d/caf\udce9\udcff",)"
              R"("isDir":false,"isSymlink":false,"size":null,"modified":null,"permissions":null})");
    EXPECT_EQ(to_json(make_sftp_stat(full)).dump(),
              R"({"isDir":true,"isSymlink":false,"size":0,"modified":0,"permissions":16832})");
    EXPECT_EQ(
        to_json(make_sftp_stat({})).dump(),
        R"({"isDir":false,"isSymlink":false,"size":null,"modified":null,"permissions":null})");
    // The raw name is kept for a walk to send back.
    EXPECT_EQ(make_sftp_entry("/d", "caf\xe9", {}).path, "/d/caf\xe9");
}

// The listing's answer is the array of its entries' exact forms, whatever
// the names, and an empty listing is "[]".
TEST(SftpEntryRules, TheListingsAnswer) {
    EXPECT_EQ(listing_json("/d", {}), "[]");
    const std::vector<ListedName> names = {
        {"a", 3, 0100644, 7},
        {"sub", std::nullopt, 0040755, std::nullopt},
        {"x\xff\"\n", 0, std::nullopt, 0},
        {std::string(300, 'n'), UINT64_MAX, 0120777, UINT32_MAX},
    };
    for (const std::string listed : {"/d", "/", ""}) {
        nlohmann::ordered_json expected = nlohmann::ordered_json::array();
        for (const auto& n : names) {
            Attributes attrs;
            attrs.size = n.size;
            attrs.permissions = n.permissions;
            attrs.mtime = n.mtime;
            expected.push_back(files::to_json(make_sftp_entry(listed, n.name, attrs)));
        }
        EXPECT_EQ(listing_json(listed, names), json::write_compact(expected)) << listed;
    }
}

TEST(SftpDescriptions, StatusNamesAndTheClientsTexts) {
    const char* names[] = {
        "Ok",          "Eof",           "No such file",    "Permission denied",    "Failure",
        "Bad message", "No connection", "Connection lost", "Operation unsupported"};
    for (std::uint32_t code = 0; code < 9; ++code) {
        EXPECT_EQ(status_error({code, "m"}).to_string(),
                  std::string("sftp error: ") + names[code] + ": m");
    }
    EXPECT_EQ(status_text({11, "odd"}), "Unknown status 11: odd");
    EXPECT_EQ(status_text({4294967295u, ""}), "Unknown status 4294967295: ");
    EXPECT_EQ(reply_too_long(1416128883).to_string(), "sftp error: reply too long: 1416128883");
    EXPECT_EQ(dir_handle_limit().to_string(), "sftp error: Limit exceeded: Handle limit reached");
    EXPECT_EQ(file_handle_limit().to_string(), "sftp error: Limit exceeded: handle limit reached");
    EXPECT_EQ(check_remote_path(std::string("/a\0b", 4)).error().to_string(),
              "sftp error: path holds a NUL byte");
    EXPECT_TRUE(check_remote_path("/a b\n"));
}

// --- framing ---

std::vector<Bytes> read_all(ReplyReader& reader, const Bytes& stream,
                            const std::vector<std::size_t>& cuts) {
    std::vector<Bytes> packets;
    std::size_t from = 0;
    auto take = [&](std::span<const std::uint8_t> p) { packets.emplace_back(p.begin(), p.end()); };
    for (std::size_t cut : cuts) {
        reader.feed(std::span<const std::uint8_t>(stream).subspan(from, cut - from), take);
        from = cut;
    }
    reader.feed(std::span<const std::uint8_t>(stream).subspan(from), take);
    return packets;
}

TEST(SftpFraming, SplitAndJoinedRepliesReadAlike) {
    const Bytes a = packet(101, cat({be32(7), be32(0), str("ok"), str("")}));
    const Bytes b = packet(103, cat({be32(8), str(std::string(300, 'x'))}));
    const Bytes c = packet(2, be32(3));
    const Bytes stream = cat({a, b, c});
    const std::vector<Bytes> expected = {Bytes(a.begin() + 4, a.end()),
                                         Bytes(b.begin() + 4, b.end()),
                                         Bytes(c.begin() + 4, c.end())};
    ReplyReader whole;
    EXPECT_EQ(read_all(whole, stream, {}), expected);
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        ReplyReader r;
        EXPECT_EQ(read_all(r, stream, {cut}), expected) << cut;
        EXPECT_EQ(r.buffered(), 0u);
    }
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < stream.size(); ++i) every.push_back(i);
    ReplyReader bytewise;
    EXPECT_EQ(read_all(bytewise, stream, every), expected);
}

TEST(SftpFraming, ARepliesLengthIsBounded) {
    // The largest allowed reply passes, split or whole.
    const Bytes largest = packet(103, Bytes(kMaxReply - 1, 0x61));
    ReplyReader r1;
    EXPECT_EQ(read_all(r1, largest, {3, 100, 200000}).size(), 1u);
    EXPECT_FALSE(r1.too_long());

    const struct {
        Bytes stream;
        std::vector<std::size_t> cuts;
        std::uint32_t length;
    } cases[] = {
        {cat({be32(kMaxReply + 1)}), {}, kMaxReply + 1},
        {cat({Bytes{'T', 'h', 'i', 's', ' ', 'i', 's'}}), {2}, 1416128883},
        {cat({packet(2, be32(3)), be32(0xffffffff), Bytes(10, 0)}), {6}, 0xffffffff},
    };
    for (const auto& c : cases) {
        ReplyReader r;
        const auto packets = read_all(r, c.stream, c.cuts);
        EXPECT_EQ(r.too_long(), c.length);
        EXPECT_EQ(r.buffered(), 0u);
        // What came before the long one still went out; nothing after.
        EXPECT_LE(packets.size(), 1u);
        EXPECT_FALSE(r.feed(packet(2, be32(3)), [](auto) { ADD_FAILURE(); }));
    }
}

TEST(SftpFraming, AnEmptyPacketIsPassedOn) {
    ReplyReader r;
    const auto packets = read_all(r, cat({be32(0), packet(2, be32(3))}), {});
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_TRUE(packets[0].empty());
}

// --- fields ---

TEST(SftpFields, AttributesRoundTripAndTruncationIsMalformed) {
    Attributes a;
    a.size = 1ull << 40;
    a.uid = 1000;
    a.gid = 1001;
    a.permissions = 0100644;
    a.atime = 1;
    a.mtime = 2;
    a.extended = {{"k", "v"}, {"", ""}};
    const auto p = PacketWriter(PacketType::Setstat).attrs(a).finish();
    const Bytes body(p.begin() + 9, p.end());
    FieldReader r(body);
    EXPECT_EQ(read_attrs(r), a);
    EXPECT_TRUE(r.at_end());
    for (std::size_t n = 0; n < body.size(); ++n) {
        FieldReader cut(std::span<const std::uint8_t>(body).first(n));
        EXPECT_EQ(read_attrs(cut), fail(malformed_reply())) << n;
    }
}

TEST(SftpFields, RepliesThatRunPastTheirEnd) {
    const Bytes name = cat({str("f"), str("long"), be32(0)});
    EXPECT_EQ(read_names(cat({be32(1), name}))->at(0).filename, "f");
    EXPECT_EQ(read_names(cat({be32(0)}))->size(), 0u);
    // A count beyond what follows reserves nothing and fails.
    EXPECT_FALSE(read_names(cat({be32(0xffffffff), name})));
    EXPECT_FALSE(read_names(cat({be32(1), str("f")})));
    EXPECT_FALSE(read_version({}));
    EXPECT_EQ(read_version(cat({be32(3), str("a"), str("1")}))->extensions.size(), 1u);
    EXPECT_FALSE(read_version(cat({be32(3), str("a")})));
    EXPECT_EQ(read_status(be32(2))->message, "");
    EXPECT_FALSE(read_status(cat({be32(2), be32(5), Bytes{'a'}})));
    EXPECT_FALSE(read_status({}));
    EXPECT_EQ(read_limits(cat({be64(1), be64(2), be64(3), be64(4)}))->max_open_handles, 4u);
    EXPECT_FALSE(read_limits(cat({be64(1), be64(2), be64(3)})));
    EXPECT_FALSE(read_handle(be32(9)));
    EXPECT_EQ(read_data(str("xyz"))->size(), 3u);
}

TEST(SftpFields, RequestsAsSent) {
    auto p = PacketWriter(PacketType::Mkdir).string("/d").attrs({}).finish();
    set_request_id(p, 0x01020304);
    EXPECT_EQ(p, cat({be32(15), {14}, be32(0x01020304), str("/d"), be32(0)}));
    Attributes mode;
    mode.permissions = 0750;
    auto s = PacketWriter(PacketType::Setstat).string("f").attrs(mode).finish();
    EXPECT_EQ(Bytes(s.begin() + 9, s.end()), cat({str("f"), be32(4), be32(0750)}));
    // A WRITE's header counts the data that follows it.
    const auto h = write_header("h", 7, 3);
    EXPECT_EQ(h, cat({be32(1 + 4 + 5 + 8 + 4 + 3), {6}, be32(0), str("h"), be64(7), be32(3)}));
    EXPECT_EQ(init_packet(), cat({be32(5), {1}, be32(3)}));
}

}  // namespace
}  // namespace corvane::sftp
