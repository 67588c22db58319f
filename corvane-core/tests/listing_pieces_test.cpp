// A listing's binary form: entries written into pieces read back as
// themselves, the pieces are those the shared table gives (the page's reader
// reads the same table), and a piece cut short or malformed is refused.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "files/listing_pieces.h"
#include "json/json_reader.h"
#include "util/try.h"

using namespace corvane;
using files::SftpEntry;

namespace {

namespace lp = files::listing_piece;

std::string hex_of(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const auto b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::vector<std::uint8_t> bytes_of(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// One case of the shared table (tests/data/listing_pieces.json).
struct Case {
    std::string name;
    std::string prefix;
    std::vector<SftpEntry> entries;
    std::vector<std::string> pieces;
    std::size_t per_piece = 0;
    std::string error;
};

json::Read<std::vector<std::string>> read_texts(json::Reader& r) {
    std::vector<std::string> out;
    CORVANE_TRY(r.array_begin());
    while (CORVANE_TRY(r.has_element())) out.push_back(CORVANE_TRY(r.string()));
    CORVANE_TRY(r.array_end());
    return out;
}

json::Read<Case> read_case(json::Reader& r) {
    Case c;
    CORVANE_TRY(r.object_begin());
    while (auto key = CORVANE_TRY(r.next_key())) {
        if (*key == "case") {
            c.name = CORVANE_TRY(r.string());
        } else if (*key == "prefix") {
            c.prefix = CORVANE_TRY(r.string());
        } else if (*key == "entries") {
            CORVANE_TRY(r.array_begin());
            while (CORVANE_TRY(r.has_element()))
                c.entries.push_back(CORVANE_TRY(files::read_sftp_entry(r)));
            CORVANE_TRY(r.array_end());
        } else if (*key == "pieces") {
            c.pieces = CORVANE_TRY(read_texts(r));
        } else if (*key == "perPiece") {
            c.per_piece = CORVANE_TRY(r.unsigned_integer(1000, "a count"));
        } else {
            c.error = CORVANE_TRY(r.string());
        }
    }
    CORVANE_TRY(r.object_end());
    return c;
}

std::vector<Case> shared_cases() {
    std::ifstream in(std::string(CORVANE_TEST_DATA) + "/listing_pieces.json");
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    json::Reader r(std::string_view(all), json::Options{.byte_escapes = true});
    std::vector<Case> cases;
    auto read = [&]() -> json::Read<void> {
        CORVANE_TRY(r.array_begin());
        while (CORVANE_TRY(r.has_element())) cases.push_back(CORVANE_TRY(read_case(r)));
        return r.array_end();
    };
    EXPECT_TRUE(read()) << "the table reads";
    return cases;
}

// The pieces of `entries`, a new piece after every `per_piece` (none: as
// the writer fills them).
std::vector<std::vector<std::uint8_t>> written(const std::vector<SftpEntry>& entries,
                                               std::size_t per_piece = 0) {
    std::vector<std::vector<std::uint8_t>> pieces;
    files::PieceWriter w;
    for (const auto& e : entries) {
        w.add(files::piece_entry(e));
        if (per_piece ? w.count() == per_piece : w.full()) pieces.push_back(w.take());
    }
    if (auto last = w.take(); !last.empty()) pieces.push_back(std::move(last));
    return pieces;
}

Result<std::vector<SftpEntry>> read_all(const std::vector<std::vector<std::uint8_t>>& pieces,
                                        std::string_view prefix) {
    std::vector<SftpEntry> out;
    for (const auto& p : pieces) CORVANE_TRY(files::read_piece(p, prefix, out));
    return out;
}

TEST(ListingPieces, TheSharedTableIsWhatTheWriterWritesAndTheReaderReads) {
    const auto cases = shared_cases();
    ASSERT_GE(cases.size(), 10u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<std::uint8_t>> pieces;
        for (const auto& hex : c.pieces) pieces.push_back(bytes_of(hex));
        const auto read = read_all(pieces, c.prefix);
        if (!c.error.empty()) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().to_string(), c.error);
            continue;
        }
        ASSERT_TRUE(read) << read.error().to_string();
        EXPECT_EQ(*read, c.entries);
        std::vector<std::string> hexes;
        for (const auto& p : written(c.entries, c.per_piece)) hexes.push_back(hex_of(p));
        EXPECT_EQ(hexes, c.pieces);
    }
}

SftpEntry entry(std::string name, std::string_view prefix, std::optional<std::uint64_t> size,
                bool dir = false) {
    SftpEntry e;
    e.path = std::string(prefix) + name;
    e.name = std::move(name);
    e.is_dir = dir;
    e.size = size;
    return e;
}

// Round trips through pieces as the writer fills them: a folder of more
// names than a piece holds, and one whose names outgrow a piece's bytes.
TEST(ListingPieces, ManyEntriesGoInManyPiecesAndReadBackInOrder) {
    struct Listing {
        const char* what;
        std::size_t count;
        std::size_t name_bytes;
        std::size_t pieces;
    };
    const Listing listings[] = {
        {"more names than a piece holds", 2 * lp::kFullEntries + 3, 10, 3},
        {"names larger than a piece's bytes", 5, lp::kFullNameBytes, 5},
        {"one name", 1, 1, 1},
    };
    for (const auto& l : listings) {
        SCOPED_TRACE(l.what);
        std::vector<SftpEntry> entries;
        for (std::size_t i = 0; i < l.count; ++i) {
            std::string name(l.name_bytes, 'n');
            name.replace(0, std::min(name.size(), std::to_string(i).size()), std::to_string(i));
            entries.push_back(entry(name, "/f/", i, i % 3 == 0));
            if (i % 2) entries.back().permissions = i % 4 == 1 ? "-rw-r--r--" : "drwx------";
            if (i % 5) entries.back().modified = static_cast<std::uint32_t>(i);
        }
        const auto pieces = written(entries);
        EXPECT_EQ(pieces.size(), l.pieces);
        const auto read = read_all(pieces, "/f/");
        ASSERT_TRUE(read) << read.error().to_string();
        EXPECT_EQ(*read, entries);
    }
}

// Every way a piece's head and columns can disagree is refused, and the
// entries read before stay as they were.
TEST(ListingPieces, APieceThatDoesNotHoldTogetherIsRefused) {
    const auto pieces = written({entry("a", "/", 1), entry("bb", "/", 2)});
    ASSERT_EQ(pieces.size(), 1u);
    const auto& good = pieces[0];
    std::vector<SftpEntry> out{entry("kept", "/", 0)};
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        const std::vector<std::uint8_t> cut_short(good.begin(),
                                                  good.begin() + static_cast<std::ptrdiff_t>(cut));
        const auto read = files::read_piece(cut_short, "/", out);
        ASSERT_FALSE(read) << cut;
        EXPECT_EQ(read.error().to_string(), "malformed listing piece: cut short") << cut;
    }
    // The second name's end before the first's.
    auto swapped = good;
    const std::size_t ends = lp::kHeadBytes + 2 * (8 + 4);
    swapped[ends] = 3;
    swapped[ends + 4] = 1;
    EXPECT_EQ(files::read_piece(swapped, "/", out).error().to_string(),
              "malformed listing piece: names out of bounds");
    EXPECT_EQ(out, std::vector<SftpEntry>{entry("kept", "/", 0)});
}

}  // namespace
