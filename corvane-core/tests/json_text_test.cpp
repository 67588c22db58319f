// JSON text that carries any bytes: names that are not UTF-8 travel as lone
// surrogates and come back as the same bytes; everything else is written
// as the library writes it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json_reader.h"
#include "json/json_text.h"

using namespace corvane;

namespace {

// A string as the reader with byte escapes reads it back.
json::Read<std::string> read_back(const std::string& text) {
    return json::read_document(text, json::Options{.byte_escapes = true},
                               [](json::Reader& r) { return r.string(); });
}

TEST(JsonText, BytesThatAreNotUtf8TravelAsLoneSurrogates) {
    const struct {
        std::string bytes;
        std::string text;
    } rows[] = {
        {"x\xff.txt", R"("x\udcff.txt")"},
        // U+FFFD itself is three bytes of UTF-8 and stays what it is.
        {"x\xef\xbf\xbd.txt", "\"x\xef\xbf\xbd.txt\""},
        {"caf\xe9", R"("caf\udce9")"},
        // Each byte of an ill-formed sequence on its own: a cut sequence, an
        // overlong form, an encoded surrogate, a code point past U+10FFFF.
        {"\xe2\x82", R"("\udce2\udc82")"},
        {"\xc0\xaf", R"("\udcc0\udcaf")"},
        {"\xed\xb3\xbf", R"("\udced\udcb3\udcbf")"},
        {"\xf4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},
        {"\xe2\x82\xac\x80", "\"\xe2\x82\xac\\udc80\""},
        {std::string("q\"\\/\b\f\n\r\t\x01\x1f\x7f", 12), R"("q\"\\/\b\f\n\r\t\u0001\u001f)"
                                                          "\x7f\""},
        {"", R"("")"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(json::quote(row.bytes), row.text);
        EXPECT_EQ(read_back(row.text), row.bytes);
    }
}

TEST(JsonText, OnlyTheSurrogatesThatStandForBytesAreRead) {
    for (const std::string text :
         {R"("\udc7f")", R"("\udd00")", R"("\ud800")", R"("\ud800x")", R"("\ud800\u0041")"}) {
        SCOPED_TRACE(text);
        auto read = read_back(text);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, "invalid unicode code point");
    }
    // A pair is one character, as always.
    EXPECT_EQ(read_back(R"("\ud83d\ude00\udc80")"), "\xf0\x9f\x98\x80\x80");
    // Without the option such a surrogate is refused as before.
    const auto strict = json::read_document(R"("\udcff")", json::Options{},
                                            [](json::Reader& r) { return r.string(); });
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error().to_string(), "invalid unicode code point at line 1 column 7");
}

TEST(JsonText, ValuesAreWrittenAsTheLibraryWritesThem) {
    const auto value = nlohmann::ordered_json::parse(
        R"({"z":[1,-2,18446744073709551615,2.5,1e300,-0.0,true,false,null],"a":{},"b":[],)"
        R"("c":"\u00e9\u20ac\ud83d\ude00","\n":"\u0000"})");
    EXPECT_EQ(json::write_compact(value), value.dump());
    const nlohmann::json sorted = value;
    EXPECT_EQ(json::write_compact(sorted), sorted.dump());

    nlohmann::ordered_json names;
    names["name"] = "x\xff";
    names["x\xfe"] = nlohmann::ordered_json::array({"\xef\xbf\xbd"});
    EXPECT_EQ(json::write_compact(names),
              "{\"name\":\"x\\udcff\",\"x\\udcfe\":[\"\xef\xbf\xbd\"]}");
}

}  // namespace
