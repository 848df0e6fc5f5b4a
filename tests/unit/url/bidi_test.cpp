// The bidi rule of domain to ASCII, and the Bidi_Class table it reads.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "internal.hpp"
#include "vornak/base/text.hpp"
#include "vornak/url/url.hpp"

namespace url = vornak::url;
using url::detail::BidiClass;
using std::optional;
using std::string;

namespace {

string utf8(std::u32string_view s) {
    string out;
    for (char32_t c : s) vornak::text::append_utf8(out, c);
    return out;
}

optional<string> to_ascii(std::u32string_view domain) {
    auto r = url::domain_to_ascii(utf8(domain));
    return r.ok() ? optional<string>(*r) : std::nullopt;
}

BidiClass class_named(const string& name) {
    static constexpr const char* kNames[] = {"L",  "R",  "AL",  "EN",  "ES",  "ET",  "AN",  "CS",
                                             "NSM", "BN", "B",   "S",   "WS",  "ON",  "LRE", "LRO",
                                             "RLE", "RLO", "PDF", "LRI", "RLI", "FSI", "PDI"};
    for (size_t i = 0; i < std::size(kNames); ++i) {
        if (name == kNames[i]) return static_cast<BidiClass>(i);
    }
    ADD_FAILURE() << "unknown class " << name;
    return BidiClass::L;
}

}  // namespace

// The table is generated from DerivedBidiClass.txt; UnicodeData.txt (field 4) is the other
// listing of the same property, so a generator that mishandles ranges or defaults shows here.
TEST(BidiClass, AgreesWithUnicodeDataOnEveryAssignedCodePoint) {
    std::ifstream in("/usr/share/unicode/UnicodeData.txt");
    ASSERT_TRUE(in) << "UnicodeData.txt (Debian package unicode-data) is missing";
    string line;
    size_t checked = 0;
    char32_t range_first = 0;
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        string code, name, category, combining, bidi;
        std::getline(fields, code, ';');
        std::getline(fields, name, ';');
        std::getline(fields, category, ';');
        std::getline(fields, combining, ';');
        std::getline(fields, bidi, ';');
        const auto cp = static_cast<char32_t>(std::stoul(code, nullptr, 16));
        // Large blocks are listed as their first and last code points.
        if (name.ends_with(", First>")) {
            range_first = cp;
            continue;
        }
        const char32_t first = name.ends_with(", Last>") ? range_first : cp;
        for (char32_t c = first; c <= cp; ++c, ++checked) {
            ASSERT_EQ(url::detail::bidi_class(c), class_named(bidi)) << std::hex << "U+" << static_cast<uint32_t>(c);
        }
    }
    EXPECT_GT(checked, 280000u);
}

TEST(BidiClass, UnassignedCodePointsTakeTheirBlockDefaults) {
    const struct {
        char32_t cp;
        BidiClass cls;
    } cases[] = {
        {0x0378, BidiClass::L},     // Greek block, unassigned
        {0x05EB, BidiClass::R},     // Hebrew block
        {0x07B2, BidiClass::AL},    // Thaana block
        {0x07FC, BidiClass::R},     // NKo block
        {0x20CF, BidiClass::ET},    // currency symbols
        {0xFDD0, BidiClass::BN},    // noncharacter
        {0xE0080, BidiClass::BN},   // default ignorable
        {0x10D3A, BidiClass::AL},   // Hanifi Rohingya block
        {0x1EC70, BidiClass::AL},   // Indic Siyaq numbers block
        {0x10FFFF, BidiClass::BN},  // last code point, a noncharacter
    };
    for (const auto& c : cases) EXPECT_EQ(url::detail::bidi_class(c.cp), c.cls) << std::hex << static_cast<uint32_t>(c.cp);
}

TEST(DomainToAscii, BidiRuleOverTheWholeDomain) {
    const struct {
        std::u32string in;
        optional<string> out;
    } cases[] = {
        // No code point of class R, AL or AN anywhere: not a Bidi domain name, nothing to check.
        {U"a\u06F5b.com", "xn--ab-zbe.com"},            // an Arabic-block digit is EN, not right-to-left
        {U"\u0661", std::nullopt},                        // ... an Arabic-Indic digit is AN, and 1 wants a letter first
        {U"1a.\u00E9", "1a.xn--9ca"},
        {U"-\u09C7a.com", "xn---a-v2f.com"},              // a mark after a hyphen, not at the label's start
        // Right-to-left labels.
        {U"\u05D0\u05D1", "xn--4dbc"},
        {U"\u0627\u0661", "xn--mgb0j"},                   // ends in AN
        {U"\u05D01", "xn--1-zhc"},                        // ends in EN
        {U"\u05D0\u05B0", "xn--7cb7d"},                   // a mark after the last letter
        {U"\u05D0-\u05D1", "xn----zhce"},                 // ES inside
        {U"\u05D0--\u0661", "xn-----uld69c"},             // hyphens at the third and fourth place
        {U"\u0627-\u0301\u0628", "xn----xbb03vga"},        // a mark after a hyphen inside the label
        {U"\u05D0a", std::nullopt},                       // 2: no L in a right-to-left label
        {U"\u05D0-", std::nullopt},                       // 3: ends in ES
        {U"\u0627{\u0301", std::nullopt},                 // 3: ends in ON, marks after it aside
        {U"\u05D01\u0661", std::nullopt},                 // 4: EN and AN together
        // Left-to-right labels of a Bidi domain name.
        {U"a.\u05D0", "a.xn--4db"},
        {U"a1.\u05D0", "a1.xn--4db"},
        {U"a-b.\u05D0", "a-b.xn--4db"},
        {U"\u00E9\u0301.\u05D0", "xn--9ca68h.xn--4db"},   // L and a mark
        {U"1.\u05D0", std::nullopt},                      // 1: begins with EN
        {U"\u0661\u0662.eg", std::nullopt},               // 1: begins with AN
        {U"-a.\u05D0", std::nullopt},                     // 1: begins with ES
        {U"a\u0627", std::nullopt},                       // 5: AL in a left-to-right label
        {U"a\u0661", std::nullopt},                       // 5: AN in a left-to-right label
        {U"a-.\u05D0", std::nullopt},                     // 6: ends in ES
        {U"a*.\u05D0", std::nullopt},                     // 6: ends in ON
        {U"a.b\u0661", std::nullopt},                     // the AN of one label puts the rule on every label
        // The rule sees the labels as mapped: soft hyphens vanish, full-width digits become EN.
        {U"\u0628.\u00AD+", std::nullopt},
        {U"\u05D0\uFF11", "xn--1-zhc"},
        // A-labels are checked in their decoded form.
        {U"xn--4db.1a", std::nullopt},
        {U"xn--a-0hc", std::nullopt},                      // "a\u05D0"
        {U"xn--ngb.a", "xn--ngb.a"},
        // Empty labels (a final dot, two dots) are not checked.
        {U"\u05D0.", "xn--4db."},
        {U"\u05D0..a", "xn--4db..a"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_ascii(c.in), c.out) << utf8(c.in);
}
