// The small pure parts of the Chromium backend: the browser's command line, the invoke key,
// the page-side texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "browser.hpp"
#include "ipc_script.hpp"

using namespace vornak::host;

TEST(HostBrowserArgs, SplitsLikeAWindowsCommandLine) {
    struct Case {
        const char* text;
        std::vector<std::string> args;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"--a --b", {"--a", "--b"}},
        {"  --a\t\t--b  ", {"--a", "--b"}},
        {"--disable-features=A,B,C", {"--disable-features=A,B,C"}},
        {R"(--host-resolver-rules="MAP a.example:443 127.0.0.1:8443, MAP b.example:443 127.0.0.1:8443" --x)",
         {"--host-resolver-rules=MAP a.example:443 127.0.0.1:8443, MAP b.example:443 127.0.0.1:8443", "--x"}},
        {R"("--quoted whole")", {"--quoted whole"}},
        {R"(--a="" --b)", {"--a=", "--b"}},
        {R"(--say=\"hi\")", {"--say=\"hi\""}},
        {R"(--path=C:\dir\ --x)", {"--path=C:\\dir\\", "--x"}},
        {R"(--p="C:\dir\\" --x)", {"--p=C:\\dir\\", "--x"}},
        {"--unterminated=\"a b", {"--unterminated=a b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(browser::split_args(c.text), c.args) << c.text;
}

TEST(HostBrowserArgs, CommandLineCarriesTheHostsSwitchesThenTheWindows) {
    browser::LaunchOptions o;
    o.profile = "/p/EBWebView";
    o.extra_args = {"--w1", "--env1"};
    struct Case {
        bool headless, root;
        const char* expected_mode;
    } cases[] = {{true, false, "--headless"}, {false, true, "--no-startup-window"}};
    for (const auto& c : cases) {
        o.headless = c.headless;
        o.no_sandbox = c.root;
        auto args = browser::command_line(o);
        const std::set<std::string> have(args.begin(), args.end());
        for (const char* must : {"--remote-debugging-pipe", "--user-data-dir=/p/EBWebView", "--no-first-run",
                                 "--no-default-browser-check", "--disable-background-networking",
                                 "--disable-component-update", "--disable-sync", "--disable-quic"})
            EXPECT_TRUE(have.count(must)) << must;
        EXPECT_TRUE(have.count(c.expected_mode));
        EXPECT_EQ(have.count("--no-sandbox"), c.root ? 1u : 0u);
        // The windows' switches come last, in order, so they can override the host's.
        ASSERT_GE(args.size(), 2u);
        EXPECT_EQ(args[args.size() - 2], "--w1");
        EXPECT_EQ(args.back(), "--env1");
    }
}

TEST(HostBrowserArgs, RepeatedFeatureListsAreMergedIntoTheFirst) {
    const std::vector<std::string> merged = browser::merge_feature_lists(
        {"--a", "--disable-features=UseEcoQoSForBackgroundProcess,msWebOOUI", "--enable-features=X", "--b",
         "--disable-features=LocalNetworkAccessChecks,msWebOOUI", "--disable-features=", "--enable-features=Y,X"});
    EXPECT_EQ(merged, (std::vector<std::string>{
                          "--a", "--disable-features=UseEcoQoSForBackgroundProcess,msWebOOUI,LocalNetworkAccessChecks",
                          "--enable-features=X,Y", "--b"}));
    const std::vector<std::string> plain{"--x", "--disable-featuresX=1"};
    EXPECT_EQ(browser::merge_feature_lists(plain), plain);
}

TEST(HostInvokeKey, Z85MatchesTheReferenceVector) {
    const uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(ipc::z85_encode(hello), "HelloWorld");
    const uint8_t zeros[4] = {0, 0, 0, 0};
    EXPECT_EQ(ipc::z85_encode(zeros), "00000");
    const uint8_t ones[4] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(ipc::z85_encode(ones), "%nSc0");
}

TEST(HostInvokeKey, IsTwentyCharactersThatNeedNoEscapingAndDiffersEachTime) {
    std::set<std::string> keys;
    for (int i = 0; i < 50; ++i) {
        const std::string k = ipc::make_invoke_key();
        ASSERT_EQ(k.size(), 20u);
        // Safe inside a single-quoted script string and inside JSON.
        EXPECT_EQ(k.find_first_of("'\"\\\n"), std::string::npos) << k;
        keys.insert(k);
    }
    EXPECT_EQ(keys.size(), 50u);
    EXPECT_TRUE(ipc::keys_equal("abc", "abc"));
    EXPECT_FALSE(ipc::keys_equal("abc", "abd"));
    EXPECT_FALSE(ipc::keys_equal("abc", "abcd"));
    EXPECT_FALSE(ipc::keys_equal("", "a"));
}

TEST(HostPageScripts, HostScriptCarriesTheKeyAndThePageNames) {
    const std::string s = ipc::host_script("KEY0123456789abcdefg");
    EXPECT_NE(s.find("'KEY0123456789abcdefg'"), std::string::npos);
    EXPECT_NE(s.find("__VORNAK_INTERNALS__"), std::string::npos);
    EXPECT_NE(s.find("data-vornak-drag-region"), std::string::npos);
    EXPECT_NE(s.find("plugin:window|start_dragging"), std::string::npos);
    EXPECT_NE(s.find("plugin:window|internal_toggle_maximize"), std::string::npos);
    EXPECT_EQ(s.find("__VORNAK__"), std::string::npos);  // no global API object
    EXPECT_EQ(s.find('@'), std::string::npos);          // every placeholder filled
}

TEST(HostPageScripts, PageScriptsRunAsAFunctionBodyInTheMainFrameOnly) {
    EXPECT_EQ(ipc::main_frame_only("'use strict'; go() // trailing comment"),
              "if (window.top === window) (function () {\n'use strict'; go() // trailing comment\n}).call(window);\n");
}

TEST(HostPageScripts, AnswersAreOneCallWithJsonArguments) {
    EXPECT_EQ(ipc::answer_expression(7, true, {{"a", 1}}), R"(__VORNAK_IPC_ANSWER__(7, true, {"a":1}))");
    EXPECT_EQ(ipc::answer_expression(8, false, "Command x not allowed by ACL"),
              R"(__VORNAK_IPC_ANSWER__(8, false, "Command x not allowed by ACL"))");
    EXPECT_EQ(ipc::answer_expression(9, true, nullptr), "__VORNAK_IPC_ANSWER__(9, true, null)");
    // A quote or a closing parenthesis inside a value stays inside its JSON string.
    EXPECT_EQ(ipc::answer_expression(1, false, "a\")(b"), R"(__VORNAK_IPC_ANSWER__(1, false, "a\")(b"))");
}

TEST(HostPageScripts, LoneSurrogateEscapesBecomeReplacementCharacters) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"a":"x"})", R"({"a":"x"})"},
        {R"({"a":"\ud83d\ude00"})", R"({"a":"\ud83d\ude00"})"},  // a pair stays
        {R"({"a":"\ud83d"})", R"({"a":"\ufffd"})"},
        {R"({"a":"\ude00x"})", R"({"a":"\ufffdx"})"},
        {R"({"a":"\ud83d\u0041"})", R"({"a":"\ufffd\u0041"})"},
        {R"({"a":"\\ud83d"})", R"({"a":"\\ud83d"})"},  // an escaped backslash, not an escape
        {R"({"\ud800":1})", R"({"\ufffd":1})"},
        {R"({"a":"\u00e9\"\n"})", R"({"a":"\u00e9\"\n"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(ipc::replace_lone_surrogate_escapes(c.in), c.out) << c.in;
}

TEST(HostBrowserProfile, SystemFramePreferenceKeepsEverythingElse) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/vornak-host-prefs-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    const fs::path file = dir / "Default" / "Preferences";
    auto read = [&] {
        std::ifstream in(file);
        return nlohmann::json::parse(in, nullptr, false);
    };
    // A fresh profile.
    ASSERT_TRUE(browser::set_system_frame_preference(dir, true).ok());
    EXPECT_EQ(read()["browser"]["custom_chrome_frame"], false);
    // A profile with preferences of its own.
    std::ofstream(file) << R"({"browser":{"window_placement":{"x":1}},"intl":{"accept_languages":"vi"}})";
    ASSERT_TRUE(browser::set_system_frame_preference(dir, true).ok());
    auto prefs = read();
    EXPECT_EQ(prefs["browser"]["custom_chrome_frame"], false);
    EXPECT_EQ(prefs["browser"]["window_placement"]["x"], 1);
    EXPECT_EQ(prefs["intl"]["accept_languages"], "vi");
    // A file the host cannot read is left untouched.
    std::ofstream(file) << "{not json";
    EXPECT_FALSE(browser::set_system_frame_preference(dir, true).ok());
    std::ifstream in(file);
    std::string left((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(left, "{not json");
    fs::remove_all(dir);
}

TEST(HostBrowserProfile, DesktopOpenersOpenNothingAndClaimEveryScheme) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/vornak-host-bin-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    ASSERT_TRUE(browser::write_helper_bin(dir).ok());
    ASSERT_TRUE(browser::write_helper_bin(dir).ok());  // again over the first, as a second program would
    auto run = [&](const std::string& cmd) {
        std::string out;
        FILE* p = ::popen((dir / cmd).string().c_str(), "r");
        char buf[256];
        while (p && std::fgets(buf, sizeof buf, p)) out += buf;
        const int st = p ? ::pclose(p) : -1;
        return std::make_pair(st, out);
    };
    struct Case {
        const char* cmd;
        const char* out;
    } cases[] = {
        {"xdg-settings check default-url-scheme-handler tg chromium.desktop", "yes\n"},
        {"xdg-settings check default-url-scheme-handler mailto chromium.desktop", "yes\n"},
        {"xdg-settings get default-url-scheme-handler tg", ""},
        {"xdg-open tg://resolve?domain=x", ""},
        {"xdg-email mailto:a@b.c", ""},
        {"gio open https://example.com/", ""},
    };
    for (const auto& c : cases) {
        auto [st, out] = run(c.cmd);
        EXPECT_EQ(st, 0) << c.cmd;
        EXPECT_EQ(out, c.out) << c.cmd;
    }
    // Nothing but the openers is left in the folder.
    size_t files = 0;
    for (auto& e : fs::directory_iterator(dir)) {
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
        ++files;
    }
    EXPECT_EQ(files, 7u);
    fs::remove_all(dir);
}
