/*
 * Exercises the shell's link policy: the fixed host lists, the character and query-pair screens,
 * which URLs the webview may navigate to, which Telegram links pass and what they turn into, and
 * how handle_navigation and app_open_external_url hand links to the system shell. Each test
 * declares a win::fake::FakePlatform so that registry and shell-execute calls land in fakes. The
 * fake shell's executed() list records every text passed to it, in call order.
 */
#include <gtest/gtest.h>

#include <string>

#include "vornak/shell/constants.hpp"
#include "vornak/shell/link_policy.hpp"
#include "vornak/base/text.hpp"
#include "vornak/win/fake.hpp"

using namespace vornak;
using namespace vornak::shell;

namespace {

// The expectation is non-fatal and streams the text, so a case whose literal fails to parse is
// named in the output.
url::Url U(std::string_view text) {
    auto parsed = url::parse(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.value();
}

// Converts each UTF-16 text the fake shell recorded into UTF-8, keeping their order, so tests can
// compare against plain string literals.
std::vector<std::string> executed(const win::fake::FakePlatform& sys) {
    std::vector<std::string> out;
    for (const auto& units : sys.shell.executed()) out.push_back(text::utf16_to_utf8_lossy(units));
    return out;
}

}  // namespace

TEST(LinkPolicy, HostListsHaveTheirShapes) {
    // Every entry of both lists must be 5 to 22 characters long and already lower case.
    EXPECT_EQ(navigation_allowed_hosts().size(), 25u);
    EXPECT_EQ(navigation_denied_hosts().size(), 2u);
    for (const auto* list : {&navigation_allowed_hosts(), &navigation_denied_hosts()}) {
        for (const auto& host : *list) {
            EXPECT_GE(host.size(), 5u) << host;
            EXPECT_LE(host.size(), 22u) << host;
            EXPECT_EQ(host, text::ascii_lower(host));
        }
    }
    EXPECT_EQ(local_debug_prefix().size(), 22u);
    EXPECT_EQ(local_debug_address().size(), 21u);
    EXPECT_EQ(TRADINGVIEW_WATCHLISTS_URL.size(), 52u);
}

TEST(LinkPolicy, ForbiddenShellCharactersAndQueryPairs) {
    EXPECT_FALSE(has_forbidden_shell_chars(""));
    EXPECT_FALSE(has_forbidden_shell_chars("https://t.me/abcde"));
    // The NUL case uses the length-taking constructor, since a C string would end at the zero byte
    // and leave only "a".
    for (std::string bad : {std::string("a b"), std::string("a\"b"), std::string("a'b"), std::string("a\\b"),
                            std::string("a\tb"), std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
        EXPECT_TRUE(has_forbidden_shell_chars(bad)) << bad;
    }
    // Accepted pairs use only letters, digits, '_' and '-'. A pair is refused if either side is
    // empty, the key is over 64 bytes, the value is over 128 bytes, or the value holds a dot or
    // non-ASCII UTF-8 bytes.
    EXPECT_TRUE(is_safe_query_pair("domain", "abc_12"));
    EXPECT_TRUE(is_safe_query_pair("a-b", "c-d"));
    EXPECT_FALSE(is_safe_query_pair("", "x"));
    EXPECT_FALSE(is_safe_query_pair("x", ""));
    EXPECT_TRUE(is_safe_query_pair(std::string(64, 'k'), std::string(128, 'v')));
    EXPECT_FALSE(is_safe_query_pair(std::string(65, 'k'), "v"));
    EXPECT_FALSE(is_safe_query_pair("k", std::string(129, 'v')));
    EXPECT_FALSE(is_safe_query_pair("k", "a.b"));
    EXPECT_FALSE(is_safe_query_pair("k", "\xC3\xA9"));
}

TEST(LinkPolicy, NavigationRules) {
    win::fake::FakePlatform sys;
    // Host case and a trailing dot do not matter. Plain http to vornak.example is refused where
    // https passes, and loopback, localhost on any port and schemes such as file, data,
    // javascript, tg and wss are refused.
    struct Case { const char* url; bool allowed; } cases[] = {
        {"about:blank", true},
        {"vornak://localhost/index.html", true},
        {"VORNAK://anything", true},
        {"http://vornak.localhost/index.html", true},
        {"https://vornak.localhost/index.html", true},
        {"https://vornak.example/chart", true},
        {"https://VORNAK.EXAMPLE./chart", true},
        {"http://vornak.example/chart", false},
        {"https://app.vornak.example/x?y#z", true},
        {"https://127.0.0.1/", false},
        {"https://localhost/", false},
        {"http://localhost:5173/", false},
        {"https://staging.vornak.example/", false},   // denied and allowed: denied wins
        {"https://admin.vornak.example/", false},
        {"https://evil.example/", false},
        {"file:///C:/x", false},
        {"data:text/html,hi", false},
        {"javascript:alert(1)", false},
        {"tg://resolve?domain=abc", false},
        {"wss://vornak.example/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_navigation_allowed(U(c.url)), c.allowed) << c.url;
}

TEST(LinkPolicy, TelegramLinks) {
    win::fake::FakePlatform sys;
    // A hyphenated domain refuses a tg link on its own, but not when a later domain pair is valid.
    // A t.me or telegram.me link needs https and exactly one path segment of 5 to 64 characters,
    // optionally ending in a slash. A start value holding a space, written as '+' or as %20,
    // refuses the link.
    struct Case { std::string url; bool allowed; } cases[] = {
        {"tg://resolve?domain=abc_12", true},
        {"tg://Resolve?domain=abc", true},
        {"tg://resolve?domain=abc&start=xyz", true},
        {"tg://join?domain=abc", false},
        {"tg://resolve?domain=a-b", false},
        {"tg://resolve?domain=abc&x=", false},
        {"tg://resolve?domain=a-b&domain=abc", true},
        {"tg://resolve?start=x", false},
        {"tg://resolve?domain=abc&" + std::string(65, 'k') + "=v", false},
        {"tg://resolve?domain=abc&k=" + std::string(129, 'v'), false},
        {"https://t.me/abcde", true},
        {"https://t.me/abcd", false},
        {"https://t.me/" + std::string(64, 'a'), true},
        {"https://t.me/" + std::string(65, 'a'), false},
        {"https://t.me/abcde/", true},
        {"https://t.me./abcde", true},
        {"https://T.ME/abcde", true},
        {"https://telegram.me/abcde", true},
        {"https://t.me/abcde/post", false},
        {"https://t.me/abcde?start=a+b", false},
        {"https://t.me/abcde?start=a%20b", false},
        {"https://t.me/abcde?start=ok", true},
        {"http://t.me/abcde", false},
        {"https://tme.example/abcde", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_allowed_telegram_link(U(c.url)), c.allowed) << c.url;
}

// Without a tg key in the fake registry, a resolve link becomes a t.me address named by the first
// domain pair, with the other pairs re-appended in their order. A pair that fails the safety check
// yields an empty string.
TEST(LinkPolicy, TelegramTargetDependsOnTheRegisteredHandler) {
    win::fake::FakePlatform sys;
    EXPECT_EQ(telegram_open_target(U("tg://resolve?domain=abc_12")), "https://t.me/abc_12");
    EXPECT_EQ(telegram_open_target(U("tg://resolve?domain=abc_12&start=xyz")), "https://t.me/abc_12?start=xyz");
    EXPECT_EQ(telegram_open_target(U("tg://resolve?domain=abc&domain=def&x=1")), "https://t.me/abc?domain=def&x=1");
    // The first domain pair holds a hyphen: the link goes out unchanged.
    EXPECT_EQ(telegram_open_target(U("tg://resolve?domain=a-b&domain=abc")), "tg://resolve?domain=a-b&domain=abc");
    EXPECT_EQ(telegram_open_target(U("tg://resolve?domain=abc&x=a.b")), "");
    EXPECT_EQ(telegram_open_target(U("https://t.me/abcde")), "https://t.me/abcde");

    // Creating HKCR\tg makes the scheme count as handled, so the link goes out as written. Every
    // registry handle opened for that lookup must be closed again.
    sys.registry.put_key(win::Hive::ClassesRoot, u"tg");
    EXPECT_EQ(telegram_open_target(U("tg://resolve?domain=abc_12")), "tg://resolve?domain=abc_12");
    EXPECT_EQ(sys.registry.open_handles(), 0u);
}

// handle_navigation returns false for each link it passes to the shell, and the shell receives
// them in call order.
TEST(LinkPolicy, NavigationHandlerHandsLinksToTheSystem) {
    win::fake::FakePlatform sys;
    EXPECT_FALSE(handle_navigation(U("tg://resolve?domain=abc_12")));
    EXPECT_FALSE(handle_navigation(U(TRADINGVIEW_WATCHLISTS_URL)));
    EXPECT_EQ(executed(sys), (std::vector<std::string>{"https://t.me/abc_12", std::string(TRADINGVIEW_WATCHLISTS_URL)}));

    // Not the endpoint: the general navigation rule applies and nothing is opened.
    EXPECT_TRUE(handle_navigation(U("https://www.tradingview.com/api/v1/symbols_list/all/?x=1")));
    EXPECT_TRUE(handle_navigation(U("https://www.tradingview.com/api/v1/symbols_list/all")));
    // Still two, so neither near-miss of the endpoint reached the shell.
    EXPECT_EQ(executed(sys).size(), 2u);

    // A failing opener still refuses the navigation.
    sys.shell.set_execute_result(2);
    EXPECT_FALSE(handle_navigation(U("https://t.me/abcde")));
}

TEST(LinkPolicy, OpenExternalUrl) {
    win::fake::FakePlatform sys;
    // Surrounding whitespace is trimmed, and a space, double quote or apostrophe is refused while
    // %22 passes. The vornak.localhost page, plain http, the Admin and administrator paths and
    // mailto all fall outside the allowlist. A tg link is opened in its t.me form.
    struct Case { const char* arg; const char* error; const char* opened; } cases[] = {
        {"  https://docs.vornak.example/guide \n", nullptr, "https://docs.vornak.example/guide"},
        {"https://docs.vornak.example/a guide", "FORBIDDEN_SHELL_EXECUTE_CHARS", nullptr},
        {"", "relative URL without a base", nullptr},
        {"docs.vornak.example/guide", "relative URL without a base", nullptr},
        {"http://docs.vornak.example/", "EXTERNAL_URL_NOT_IN_ALLOWLIST", nullptr},
        {"https://docs.vornak.example/Admin/users", "EXTERNAL_URL_NOT_IN_ALLOWLIST", nullptr},
        {"https://docs.vornak.example/administrator", "EXTERNAL_URL_NOT_IN_ALLOWLIST", nullptr},
        {"https://vornak.localhost/index.html", "EXTERNAL_URL_NOT_IN_ALLOWLIST", nullptr},
        {"https://evil.example/", "EXTERNAL_URL_NOT_IN_ALLOWLIST", nullptr},
        {"https://staging.vornak.example/", "EXTERNAL_URL_NOT_IN_ALLOWLIST", nullptr},
        {"mailto:someone@vornak.example", "EXTERNAL_URL_NOT_IN_ALLOWLIST", nullptr},
        {"https://docs.vornak.example/%22x", nullptr, "https://docs.vornak.example/%22x"},
        {"https://docs.vornak.example/\"x", "FORBIDDEN_SHELL_EXECUTE_CHARS", nullptr},
        {"https://docs.vornak.example/it's", "FORBIDDEN_SHELL_EXECUTE_CHARS", nullptr},
        {"tg://resolve?domain=abc_12&start=xyz", nullptr, "https://t.me/abc_12?start=xyz"},
        {"https://t.me/vornak_support", nullptr, "https://t.me/vornak_support"},
        {"https://www.tradingview.com/api/v1/symbols_list/all/", nullptr,
         "https://www.tradingview.com/api/v1/symbols_list/all/"},
        {"https://www.tradingview.com/api/v1/symbols_list/all/?q=1", nullptr,
         "https://www.tradingview.com/api/v1/symbols_list/all/?q=1"},
    };
    for (const auto& c : cases) {
        // Each case compares with the count taken before its own call, so a refused case proves it
        // added nothing.
        const size_t before = sys.shell.executed().size();
        auto result = app_open_external_url(c.arg);
        if (c.error) {
            ASSERT_FALSE(result.ok()) << c.arg;
            EXPECT_EQ(result.error(), c.error) << c.arg;
            EXPECT_EQ(sys.shell.executed().size(), before) << c.arg;
        } else {
            ASSERT_TRUE(result.ok()) << c.arg << ": " << result.error();
            EXPECT_TRUE(result->is_null());
            EXPECT_EQ(executed(sys).back(), c.opened);
        }
    }
}

TEST(LinkPolicy, ShellFailuresBecomeErrorCodes) {
    win::fake::FakePlatform sys;
    // The fake shell's result is reported as SHELL_EXECUTE_FAILED_CODE_ followed by the number in
    // signed decimal, so 31 and -5 appear as written.
    sys.shell.set_execute_result(31);
    auto result = app_open_external_url("https://t.me/vornak_support");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "SHELL_EXECUTE_FAILED_CODE_31");
    sys.shell.set_execute_result(-5);
    EXPECT_EQ(shell_open_url("https://t.me/abcde").error(), "SHELL_EXECUTE_FAILED_CODE_-5");
    // Empty text is refused before it reaches the shell, with the forbidden-characters code, even
    // though has_forbidden_shell_chars itself passes an empty string.
    EXPECT_EQ(shell_open_url("").error(), "FORBIDDEN_SHELL_EXECUTE_CHARS");
    EXPECT_EQ(sys.shell.executed().size(), 2u) << "refused texts never reach the system";
}
