#include <gtest/gtest.h>

#include <string>

#include "util/text_util.h"

using corvane::text::utf8_lossy;

TEST(Utf8Lossy, EachIllFormedSequenceBecomesOneReplacement) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain ascii\n", "plain ascii\n"},
        {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x91",
         "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x91"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\x80\x80", r + r},                  // lone continuation bytes
        {"\xE2\x82", r},                      // cut short at the end
        {"\xE2\x82z", r + "z"},               // cut short before a letter
        {"\xF0\x9F\x94", r},                  // three of four
        {"\xC0\xAF", r + r},                  // overlong
        {"\xE0\x80\xAF", r + r + r},          // overlong
        {"\xED\xA0\x80", r + r + r},          // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xF5", r},
        {"ok\xE2\x82\xAC\xE2", "ok\xE2\x82\xAC" + r},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(Names, ControlCharactersSpacesAndCommasAreUnsafe) {
    using corvane::text::unsafe_in_name;
    for (std::string ok :
         {"", "example.org", "127.0.0.1", "::1", "user-name_1", "h\xC3\xA9te", "[x]:22", "a;b"})
        EXPECT_FALSE(unsafe_in_name(ok)) << ok;
    for (std::string bad :
         {std::string("a\0b", 3), std::string("a\nb"), std::string("a b"), std::string("a,b"),
          std::string("\t"), std::string("a\x7f"), std::string("\x1f"), std::string("a\r")})
        EXPECT_TRUE(unsafe_in_name(bad)) << bad;
}

TEST(JsonQuote, EscapesAsAJsonStringLiteral) {
    using corvane::text::json_quote;
    EXPECT_EQ(json_quote(""), R"("")");
    EXPECT_EQ(json_quote("a b,c"), R"("a b,c")");
    EXPECT_EQ(json_quote(std::string("1\0\n\r\t\b\f\x1f\"\\", 10)),
              R"("1\u0000\n\r\t\b\f\u001f\"\\")");
    EXPECT_EQ(json_quote("\xC3\xA9\x7f"), "\"\xC3\xA9\x7f\"");
    EXPECT_EQ(json_quote("a\xFF"), "\"a\xEF\xBF\xBD\"");
}

// The JSON reader's error texts show a found string this way.
TEST(DebugQuote, EscapesAsTheReadersErrorTextsShowAString) {
    using corvane::text::debug_quote;
    EXPECT_EQ(debug_quote(""), R"("")");
    EXPECT_EQ(debug_quote(std::string("1\0\n\r\t\b\f\x1f\"\\", 10)),
              R"("1\0\n\r\t\u{8}\u{c}\u{1f}\"\\")");
    EXPECT_EQ(debug_quote("\xC3\xA9\x7f\xFF"), "\"\xC3\xA9\\u{7f}\xFF\"");
}

TEST(CutChars, NeverSplitsACharacter) {
    using corvane::text::cut_chars;
    EXPECT_EQ(cut_chars("abc", 2), "ab");
    EXPECT_EQ(cut_chars("abc", 5), "abc");
    EXPECT_EQ(cut_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
    EXPECT_EQ(cut_chars("\xF0\x9F\x94\x91x", 1), "\xF0\x9F\x94\x91");
    EXPECT_EQ(cut_chars("a\xFF\xFF", 2), "a\xFF");
}
