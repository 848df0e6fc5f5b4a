#include <gtest/gtest.h>
#include <sys/mman.h>

#include <limits>

#include "vornak/url/url.hpp"

namespace url = vornak::url;
using std::nullopt;
using std::optional;
using std::string;
using std::string_view;

namespace {

url::Url must_parse(string_view input) {
    auto r = url::parse(input);
    EXPECT_TRUE(r.ok()) << input << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? *r : url::Url{};
}

}  // namespace

TEST(UrlErrors, EachFailureGivesItsText) {
    struct Case {
        string input;
        string_view error;
    } cases[] = {
        {"", url::kRelativeWithoutBase},
        {"example.com/path", url::kRelativeWithoutBase},
        {"//example.com/", url::kRelativeWithoutBase},
        {"1http://x/", url::kRelativeWithoutBase},
        {"http://", url::kEmptyHost},
        {"http://?x", url::kEmptyHost},
        {"https://user@/x", url::kEmptyHost},
        {"http://user:pass@", url::kEmptyHost},
        {"http://:80/", url::kEmptyHost},
        {"foo://user@/x", url::kEmptyHost},
        {"foo://:1/", url::kEmptyHost},
        {"http://example.com:65536/", url::kInvalidPort},
        {"http://example.com:99999999999999999999/", url::kInvalidPort},
        {"http://example.com:8a/", url::kInvalidPort},
        {"http://example.com:-1/", url::kInvalidPort},
        {"foo://h:1x/", url::kInvalidPort},
        {"http://1.2.3.4.5/", url::kInvalidIpv4},
        {"http://4294967296/", url::kInvalidIpv4},
        {"http://0x100000000/", url::kInvalidIpv4},
        {"http://1.256.1.1/", url::kInvalidIpv4},
        {"http://1.2.3.09/", url::kInvalidIpv4},
        {"http://x.09/", url::kInvalidIpv4},
        {"http://1..2/", url::kInvalidIpv4},
        {"http://[1::2::3]/", url::kInvalidIpv6},
        {"http://[::1/", url::kInvalidIpv6},
        {"http://[::1]x/", url::kInvalidIpv6},
        {"http://[::1.2.3]/", url::kInvalidIpv6},
        {"http://[12345::]/", url::kInvalidIpv6},
        {"foo://[::1/", url::kInvalidIpv6},
        {"http://a b/", url::kInvalidDomainCharacter},
        {"http://a<b/", url::kInvalidDomainCharacter},
        {"http://a%25b/", url::kInvalidDomainCharacter},
        {"http://a%00b/", url::kInvalidDomainCharacter},
        {"http://a^b/", url::kInvalidDomainCharacter},
        {"http://\xC3\xA9.a|b/", url::kInvalidDomainCharacter},
        {"foo://a<b/", url::kInvalidDomainCharacter},
        {"file://user@host/x", url::kInvalidDomainCharacter},
        {"file://host:80/x", url::kInvalidDomainCharacter},
        {"http://xn--a/", url::kIdnaError},
        {"http://xn--/", url::kIdnaError},
        {"http://a\xE2\x80\x8C" "b/", url::kIdnaError},      // zero-width non-joiner outside its context
        {"http://\xCD\xB8.com/", url::kIdnaError},            // unassigned U+0378
        {"http://%ff.com/", url::kIdnaError},                  // not UTF-8 once decoded
        {"http://\xC2\xAD/", url::kIdnaError},                 // soft hyphen alone maps to nothing
        {"http://\xD7\x90" "a/", url::kIdnaError},             // Hebrew then Latin breaks the bidi rule
    };
    for (const auto& c : cases) {
        auto r = url::parse(c.input);
        ASSERT_FALSE(r.ok()) << c.input << " gave " << r->as_str();
        EXPECT_EQ(r.error(), c.error) << c.input;
    }
}

TEST(UrlErrors, RelativeReferencesNeedAUsableBase) {
    const auto opaque = must_parse("mailto:someone@example.com");
    const auto about = must_parse("about:blank");
    struct Case {
        string input;
        const url::Url* base;
        string_view error;
    } cases[] = {
        {"x", &opaque, url::kRelativeWithCannotBeABaseBase},
        {"?q", &about, url::kRelativeWithCannotBeABaseBase},
        {"/x", &about, url::kRelativeWithCannotBeABaseBase},
        {"", &about, url::kRelativeWithCannotBeABaseBase},
    };
    for (const auto& c : cases) {
        auto r = url::parse(c.input, *c.base);
        ASSERT_FALSE(r.ok()) << c.input;
        EXPECT_EQ(r.error(), c.error) << c.input;
    }
    // A fragment alone is fine against an opaque base.
    auto frag = url::parse("#top", about);
    ASSERT_TRUE(frag.ok());
    EXPECT_EQ(frag->as_str(), "about:blank#top");
}

