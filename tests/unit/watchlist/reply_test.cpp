// Which clipboard texts end a capture, which window titles show the endpoint, and the
// endpoint constant's own check.
#include <gtest/gtest.h>

#include <string>

#include "vornak/shell/constants.hpp"
#include "vornak/shell/watchlist.hpp"

using namespace vornak;
using namespace vornak::shell;

namespace {

// A JSON object of exactly `size` bytes: `head` (an object's members without the braces)
// followed by a padding member.
std::string object_of_size(const std::string& head, size_t size) {
    // Builds the opening `{`, the head and `,"pad":"`, then appends 'x' so that the two closing
    // bytes bring the total to exactly `size`. For example, head `"a":1` gives a 14-byte prefix,
    // so size 20 gets 20 - 14 - 2 = 4 x's.
    std::string s = "{" + head + ",\"pad\":\"";
    const size_t tail = 2;  // "\"}"
    // Records a failure when `size` is too small to hold the head and the padding member.
    EXPECT_LE(s.size() + tail, size);
    s.append(size - s.size() - tail, 'x');
    s += "\"}";
    // Confirms the padding arithmetic, so the size-limit cases really sit on the boundary they
    // name.
    EXPECT_EQ(s.size(), size);
    return s;
}

// One row of the table: `name` labels a failure, `text` is the clipboard text, and `final` is the
// expected answer.
struct ReplyCase {
    const char* name;
    std::string text;
    bool final;
};

}  // namespace

// The rows pin down the rules. After trimming Unicode white space, the whole text must be one JSON
// document. An object counts if it has a `symbols` array plus any `id`, `name` or `type`, whatever
// that member's value is, even null or 0. An array counts if one of its direct elements is such an
// object. A top-level object also counts if its `code` is the string login_required in any ASCII
// case, or if its `detail` string contains "login required" with one ordinary space.
TEST(WatchlistReply, Table) {
    // The watchlist object reused by the array, white-space and trailing-text cases.
    const std::string payload = R"({"id":1,"name":"Tech","type":"custom","symbols":["NASDAQ:AAPL"]})";
    const ReplyCase cases[] = {
        {"watchlist object", payload, true},
        {"array of watchlists", "[" + payload + "," + payload + "]", true},
        {"symbols array and only id", R"({"symbols":[],"id":null})", true},
        {"symbols array and only name", R"({"symbols":[],"name":"a"})", true},
        {"symbols array and only type", R"({"type":0,"symbols":[1,2]})", true},
        {"symbols array without name, type or id", R"({"symbols":["A"],"title":"x"})", false},
        {"symbols an object", R"({"symbols":{},"id":1,"name":"x"})", false},
        {"symbols a string", R"({"symbols":"NASDAQ:AAPL","id":1})", false},
        {"symbols null", R"({"symbols":null,"id":1})", false},
        {"qualifying object later in the array", R"([1,"x",{"symbols":[],"type":"t"}])", true},
        {"qualifying object nested deeper", R"([[{"symbols":[],"id":1}]])", false},
        {"qualifying object inside another object", R"({"lists":[{"symbols":[],"id":1}]})", false},
        {"empty array", "[           ]", false},
        // The shortest reply that can be final is longer than the 12-byte minimum, so below it
        // nothing is final whatever its shape.
        {"11 bytes", R"({"id":"ab"})", false},
        {"12 bytes", R"({"id":"abc"})", false},
        {"11 bytes padded with blanks", "   [1,2,3,4,5]   ", false},
        {"login_required code", R"({"code":"login_required"})", true},
        {"LOGIN_REQUIRED code", R"({"code":"LOGIN_REQUIRED"})", true},
        {"code with a trailing blank", R"({"code":"login_required "})", false},
        {"code not a string", R"({"code":["login_required"]})", false},
        {"Login Required. detail", R"({"detail":"Login Required."})", true},
        {"detail inside a sentence", R"({"detail":"Sorry: login required to view lists"})", true},
        {"detail with two blanks", R"({"detail":"login  required"})", false},
        {"detail with a non-breaking space", "{\"detail\":\"login\u00a0required\"}", false},
        {"login reply inside an array", R"([{"code":"login_required"}])", false},
        {"surrounding blank lines", "\r\n\n" + payload + "\n\n  \t", true},
        {"surrounding Unicode white space", "\u00a0\u3000" + payload + "\u2029\u0085", true},
        {"zero-width space is not white space", "\u200b" + payload, false},
        {"trailing comma", R"({"symbols":[],"id":1,})", false},
        {"two documents", payload + payload, false},
        {"trailing text", payload + " copied", false},
        {"plain text", "Please sign in to TradingView to continue", false},
        {"empty", "", false},
    };
    // The case name is streamed into the message, so a failing row identifies itself.
    for (const auto& c : cases) EXPECT_EQ(is_final_watchlist_reply(c.text), c.final) << c.name;
}

