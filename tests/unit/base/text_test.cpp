/*
 * Checks the text helpers against fixed inputs: trimming that removes Unicode white space but
 * keeps other invisible characters, case folding that changes ASCII letters only, lossy UTF-8
 * repair that writes one replacement per maximal ill-formed subpart, and UTF-16 conversion, whose
 * strict form refuses an unpaired surrogate while the lossy form replaces it.
 */
#include <gtest/gtest.h>

#include "vornak/base/text.hpp"

using namespace vornak::text;

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
    struct Case { std::string in, out; } cases[] = {
        {"  abc\t\n", "abc"},
        {"\xC2\xA0x\xE3\x80\x80", "x"},          // NBSP and ideographic space
        {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},   // zero-width space is not white space
        {"", ""},
        {" \x0B\x0C ", ""},
        {"a b", "a b"},
    };
    // Each input is streamed into the failure message, so a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Text, AsciiCaseFoldingLeavesOtherLettersAlone) {
    EXPECT_EQ(ascii_lower("VORNAK Plotmere \xC3\x89"), "vornak plotmere \xC3\x89");
    EXPECT_TRUE(ascii_iequals("--UNINSTALL", "--uninstall"));
    // Folding touches ASCII letters only, so a multi-byte letter never compares equal to an ASCII
    // one.
    EXPECT_FALSE(ascii_iequals("\xC4\xB0", "i"));
}

TEST(Text, LossyUtf8ReplacesMaximalSubparts) {
    struct Case { std::string in, out; } cases[] = {
        {"ok", "ok"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                       // truncated three-byte sequence: one U+FFFD
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate: three
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
}

TEST(Text, Utf16RoundTripAndUnpairedSurrogates) {
    const std::u16string units = u"a\U0001F600b";
    EXPECT_EQ(utf16_to_utf8(units), std::optional<std::string>("a\xF0\x9F\x98\x80" "b"));
    EXPECT_EQ(utf8_to_utf16("a\xF0\x9F\x98\x80" "b"), units);
    const std::u16string broken{u'x', char16_t(0xD800), u'y'};
    EXPECT_FALSE(utf16_to_utf8(broken).has_value());
    EXPECT_EQ(utf16_to_utf8_lossy(broken), "x\xEF\xBF\xBDy");
    // The text is sixteen UTF-16 units, plus the terminating nul, at two bytes each: 17 × 2 = 34.
    EXPECT_EQ(utf16le_bytes_with_nul(u"GpuPreference=2;").size(), 34u);
}
