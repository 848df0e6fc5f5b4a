// Randomised round trips: whatever parses, parses again from its own serialisation to the same
// URL, and its components put back together give that serialisation. Fixed seed, bounded count.
#include <gtest/gtest.h>

#include <random>

#include "vornak/url/url.hpp"

namespace url = vornak::url;

namespace {

const char* const kPieces[] = {
    "http", "https", "file", "foo", "ws", "tg", "data", "mailto", "javascript", ":", "//", "/", "\\", "@",
    "[", "]", "::", ".", "..", "%2e", "%2E", "?", "#", "&", "=", "+", "%", "%41", "%zz", "%ff", "0x", "1",
    "255", "256", "4294967296", "0", "09", "a", "B", "xn--", "xn--ls8h", "xn--zca", "C:", "C|", "localhost",
    " ", "\t", "\n", "\x01", "\x7f", "\xC3\xA9", "\xC3\x9F", "\xF0\x9F\x92\xA9", "\xE3\x80\x82", "\xEF\xBD\x85",
    "\xE2\x80\x8D", "-", "_", "'", "\"", "<", "^", "|", "{", "\xFF", "1.2.3.4", "[::1]", "[1::2:3]", ":80", ":65536",
};
const char* const kBases[] = {
    nullptr, "http://u:p@h:81/a/b?q#f", "file:///C:/a/b", "foo://h/a/b", "foo:/a", "about:blank",
    "tg://resolve?domain=x", "https://xn--bcher-kva.de/a/",
};

std::string rebuild(const url::Url& u) {
    std::string s(u.scheme());
    s += ':';
    if (u.host_str()) {
        s += "//";
        const auto password = u.password();
        if (!u.username().empty() || password) {
            s += u.username();
            if (password) s += ":" + std::string(*password);
            s += '@';
        }
        s += *u.host_str();
        if (u.port()) s += ":" + std::to_string(*u.port());
    } else if (!u.cannot_be_a_base() && u.path().size() >= 2 && u.path().substr(0, 2) == "//") {
        s += "/.";
    }
    s += u.path();
    if (u.query()) s += "?" + std::string(*u.query());
    if (u.fragment()) s += "#" + std::string(*u.fragment());
    return s;
}

}  // namespace

TEST(UrlIdempotence, SerialisationParsesBackToItself) {
    std::mt19937 rng(20240611);
    std::vector<url::Url> bases;
    for (const char* b : kBases) {
        if (b) bases.push_back(*url::parse(b));
    }
    constexpr int kRounds = 40000;
    int parsed = 0;
    for (int i = 0; i < kRounds; ++i) {
        std::string input;
        if (rng() % 2) input = std::string(kPieces[rng() % 9]) + ":";
        const int count = 1 + static_cast<int>(rng() % 12);
        for (int k = 0; k < count; ++k) input += kPieces[rng() % std::size(kPieces)];
        const size_t which = rng() % (bases.size() + 1);
        auto r = which == bases.size() ? url::parse(input) : url::parse(input, bases[which]);
        if (!r.ok()) continue;
        ++parsed;
        const url::Url& u = *r;
        ASSERT_EQ(rebuild(u), u.as_str()) << "components of " << input;
        auto again = url::parse(u.as_str());
        ASSERT_TRUE(again.ok()) << input << " -> " << u.as_str() << ": " << again.error();
        ASSERT_EQ(again->as_str(), u.as_str()) << input;
        ASSERT_EQ(again->host_str(), u.host_str()) << input;
        ASSERT_EQ(again->path(), u.path()) << input;
        ASSERT_EQ(again->query(), u.query()) << input;
        // An absolute URL means the same against any base.
        auto against = url::parse(u.as_str(), bases[i % bases.size()]);
        ASSERT_TRUE(against.ok()) << u.as_str();
        ASSERT_EQ(against->as_str(), u.as_str());
    }
    // The generator must reach the parser's success paths often enough for this to mean much.
    EXPECT_GT(parsed, kRounds / 4);
}
