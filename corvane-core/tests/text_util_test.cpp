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