// A login reply may be at most 4096 bytes and a watchlist payload at most 2,097,152 bytes (2 ×
// 1024 × 1024). Each limit is checked on the text after surrounding white space is removed, which
// is why the padded rows stay final.
TEST(WatchlistReply, SizeLimitsCountTheTrimmedBytes) {
    // A 25-byte head whose detail member matches the login rule.
    const std::string login_head = R"("detail":"Login required")";
    // The smallest head that meets the watchlist-object rule.
    const std::string payload_head = R"("id":1,"symbols":[])";
    struct {
        std::string text;
        bool final;
    } cases[] = {
        {object_of_size(login_head, 4096), true},
        {object_of_size(login_head, 4097), false},
        {"\n\n" + object_of_size(login_head, 4096) + "\n\n", true},
        {object_of_size(payload_head, 2'097'152), true},
        {object_of_size(payload_head, 2'097'153), false},
        {"\r\n" + object_of_size(payload_head, 2'097'152) + "\r\n\r\n", true},
        // A payload may be larger than a login reply ever is.
        {object_of_size(payload_head + R"(,"code":"x")", 4097), true},
    };
    // Reports only the size, because printing a two-megabyte text would bury the failure.
    for (const auto& c : cases) EXPECT_EQ(is_final_watchlist_reply(c.text), c.final) << c.text.size() << " bytes";
}

// A million nested brackets must be rejected without exhausting the stack, both when balanced and
// when never closed.
TEST(WatchlistReply, DeepNestingIsNotFinalAndDoesNotCrash) {
    std::string deep(1'000'000, '[');
    deep += std::string(1'000'000, ']');
    EXPECT_FALSE(is_final_watchlist_reply(deep));
    std::string unclosed(2'000'000, '[');
    EXPECT_FALSE(is_final_watchlist_reply(unclosed));
}

// Called on an already parsed value: only an object qualifies. The same object wrapped in an
// array, a bare string and an empty object are all rejected.
TEST(WatchlistReply, WatchlistObjectNeedsAnObject) {
    EXPECT_TRUE(is_watchlist_object(host::Json::parse(R"({"symbols":[],"id":0})")));
    EXPECT_FALSE(is_watchlist_object(host::Json::parse(R"([{"symbols":[],"id":0}])")));
    EXPECT_FALSE(is_watchlist_object(host::Json("symbols")));
    EXPECT_FALSE(is_watchlist_object(host::Json::object()));
}

TEST(WatchlistTitle, Table) {
    struct {
        const char* title;
        bool endpoint;
    } cases[] = {
        {"www.tradingview.com/api/v1/symbols_list/all/ - Chromium", true},
        {"127.0.0.1:8765/api/v1/symbols_list/all/", true},
        {"SYMBOLS_LIST \u2014 Mozilla Firefox", true},
        {"Symbols_List", true},
        {"tradingview.com/api", true},
        {"https://TradingView.com/API/v1/x", true},
        {"tradingview.com/apix", true},
        {"TradingView \u2014 Track All Markets", false},
        {"tradingview.com", false},
        {"tradingview.com /api", false},
        {"www.tradingview.com/chart", false},
        {"symbols-list", false},
        {"symbols list", false},
        {"SYMBOLS_L\u0130ST", false},  // only ASCII letters are folded
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_tradingview_api_title(c.title), c.endpoint) << c.title;
}

TEST(WatchlistEndpoint, CheckOfTheConstant) {
    // Pins the constant's length, so an edited address fails here as well as in the check.
    EXPECT_EQ(TRADINGVIEW_WATCHLISTS_URL.size(), 52u);
    EXPECT_TRUE(check_watchlists_endpoint(TRADINGVIEW_WATCHLISTS_URL).ok());
    struct {
        const char* address;
        const char* error;  // null: accepted
    } cases[] = {
        {"https://www.tradingview.com/api/v1/symbols_list/all/", nullptr},
        {"HTTPS://WWW.TRADINGVIEW.COM/api/v1/symbols_list/all/", nullptr},
        {"https://www.tradingview.com/api/v1/symbols_list/all/?a=1", nullptr},
        {"http://www.tradingview.com/api/v1/symbols_list/all/", "INVALID_HARDCODED_TV_SYNC_ENDPOINT"},
        {"https://tradingview.com/api/v1/symbols_list/all/", "INVALID_HARDCODED_TV_SYNC_ENDPOINT"},
        {"https://www.tradingview.com/api/v1/symbols_list/all", "INVALID_HARDCODED_TV_SYNC_ENDPOINT"},
        {"https://www.tradingview.com/API/v1/symbols_list/all/", "INVALID_HARDCODED_TV_SYNC_ENDPOINT"},
        {"https://www.tradingview.com:8443/api/v1/symbols_list/all/", nullptr},
        {"www.tradingview.com/api/v1/symbols_list/all/", "relative URL without a base"},
        {"https://www.trading view.com/api/v1/symbols_list/all/", "invalid domain character"},
        {"https://www.tradingview.com:99999/api/v1/symbols_list/all/", "invalid port number"},
    };
    for (const auto& c : cases) {
        Status s = check_watchlists_endpoint(c.address);
        if (!c.error) {
            // `error()` is read only when the status is not ok.
            EXPECT_TRUE(s.ok()) << c.address << ": " << (s.ok() ? "" : s.error());
        } else {
            // An assertion, so on an unexpected success the test returns before `error()` is read;
            // the remaining rows are then not checked.
            ASSERT_FALSE(s.ok()) << c.address;
            EXPECT_EQ(s.error(), c.error) << c.address;
        }
    }
}
