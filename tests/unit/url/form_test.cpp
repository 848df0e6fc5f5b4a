/*
 * Tests the form-urlencoded parser and serializer, the query pairs of parsed URLs, and plain
 * percent decoding.
 */
#include <gtest/gtest.h>

#include "vornak/url/url.hpp"

namespace url = vornak::url;
using Pairs = url::QueryPairs;

// Pairs are split on '&' only, skipping empty pieces, and then on the first '='. A '+' becomes a
// space before escapes are decoded, so %2B stays '+'. Malformed escapes are kept as typed, and the
// decoded bytes are read as UTF-8, with each bad sequence, even a truncated one, replaced by
// U+FFFD.
TEST(FormParse, PairsInOrder) {
    struct Case {
        std::string in;
        Pairs out;
    } cases[] = {
        {"", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"b=2&a=1&b=3", {{"b", "2"}, {"a", "1"}, {"b", "3"}}},
        {"a+b=c+d", {{"a b", "c d"}}},
        {"a=%2B&%2b=b", {{"a", "+"}, {"+", "b"}}},
        {"a=%20%41", {{"a", " A"}}},
        {"&&a=1&&&b=2&", {{"a", "1"}, {"b", "2"}}},
        {"&", {}},
        {"a", {{"a", ""}}},
        {"a&b=", {{"a", ""}, {"b", ""}}},
        {"=b", {{"", "b"}}},
        {"=", {{"", ""}}},
        {"a==b=c", {{"a", "=b=c"}}},
        {"a=1;b=2", {{"a", "1;b=2"}}},
        {"a=%zz%4%", {{"a", "%zz%4%"}}},
        {"a=%ff", {{"a", "\xEF\xBF\xBD"}}},
        {"a=%E2%82", {{"a", "\xEF\xBF\xBD"}}},                      // truncated sequence: one U+FFFD
        {"a=%C3%A9&%E2%82%AC=x", {{"a", "\xC3\xA9"}, {"\xE2\x82\xAC", "x"}}},
        {"a=\xFF" "b", {{"a", "\xEF\xBF\xBD" "b"}}},
        {"a=%00", {{"a", std::string(1, '\0')}}},
        {"%EF%BB%BF=bom", {{"\xEF\xBB\xBF", "bom"}}},               // a BOM is kept, not stripped
    };
    for (const auto& c : cases) EXPECT_EQ(url::parse_form_urlencoded(c.in), c.out) << c.in;
}

// Only the query is read. A missing or empty query gives no pairs, the fragment is ignored, and
// non-special schemes such as tg and mailto work too.
TEST(FormParse, QueryPairsOfAUrl) {
    struct Case {
        std::string url;
        Pairs out;
    } cases[] = {
        {"http://h/", {}},
        {"http://h/?", {}},
        {"http://h/?#a=b", {}},
        {"http://h/?a=b c+d%2B#x=y", {{"a", "b c d+"}}},
        {"https://setup-action.invalid/action?cmd=run&dir=D%3A%5CApps&dsk=0&sm=", {{"cmd", "run"}, {"dir", "D:\\Apps"}, {"dsk", "0"}, {"sm", ""}}},
        {"tg://resolve?domain=abc_12&start=xyz", {{"domain", "abc_12"}, {"start", "xyz"}}},
        {"mailto:x?subject=hi%20there&body", {{"subject", "hi there"}, {"body", ""}}},
    };
    for (const auto& c : cases) {
        auto u = url::parse(c.url);
        ASSERT_TRUE(u.ok()) << c.url;
        EXPECT_EQ(u->query_pairs(), c.out) << c.url;
    }
}

// Letters, digits and the marks * - . _ stay as they are, and a space becomes '+'. Every other
// byte, including each byte of a UTF-8 sequence separately, becomes % followed by upper-case hex.
TEST(FormSerialize, EncodesAllButAlphanumericsAndFourMarks) {
    struct Case {
        Pairs in;
        std::string out;
    } cases[] = {
        {{}, ""},
        {{{"", ""}}, "="},
        {{{"a", "b"}, {"c", "d"}}, "a=b&c=d"},
        {{{"a b", " "}}, "a+b=+"},
        {{{"&", "="}}, "%26=%3D"},
        {{{"+", "%"}}, "%2B=%25"},
        {{{"#", "?"}}, "%23=%3F"},
        {{{":", "\\"}}, "%3A=%5C"},
        {{{"/", "@"}}, "%2F=%40"},
        {{{"*-._", "~!'()"}}, "*-._=%7E%21%27%28%29"},
        {{{"AZaz09", "\t\n"}}, "AZaz09=%09%0A"},
        {{{"\xC3\xA9", "\xE2\x82\xAC"}}, "%C3%A9=%E2%82%AC"},
        {{{"k", "D:\\Vornak Plotmere"}}, "k=D%3A%5CVornak+Plotmere"},
    };
    for (const auto& c : cases) EXPECT_EQ(url::serialize_form_urlencoded(c.in), c.out);
}

// The round trip holds for empty keys and for '+', '=', '&' and '%' inside pairs, because the
// serializer escapes each of them.
TEST(FormSerialize, ParsingTheOutputGivesThePairsBack) {
    const Pairs pairs = {{"a b", "c+d"}, {"", "="}, {"&&", ""}, {"\xC3\xA9\xF0\x9F\x98\x80", "%41"}, {"x", "y"}};
    EXPECT_EQ(url::parse_form_urlencoded(url::serialize_form_urlencoded(pairs)), pairs);
}

// Unlike form parsing, '+' stays '+' and the output is not repaired as UTF-8, so %ff gives the raw
// byte. Decoding is a single pass, so %2541 yields %41.
TEST(PercentDecode, DecodesOnlyWellFormedEscapes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"%41%42", "AB"},
        {"%4a%4A", "JJ"},
        {"%", "%"},
        {"%4", "%4"},
        {"a%", "a%"},
        {"%zz", "%zz"},
        {"%%41", "%A"},
        {"%2541", "%41"},
        {"a+b", "a+b"},
        {"%ff%00", std::string("\xFF\0", 2)},
    };
    for (const auto& c : cases) EXPECT_EQ(url::percent_decode(c.in), c.out) << c.in;
}
