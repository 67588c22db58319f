// The JSON forms of the two records that remote and local files share.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/file_read_result.h"
#include "files/sftp_entry.h"
#include "json/json_reader.h"
#include "json/json_text.h"

using namespace corvane;

namespace {

TEST(FileReadResult, CompactDataFirstOneNumberPerByte) {
    using files::FileReadResult;
    EXPECT_EQ(files::to_json_text(FileReadResult{{97, 98, 99}, false}),
              R"({"data":[97,98,99],"truncated":false})");
    EXPECT_EQ(files::to_json_text(FileReadResult{{}, true}), R"({"data":[],"truncated":true})");
    EXPECT_EQ(files::to_json_text(FileReadResult{{0, 9, 10, 99, 100, 255}, true}),
              R"({"data":[0,9,10,99,100,255],"truncated":true})");

    // Every byte value reads back as itself.
    std::vector<std::uint8_t> all(256 * 3);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
    const auto parsed = nlohmann::json::parse(files::to_json_text(FileReadResult{all, false}));
    EXPECT_EQ(parsed["data"].get<std::vector<std::uint8_t>>(), all);
}

TEST(SftpEntry, AllSevenKeysInOrderWithNulls) {
    files::SftpEntry e{"n\xff", "/d/n\xff", true, false, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(json::write_compact(files::to_json(e)),
              R"({"name":"n\udcff","path":"/d/n\udcff","isDir":true,)"
              R"("isSymlink":false,"size":null,"modified":null,"permissions":null})");
    e = {"l", "l", false, true, 0, 4294967295u, "lrwxrwxrwx"};
    EXPECT_EQ(files::to_json(e).dump(),
              R"({"name":"l","path":"l","isDir":false,"isSymlink":true,"size":0,)"
              R"("modified":4294967295,"permissions":"lrwxrwxrwx"})");
}

}  // namespace

// Written straight into an answer, an entry reads exactly as the generic
// writer of the answer gives its value, and reads back as itself: names
// with bytes that are no UTF-8, escapes, no values and the largest ones.
TEST(SftpEntry, TheDirectTextIsTheAnswerWritersText) {
    const files::SftpEntry entries[] = {
        {"plain.txt", "/d/plain.txt", false, false, 12, 1700000000u, "-rw-r--r--"},
        {"n\xff", "/d/n\xff", true, false, std::nullopt, std::nullopt, std::nullopt},
        {"x\xef\xbf\xbd", "x\xef\xbf\xbd", false, true, 0, 0u, "lrwxrwxrwx"},
        {"q\"b\\s/\x01\x1f\x7f\t\n", "/\"\\", false, false, UINT64_MAX, UINT32_MAX, "----------"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xed\xa0\x80 \xc0\xaf", "", true, true, 1, 1u,
         "drwxrwxrwx"},
    };
    for (const auto& e : entries) {
        std::string text;
        files::append_json(text, e);
        EXPECT_EQ(text, json::write_compact(files::to_json(e))) << e.path;
        json::Reader r(std::string_view(text), json::Options{.byte_escapes = true});
        EXPECT_EQ(files::read_sftp_entry(r), e) << e.path;
    }
}
