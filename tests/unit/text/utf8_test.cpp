/*
 * Checks the UTF-8 helpers against tables. to_valid_utf8 must keep well-formed text and replace
 * each maximal ill-formed subpart with one replacement character. is_valid_utf8 must agree with
 * whether repair changed anything. decode_utf8 must give the length and code point of one sequence
 * at an offset, or 0 and 0 when it refuses it.
 */
#include "platform/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin::platform {
namespace {

// The replacement character's bytes, joined to the neighbouring literals by string concatenation.
#define FFFD "\xEF\xBF\xBD"

TEST(Utf8, ReplacesEachMaximalSubpartOfAnIllFormedSequence) {
    struct Case {
        std::string in, repaired;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
         "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
        // Truncated sequences are one subpart each, whatever follows them.
        {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
         "a" FFFD FFFD FFFD "b" FFFD "c" FFFD FFFD "d"},
        {"\xF0\x9F\x98", FFFD},
        // Overlong forms, surrogates and code points past U+10FFFF: each byte is a subpart.
        {"\xC0\x80", FFFD FFFD},
        {"\xE0\x80\x80", FFFD FFFD FFFD},
        {"\xED\xA0\x80", FFFD FFFD FFFD},
        {"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
        {"\xF5\x80", FFFD FFFD},
        {"\xFF", FFFD},
    };
    for (const auto& c : cases) {
        // On failure, gtest prints the input of the case that failed.
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(to_valid_utf8(c.in), c.repaired);
        // Validity is not listed per case: a string counts as valid exactly when repair returns it
        // unchanged.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.repaired);
    }
}

TEST(Utf8, DecodesOneSequenceOrRefusesIt) {
    struct Case {
        std::string text;
        size_t length;
        char32_t cp;
    };
    const Case cases[] = {
        {"A", 1, U'A'},
        {"\x7F", 1, 0x7F},
        {"\xC2\x80", 2, 0x80},
        {"\xE2\x82\xAC!", 3, 0x20AC},
        {"\xEF\xBF\xBD", 3, 0xFFFD},
        {"\xF0\x9F\x98\x80", 4, 0x1F600},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"\xC1\xBF", 0, 0},
        {"\xED\xBF\xBF", 0, 0},
        {"\xE2\x82", 0, 0},
        {"\x80", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        // cp starts at 0, so refused cases check that decoding leaves it at 0 or sets it to 0.
        char32_t cp = 0;
        EXPECT_EQ(decode_utf8(c.text, 0, cp), c.length);
        EXPECT_EQ(cp, c.cp);
    }
}

#undef FFFD

}  // namespace
}  // namespace tavrin::platform
