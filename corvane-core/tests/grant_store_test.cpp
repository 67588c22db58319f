// The folder-grant file: what reads as grants, what counts as an empty
// list, and the exact bytes a removal writes back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/grant_store.h"
#include "test_util.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

const std::string kEmpty = "[]";

std::string one_grant(const std::string& path, const std::string& bookmark) {
    return "[\n  {\n    \"path\": \"" + path + "\",\n    \"bookmark\": \"" + bookmark +
           "\"\n  }\n]";
}

// Each row: the file as found (none: no file), then the bytes written by a
// removal of a path the file does not hold.
TEST(GrantStore, FileFormsAndTheBytesWrittenBack) {
    struct Row {
        const char* what;
        std::optional<std::string> file;
        std::string written;
    };
    const std::vector<Row> rows = {
        {"no file", std::nullopt, kEmpty},
        {"empty list", "[]", kEmpty},
        {"object form", R"([{"path":"/a","bookmark":"b"}])", one_grant("/a", "b")},
        {"keys in the other order, another key ignored",
         R"([{"bookmark":"b","extra":[1,{"x":null}],"path":"/a"}])", one_grant("/a", "b")},
        {"array form", R"([["/a","b"]])", one_grant("/a", "b")},
        {"white space after the list", "[[\"/a\",\"b\"]]\n\t ", one_grant("/a", "b")},
        {"both forms", R"([["/a","b"],{"path":"/c","bookmark":"d"}])",
         "[\n  {\n    \"path\": \"/a\",\n    \"bookmark\": \"b\"\n  },\n  {\n    \"path\": "
         "\"/c\",\n    \"bookmark\": \"d\"\n  }\n]"},
        {"escapes kept", R"([["/q\"uote\\\n\u00e9","\u0001"]])",
         one_grant("/q\\\"uote\\\\\\n\xc3\xa9", "\\u0001")},
        {"not JSON", "[{", kEmpty},
        {"not UTF-8", "[[\"/a\xff\",\"b\"]]", kEmpty},
        {"text after the list", R"([["/a","b"]] x)", kEmpty},
        {"a second value", R"([["/a","b"]][])", kEmpty},
        {"not a list", R"({"path":"/a","bookmark":"b"})", kEmpty},
        {"a key given twice", R"([{"path":"/a","path":"/b","bookmark":"c"}])", kEmpty},
        {"a key missing", R"([{"path":"/a"}])", kEmpty},
        {"not a string", R"([{"path":1,"bookmark":"b"}])", kEmpty},
        {"null bookmark", R"([{"path":"/a","bookmark":null}])", kEmpty},
        {"one string", R"([["/a"]])", kEmpty},
        {"three strings", R"([["/a","b","c"]])", kEmpty},
        {"a bad element after good ones", R"([["/a","b"],["/c","d"],7])", kEmpty},
        {"empty file", "", kEmpty},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        if (row.file) write_file(dir / files::kGrantsFileName, *row.file);
        files::GrantStore store;
        store.remove(dir.path(), "/absent");
        EXPECT_EQ(read_file(dir / files::kGrantsFileName), row.written);
    }
}

TEST(GrantStore, RemovalTakesEveryExactMatchAndKeepsTheOrder) {
    TempDir dir;
    write_file(dir / files::kGrantsFileName,
               R"([["/a","1"],["/A","2"],["/a","3"],["/b","4"],["/a/","5"]])");
    files::GrantStore store;
    store.remove(dir.path(), "/a");
    const std::vector<files::Grant> left = {{"/A", "2"}, {"/b", "4"}, {"/a/", "5"}};
    EXPECT_EQ(store.list(dir.path()), left);
    EXPECT_EQ(read_file(dir / files::kGrantsFileName), files::grants_file_text(left));
}

// Loaded once: later changes to the file are not seen, and the next
// removal writes the list as loaded.
TEST(GrantStore, TheFileIsReadOnce) {
    TempDir dir;
    write_file(dir / files::kGrantsFileName, R"([["/a","b"]])");
    files::GrantStore store;
    EXPECT_EQ(store.list(dir.path()), (std::vector<files::Grant>{{"/a", "b"}}));
    write_file(dir / files::kGrantsFileName, R"([["/other","x"]])");
    EXPECT_EQ(store.list(dir.path()), (std::vector<files::Grant>{{"/a", "b"}}));
    store.remove(dir.path(), "/none");
    EXPECT_EQ(read_file(dir / files::kGrantsFileName), one_grant("/a", "b"));
}

// A write that fails is dropped; the list in memory has changed anyway.
TEST(GrantStore, AFailedWriteIsDropped) {
    TempDir dir;
    write_file(dir / "file", "");
    const auto blocked = dir / "file" / "data";  // a file where a folder should be
    files::GrantStore store;
    store.remove(blocked, "/a");
    EXPECT_TRUE(store.list(blocked).empty());
}

}  // namespace