TEST(UrlErrors, TextsAreTheProductsOwn) {
    EXPECT_EQ(url::kSetHostOnCannotBeABase, "a cannot-be-a-base URL doesn\xE2\x80\x99t have a host to set");
    EXPECT_EQ(url::kOverflow, "URLs more than 4 GB are not supported");
}

TEST(UrlErrors, InputsOver4GiBAreRefusedBeforeTheyAreRead) {
    const size_t size = size_t{std::numeric_limits<uint32_t>::max()} + 1;
    void* mem = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mem == MAP_FAILED) GTEST_SKIP() << "no address space for a 4 GiB mapping";
    auto r = url::parse(string_view(static_cast<const char*>(mem), size));
    munmap(mem, size);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), url::kOverflow);
}

TEST(UrlAccessors, HostAbsentEmptyOrPresent) {
    struct Case {
        string input;
        optional<string> host;
    } cases[] = {
        {"foo:/x", nullopt},
        {"mailto:a@b", nullopt},
        {"foo:/.//x", nullopt},
        {"file:///x", ""},
        {"file://localhost/x", ""},
        {"foo://", ""},
        {"foo:///x", ""},
        {"foo://h", "h"},
        {"HTTP://EXAMPLE.COM", "example.com"},
        {"http://0x7f.1/", "127.0.0.1"},
        {"http://[::ffff:1.2.3.4]:8/", "[::ffff:102:304]"},
        {"http://B\xC3\xBC" "cher.de/", "xn--bcher-kva.de"},
        {"foo://B\xC3\xBC" "cher.de/", "B%C3%BC" "cher.de"},
    };
    for (const auto& c : cases) {
        const auto u = must_parse(c.input);
        const auto host = u.host_str();
        EXPECT_EQ(host ? optional<string>(string(*host)) : nullopt, c.host) << c.input;
    }
}

TEST(UrlAccessors, DefaultPortsAreDropped) {
    struct Case {
        string input;
        optional<uint16_t> port;
        string href;
    } cases[] = {
        {"http://h:80/", nullopt, "http://h/"},
        {"http://h:0080/", nullopt, "http://h/"},
        {"https://h:443/", nullopt, "https://h/"},
        {"ws://h:80/", nullopt, "ws://h/"},
        {"wss://h:443/", nullopt, "wss://h/"},
        {"ftp://h:21/", nullopt, "ftp://h/"},
        {"https://h:80/", 80, "https://h:80/"},
        {"http://h:443/", 443, "http://h:443/"},
        {"foo://h:80/", 80, "foo://h:80/"},
        {"http://h:0/", 0, "http://h:0/"},
        {"http://h:65535/", 65535, "http://h:65535/"},
        {"http://h:/", nullopt, "http://h/"},
    };
    for (const auto& c : cases) {
        const auto u = must_parse(c.input);
        EXPECT_EQ(u.port(), c.port) << c.input;
        EXPECT_EQ(u.as_str(), c.href) << c.input;
    }
}

TEST(UrlAccessors, ComponentsOfAFullUrl) {
    const auto u = must_parse("HTTPS://us%65r:p%40ss@Example.COM:8443/a/./b/../c?x=1&y=%20#frag");
    EXPECT_EQ(u.as_str(), "https://us%65r:p%40ss@example.com:8443/a/c?x=1&y=%20#frag");
    EXPECT_EQ(u.scheme(), "https");
    EXPECT_EQ(u.username(), "us%65r");
    EXPECT_EQ(u.password(), optional<string_view>("p%40ss"));
    EXPECT_EQ(u.host_str(), optional<string_view>("example.com"));
    EXPECT_EQ(u.port(), optional<uint16_t>(8443));
    EXPECT_EQ(u.path(), "/a/c");
    EXPECT_EQ(u.query(), optional<string_view>("x=1&y=%20"));
    EXPECT_EQ(u.fragment(), optional<string_view>("frag"));
    EXPECT_TRUE(u.is_special());
    EXPECT_FALSE(u.cannot_be_a_base());
}

TEST(UrlAccessors, AbsentAndEmptyPartsDiffer) {
    struct Case {
        string input;
        string_view username;
        optional<string_view> password, query, fragment;
        string_view path;
        bool opaque, special;
    } cases[] = {
        {"http://h", "", nullopt, nullopt, nullopt, "/", false, true},
        {"http://h/?#", "", nullopt, "", "", "/", false, true},
        {"http://u@h/", "u", nullopt, nullopt, nullopt, "/", false, true},
        {"http://u:@h/", "u", nullopt, nullopt, nullopt, "/", false, true},
        {"http://:p@h/", "", "p", nullopt, nullopt, "/", false, true},
        {"foo://h", "", nullopt, nullopt, nullopt, "", false, false},
        {"foo://h?q", "", nullopt, "q", nullopt, "", false, false},
        {"mailto:a@b?subject=x#f", "", nullopt, "subject=x", "f", "a@b", true, false},
        {"foo:/.//x?q", "", nullopt, "q", nullopt, "//x", false, false},
        {"file:///C:/x", "", nullopt, nullopt, nullopt, "/C:/x", false, true},
        {"tg://resolve?domain=abc", "", nullopt, "domain=abc", nullopt, "", false, false},
    };
    for (const auto& c : cases) {
        const auto u = must_parse(c.input);
        EXPECT_EQ(u.username(), c.username) << c.input;
        EXPECT_EQ(u.password(), c.password) << c.input;
        EXPECT_EQ(u.query(), c.query) << c.input;
        EXPECT_EQ(u.fragment(), c.fragment) << c.input;
        EXPECT_EQ(u.path(), c.path) << c.input;
        EXPECT_EQ(u.cannot_be_a_base(), c.opaque) << c.input;
        EXPECT_EQ(u.is_special(), c.special) << c.input;
    }
}

