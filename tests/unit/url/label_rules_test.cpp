// The bidi rule and the joiner rules of domain to ASCII, and the tables of Unicode properties
// they read.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "internal.hpp"
#include "vornak/base/text.hpp"
#include "vornak/url/url.hpp"

namespace url = vornak::url;
using url::detail::BidiClass;
using url::detail::JoiningClass;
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

const string kUnicodeData = VORNAK_UNICODE_DATA_DIR;

// Calls f(code point, fields) for every assigned code point of UnicodeData.txt, the ranges that
// it lists by their first and last code points included; gives the number of calls.
size_t for_each_assigned(const std::function<void(char32_t, const std::vector<string>&)>& f) {
    std::ifstream in(kUnicodeData + "/UnicodeData.txt");
    EXPECT_TRUE(in) << "UnicodeData.txt (Debian package unicode-data) is missing";
    string line;
    size_t calls = 0;
    char32_t range_first = 0;
    while (std::getline(in, line)) {
        std::vector<string> fields;
        std::stringstream split(line);
        for (string field; std::getline(split, field, ';');) fields.push_back(field);
        const auto cp = static_cast<char32_t>(std::stoul(fields.at(0), nullptr, 16));
        if (fields.at(1).ends_with(", First>")) {
            range_first = cp;
            continue;
        }
        const char32_t first = fields[1].ends_with(", Last>") ? range_first : cp;
        for (char32_t c = first; c <= cp; ++c, ++calls) f(c, fields);
    }
    return calls;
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
    size_t wrong = 0;
    const size_t checked = for_each_assigned([&](char32_t c, const std::vector<string>& fields) {
        if (url::detail::bidi_class(c) != class_named(fields.at(4)) && ++wrong <= 5) {
            ADD_FAILURE() << std::hex << "U+" << static_cast<uint32_t>(c) << " is not " << fields[4];
        }
    });
    EXPECT_EQ(wrong, 0u);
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

// DerivedJoiningType.txt and DerivedCombiningClass.txt made the table; ArabicShaping.txt lists
// the joining code points and says how the others are derived (Mn, Me and Cf are transparent,
// the rest non-joining), and UnicodeData.txt has the combining classes.
TEST(JoiningClass, AgreesWithArabicShapingAndUnicodeData) {
    std::map<char32_t, JoiningClass> listed;
    std::ifstream in(kUnicodeData + "/ArabicShaping.txt");
    ASSERT_TRUE(in);
    const std::map<string, JoiningClass> names = {{"U", JoiningClass::U}, {"L", JoiningClass::L}, {"R", JoiningClass::R},
                                                  {"D", JoiningClass::D}, {"C", JoiningClass::C}, {"T", JoiningClass::T}};
    for (string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::stringstream split(line);
        string code, name, type;
        std::getline(split, code, ';');
        std::getline(split, name, ';');
        std::getline(split, type, ';');
        listed[static_cast<char32_t>(std::stoul(code, nullptr, 16))] = names.at(type.substr(type.find_first_not_of(' ')));
    }
    ASSERT_GT(listed.size(), 500u);
    size_t wrong = 0, viramas = 0;
    for_each_assigned([&](char32_t c, const std::vector<string>& fields) {
        const string& category = fields.at(2);
        JoiningClass expected = category == "Mn" || category == "Me" || category == "Cf" ? JoiningClass::T : JoiningClass::U;
        if (const auto it = listed.find(c); it != listed.end()) expected = it->second;
        if (fields.at(3) == "9") {
            expected = JoiningClass::Virama;
            ++viramas;
        }
        if (url::detail::joining_class(c) != expected && ++wrong <= 5) {
            ADD_FAILURE() << std::hex << "U+" << static_cast<uint32_t>(c) << " joins as " << static_cast<int>(url::detail::joining_class(c))
                          << ", not " << static_cast<int>(expected);
        }
    });
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(viramas, 50u);
    EXPECT_EQ(url::detail::joining_class(0x0378), JoiningClass::U);  // unassigned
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

TEST(DomainToAscii, JoinerRules) {
    const struct {
        std::u32string in;
        optional<string> out;
    } cases[] = {
        {U"\u0915\u094D\u200D\u0937", "xn--11b2ezcw70k"},   // ZWJ after a virama
        {U"\u0915\u094D\u200C\u0937", "xn--11b2ezcs70k"},   // ZWNJ after a virama
        {U"a\u200Db", std::nullopt},                        // ZWJ after anything else
        {U"\u0628\u200C\u0628", "xn--ngba799q"},            // ZWNJ between dual-joining letters
        {U"\u0628\u064B\u200C\u064B\u0628", "xn--ngba8ha8704a"},  // ... transparent marks aside
        {U"\u0628\u200C\u07CA", "xn--ngb05fj00c"},          // ... NKo a is dual-joining too
        {U"\u0627\u200C\u0628", std::nullopt},              // alef joins only to the right
        {U"\u0628&1\u200C\u0628", std::nullopt},            // a digit does not join
        {U"\u0628\u200C", std::nullopt},                    // nothing after it
        // Labels that libidn2 maps only in runs between the joiners (an emoji, a symbol outside
        // IDNA2008), which leaves the rules to this parser.
        {U"\U0001F4A9\u094D\u200D", "xn--n3b267iuv54a"},
        {U"a\u094D\u200D$~", "xn--a$~-smh4320a"},
        {U"\U0001F4A9a\u200D", std::nullopt},
        {U"\U0001F4A9\u0628\u200C\u0627", std::nullopt},
        {U"\U0001F4A9\u0628\u200C\u0628", std::nullopt},    // joins, but breaks the bidi rule
        {U"\u0628\u200C\u0628$", std::nullopt},             // ... as it does here
    };
    for (const auto& c : cases) EXPECT_EQ(to_ascii(c.in), c.out) << utf8(c.in);
}