TEST(UrlParse, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
    struct Case {
        string input, href;
    } cases[] = {
        {"http://h/\xFF", "http://h/%EF%BF%BD"},
        {"http://h/?\xE2\x82#\xC0", "http://h/?%EF%BF%BD#%EF%BF%BD"},
        {"foo:\xED\xA0\x80", "foo:%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
        {"foo://h\xFE/", "foo://h%EF%BF%BD/"},
    };
    for (const auto& c : cases) EXPECT_EQ(must_parse(c.input).as_str(), c.href);
}

TEST(UrlParse, RelativeAgainstBases) {
    struct Case {
        string input, base, href;
    } cases[] = {
        {"../g?y#s", "http://a/b/c/d;p?q", "http://a/b/g?y#s"},
        {"", "http://a/b/c/d;p?q#f", "http://a/b/c/d;p?q"},
        {"#s", "http://u:p@a:81/b?q", "http://u:p@a:81/b?q#s"},
        {"//g", "https://a/b", "https://g/"},
        {"\\\\g\\h", "https://a/b", "https://g/h"},
        {"http:g", "http://a/b/c", "http://a/b/g"},
        {"http:g", "https://a/b/c", "http://g/"},
        {"..", "file:///C:/a", "file:///C:/"},
        {"/x", "file:///C:/a/b", "file:///C:/x"},
        {"D|/x", "file:///C:/a/b", "file:///D:/x"},
        {"x", "foo:/.//a/b", "foo:/.//a/x"},
        {"/..//x", "foo:/a", "foo:/.//x"},
        {"?q", "tg://resolve?domain=a", "tg://resolve?q"},
    };
    for (const auto& c : cases) {
        auto base = url::parse(c.base);
        ASSERT_TRUE(base.ok()) << c.base;
        auto r = url::parse(c.input, *base);
        ASSERT_TRUE(r.ok()) << c.input << " against " << c.base << ": " << r.error();
        EXPECT_EQ(r->as_str(), c.href) << c.input << " against " << c.base;
    }
}

TEST(UrlParse, CopiesAndEqualityFollowTheSerialisation) {
    const auto a = must_parse("http://EXAMPLE.com:80/a/../b");
    const auto b = must_parse("http://example.com/b");
    url::Url c = a;
    EXPECT_TRUE(a == b);
    EXPECT_EQ(c.host_str(), b.host_str());
    EXPECT_EQ(c.path(), "/b");
    EXPECT_FALSE(a == must_parse("http://example.com/b?"));
}

TEST(DomainToAscii, MapsAndChecks) {
    struct Case {
        string in;
        optional<string> out;
    } cases[] = {
        {"Example.COM", "example.com"},
        {"B\xC3\xBC" "cher.de", "xn--bcher-kva.de"},
        {"stra\xC3\x9F" "e.de", "xn--strae-oqa.de"},
        {"\xF0\x9F\x92\xA9.la", "xn--ls8h.la"},
        {"xn--ls8h.la", "xn--ls8h.la"},
        {"\xEF\xBD\x85x\xEF\xBC\x8E" "com", "ex.com"},
        {"a\xE3\x80\x82" "b", "a.b"},
        {"-\xC3\xA9", "xn----bga"},                                    // hyphens are not checked
        {"\xC3\x9F\xF0\x9F\x92\xA9", "xn--zca6007w"},                  // sharp s kept beside an emoji
        {"xn--zca6007w", "xn--zca6007w"},
        {"*\xC3\xA9", "xn--*-bga"},                                    // basic code points beyond LDH
        {"xn--*-bga", "xn--*-bga"},
        {"xn--ab-", nullopt},                                           // decodes to ASCII alone
        {std::string(60, 'a') + "\xC3\xA9", "xn--" + std::string(60, 'a') + "-zjf"},  // past 63 bytes
        {"xn--a", nullopt},
        {"", nullopt},
        {"a b", nullopt},
    };
    for (const auto& c : cases) {
        auto r = url::domain_to_ascii(c.in);
        EXPECT_EQ(r.ok() ? optional<string>(*r) : nullopt, c.out) << c.in;
    }
}
