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

// Each case is text and the argument list it must split into: runs of spaces and tabs separate
// arguments, a double quote switches spacing on and off without being kept, a backslash before a
// quote escapes it, and a backslash anywhere else is kept as it is.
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
    // The streamed input names the failing case, since all twelve cases share this one line.
    for (const auto& c : cases) EXPECT_EQ(browser::split_args(c.text), c.args) << c.text;
}

// Checks the host's fixed switches, the start mode chosen by headless, and that the windows' extra
// switches close the list.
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
        // Membership is tested through a set, so these checks ignore order; the order of the extra
        // switches is checked on its own below.
        const std::set<std::string> have(args.begin(), args.end());
        for (const char* must : {"--remote-debugging-pipe", "--user-data-dir=/p/EBWebView", "--no-first-run",
                                 "--no-default-browser-check", "--disable-background-networking",
                                 "--disable-component-update", "--disable-sync", "--disable-quic", "--test-type"})
            EXPECT_TRUE(have.count(must)) << must;
        EXPECT_TRUE(have.count(c.expected_mode));
        // "--no-sandbox" must appear exactly once when running as root and not at all otherwise.
        EXPECT_EQ(have.count("--no-sandbox"), c.root ? 1u : 0u);
        // The windows' switches come last, in order, so they can override the host's.
        ASSERT_GE(args.size(), 2u);
        EXPECT_EQ(args[args.size() - 2], "--w1");
        EXPECT_EQ(args.back(), "--env1");
    }
}

TEST(HostBrowserArgs, AnAppWindowRequestCarriesTheSwitchThatKeepsInfoBarsAway) {
    // The running browser judges its start-up info bars by the request's own switches, so the
    // request carries the switch that keeps them away, as the browser's command line does.
    struct Case {
        bool root;
        std::vector<std::string> expected;
    } cases[] = {
        {false, {"/usr/bin/chromium", "--user-data-dir=/p/EBWebView", "--test-type", "--app=http://vornak.localhost/"}},
        {true,
         {"/usr/bin/chromium", "--user-data-dir=/p/EBWebView", "--no-sandbox", "--test-type",
          "--app=http://vornak.localhost/"}},
    };
    // The two expected lists differ only in "--no-sandbox", which goes between the profile switch
    // and "--test-type" and is present only for root.
    for (const auto& c : cases)
        EXPECT_EQ(browser::app_window_request("/usr/bin/chromium", "/p/EBWebView", "http://vornak.localhost/", c.root),
                  c.expected);
}

// Each later copy of a list switch folds into the place of its first copy and is then dropped:
// items already present (msWebOOUI, X) are not added again, an empty copy adds nothing, and other
// switches keep their order.
TEST(HostBrowserArgs, RepeatedListSwitchesAreMergedIntoTheFirst) {
    const std::vector<std::string> merged = browser::merge_list_switches(
        {"--a", "--disable-features=UseEcoQoSForBackgroundProcess,msWebOOUI", "--enable-features=X", "--b",
         "--disable-features=LocalNetworkAccessChecks,msWebOOUI", "--disable-features=", "--enable-features=Y,X"});
    EXPECT_EQ(merged, (std::vector<std::string>{
                          "--a", "--disable-features=UseEcoQoSForBackgroundProcess,msWebOOUI,LocalNetworkAccessChecks",
                          "--enable-features=X,Y", "--b"}));
    // "--disable-featuresX=1" has no "=" right after the switch name, so it is not a copy of
    // "--disable-features"; a list with no repeats comes back unchanged.
    const std::vector<std::string> plain{"--x", "--disable-featuresX=1"};
    EXPECT_EQ(browser::merge_list_switches(plain), plain);
}

TEST(HostBrowserArgs, TheLocalOriginNeverResolvesWhateverRulesTheUserAdds) {
    // The user's rules follow the host's in one switch (the browser reads only the last copy of
    // a switch, and applies the first rule that matches a name), so no rule of theirs can send
    // the local origin to a server.
    browser::LaunchOptions o;
    o.profile = "/p/EBWebView";
    // This host rule always comes first; each user rule is appended after it, joined with ", ", in
    // the order the user's switches appear.
    const std::string ours = "MAP vornak.localhost ~NOTFOUND";
    struct Case {
        std::vector<std::string> extra;
        std::string rules;
    } cases[] = {
        {{}, ours},
        {{"--host-resolver-rules=MAP vornak.localhost 127.0.0.1:8080, MAP * ~NOTFOUND"},
         ours + ", MAP vornak.localhost 127.0.0.1:8080, MAP * ~NOTFOUND"},
        {{"--host-resolver-rules=MAP a.example 127.0.0.1:1", "--x", "--host-resolver-rules=MAP b.example 127.0.0.1:2"},
         ours + ", MAP a.example 127.0.0.1:1, MAP b.example 127.0.0.1:2"},
    };
    for (const auto& c : cases) {
        o.extra_args = c.extra;
        const auto args = browser::command_line(o);
        std::vector<std::string> rules;
        for (const auto& a : args)
            if (a.starts_with("--host-resolver-rules=")) rules.push_back(a.substr(22));
        // Comparing against a one-element vector also proves that exactly one resolver switch
        // survives.
        EXPECT_EQ(rules, std::vector<std::string>{c.rules});
    }
}

TEST(HostBrowserArgs, TheBrowsersOwnInterfacePagesStayOffWhateverFeaturesTheUserTurnsOff) {
    // The address bar's popup pages would start a renderer with every window; a user's own
    // feature list joins the host's instead of replacing it.
    browser::LaunchOptions o;
    o.profile = "/p/EBWebView";
    o.headless = true;
    o.extra_args = {"--disable-features=Translate", "--disable-features=PaintHolding"};
    std::vector<std::string> lists;
    for (const auto& a : browser::command_line(o))
        if (a.starts_with("--disable-features=")) lists.push_back(a.substr(19));
    // The host's three features come first, then the user's two copies in order, all in a single
    // switch.
    EXPECT_EQ(lists, std::vector<std::string>{"WebUIOmniboxPopup,WebUIOmniboxAimPopup,PreloadTopChromeWebUI,Translate,PaintHolding"});
}

// Z85 turns each four bytes into five characters from an 85-character alphabet, so eight bytes
// give ten characters; all-zero bytes map to the alphabet's first character, '0', five times.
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
        // Every key must be 20 characters long, and none of the 50 keys may contain a quote,
        // double quote, backslash or newline.
        ASSERT_EQ(k.size(), 20u);
        // Safe inside a single-quoted script string and inside JSON.
        EXPECT_EQ(k.find_first_of("'\"\\\n"), std::string::npos) << k;
        keys.insert(k);
    }
    // 50 distinct keys out of 50 draws; a repeated key would make the set smaller.
    EXPECT_EQ(keys.size(), 50u);
    EXPECT_TRUE(ipc::keys_equal("abc", "abc"));
    EXPECT_FALSE(ipc::keys_equal("abc", "abd"));
    // Keys of different lengths compare unequal even when one is a prefix of the other, and an
    // empty key matches only an empty one.
    EXPECT_FALSE(ipc::keys_equal("abc", "abcd"));
    EXPECT_FALSE(ipc::keys_equal("", "a"));
}

TEST(HostPageScripts, HostScriptCarriesTheKeyAndThePageNames) {
    const std::string s = ipc::host_script("KEY0123456789abcdefg");
    // The key must appear wrapped in single quotes, which is why the key test above rules out
    // single quotes and backslashes.
    EXPECT_NE(s.find("'KEY0123456789abcdefg'"), std::string::npos);
    EXPECT_NE(s.find("__VORNAK_INTERNALS__"), std::string::npos);
    EXPECT_NE(s.find("data-vornak-drag-region"), std::string::npos);
    EXPECT_NE(s.find("plugin:window|start_dragging"), std::string::npos);
    EXPECT_NE(s.find("plugin:window|internal_toggle_maximize"), std::string::npos);
    EXPECT_EQ(s.find("__VORNAK__"), std::string::npos);  // no global API object
    // With no '@' left, the script has no unfilled placeholder.
    EXPECT_EQ(s.find('@'), std::string::npos);          // every placeholder filled
}

TEST(HostPageScripts, PageScriptsRunAsAFunctionBodyInTheMainFrameOnly) {
    // The script becomes a function body called with window as this, which keeps 'use strict' in
    // force, and the newline before the closing brace stops the trailing // comment from
    // swallowing it; the guard skips child frames and data: pages whose hash starts with
    // "#vornak-blank-".
    EXPECT_EQ(ipc::main_frame_only("'use strict'; go() // trailing comment"),
              "if (window.top === window && !(location.protocol === 'data:' && location.hash.indexOf('#vornak-blank-') === 0)) "
              "(function () {\n'use strict'; go() // trailing comment\n}).call(window);\n");
}

TEST(HostPageScripts, AnswersAreOneCallWithJsonArguments) {
    // The payload is serialised as compact JSON, so {"a":1} has no spaces, and a null payload
    // becomes the literal null.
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

TEST(HostBrowserProfile, PreferencesKeepTheBrowsersOwnInterfaceAwayAndEverythingElse) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/vornak-host-prefs-XXXXXX";
    // mkdtemp replaces the XXXXXX in place and returns tmpl, so every run works in a fresh
    // directory.
    const fs::path dir = ::mkdtemp(tmpl);
    const fs::path file = dir / "Default" / "Preferences";
    auto read = [&] {
        std::ifstream in(file);
        // With exceptions off, an unreadable file parses to a discarded value instead of throwing.
        return nlohmann::json::parse(in, nullptr, false);
    };
    // Whatever the profile held before, each successful prepare leaves translation off and the
    // profile marked as having exited normally.
    auto expect_quiet = [](const nlohmann::json& prefs, const char* what) {
        EXPECT_EQ(prefs["translate"]["enabled"], false) << what;
        EXPECT_EQ(prefs["profile"]["exit_type"], "Normal") << what;
        EXPECT_EQ(prefs["profile"]["exited_cleanly"], true) << what;
    };
    // A fresh profile, headed.
    ASSERT_TRUE(browser::prepare_preferences(dir, true).ok());
    // A headed run writes custom_chrome_frame as false into a profile that had no preferences
    // file.
    EXPECT_EQ(read()["browser"]["custom_chrome_frame"], false);
    expect_quiet(read(), "fresh");
    // A profile of a killed run, with preferences of its own; headless says nothing of frames.
    std::ofstream(file) << R"({"browser":{"window_placement":{"x":1}},"intl":{"accept_languages":"vi"},)"
                           R"("profile":{"exit_type":"Crashed","exited_cleanly":false,"name":"Person 1"},)"
                           R"("translate":{"enabled":true,"blocked_languages":["en"]}})";
    // Passing nullopt, as for headless, must not add custom_chrome_frame, while every key the
    // profile already had survives and only the quiet keys are changed.
    ASSERT_TRUE(browser::prepare_preferences(dir, std::nullopt).ok());
    auto prefs = read();
    EXPECT_FALSE(prefs["browser"].contains("custom_chrome_frame"));
    EXPECT_EQ(prefs["browser"]["window_placement"]["x"], 1);
    EXPECT_EQ(prefs["intl"]["accept_languages"], "vi");
    EXPECT_EQ(prefs["profile"]["name"], "Person 1");
    EXPECT_EQ(prefs["translate"]["blocked_languages"], nlohmann::json::array({"en"}));
    expect_quiet(prefs, "after a killed run");
    // Files the host cannot read as its sections are left untouched.
    for (const char* unreadable : {"{not json", R"({"translate":3})", "[1]"}) {
        std::ofstream(file) << unreadable;
        EXPECT_FALSE(browser::prepare_preferences(dir, true).ok()) << unreadable;
        std::ifstream in(file);
        std::string left((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(left, unreadable);
    }
    fs::remove_all(dir);
}

TEST(HostBrowserProfile, DesktopOpenersOpenNothingAndClaimEveryScheme) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/vornak-host-bin-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    ASSERT_TRUE(browser::write_helper_bin(dir).ok());
    // A second write over existing files must also succeed.
    ASSERT_TRUE(browser::write_helper_bin(dir).ok());  // again over the first, as a second program would
    auto run = [&](const std::string& cmd) {
        std::string out;
        // popen runs the command through the shell, so the words after the program name reach the
        // helper as its arguments.
        FILE* p = ::popen((dir / cmd).string().c_str(), "r");
        char buf[256];
        while (p && std::fgets(buf, sizeof buf, p)) out += buf;
        // pclose gives the exit status, so 0 means the helper exited with success; -1 marks a
        // popen failure.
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
        // A name starting with '.' would be a leftover from writing, such as a temporary file.
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
        ++files;
    }
    // Seven files in all, including the two writes above.
    EXPECT_EQ(files, 7u);
    fs::remove_all(dir);
}

// A browser whose first window is dark paints what it shows before the page's first frame (its
// window, an empty page) with the toolkit's dark theme; a theme the user has chosen is kept, and
// a light window leaves the toolkit alone.
TEST(HostBrowserLaunch, ADarkFirstWindowAsksForTheToolkitsDarkThemeUnlessTheUserChoseOne) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/vornak-host-launch-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    const fs::path seen = dir / "seen", browser = dir / "browser";
    {
        std::ofstream script(browser);
        // The fake browser records GTK_THEME, or "<unset>" when the variable is missing; the
        // ${VAR-default} form substitutes only when the variable is unset, not when it is empty.
        script << "#!/bin/sh\necho \"${GTK_THEME-<unset>}\" > '" << seen.string() << "'\n";
    }
    fs::permissions(browser, fs::perms::owner_all);
    // The caller's GTK_THEME is saved so that it can be put back after the cases set and clear it.
    const char* before = std::getenv("GTK_THEME");
    const std::string saved = before ? before : "";
    struct Case {
        bool dark;
        const char* user_theme;  // null: not set
        const char* browser_sees;
    } cases[] = {
        {true, nullptr, "Adwaita:dark"},
        {true, "HighContrast", "HighContrast"},
        {false, nullptr, "<unset>"},
        {false, "Adwaita", "Adwaita"},
    };
    for (const auto& c : cases) {
        if (c.user_theme) ::setenv("GTK_THEME", c.user_theme, 1);
        else ::unsetenv("GTK_THEME");
        // Removing the record first means a launch that never ran the script leaves an empty line
        // rather than the previous case's value.
        fs::remove(seen);
        browser::LaunchOptions o;
        o.executable = browser.string();
        o.profile = dir / "profile";
        o.dark_toolkit = c.dark;
        auto proc = browser::Process::launch(o, {});
        ASSERT_TRUE(proc.ok()) << proc.error();
        // The script must have exited, and so finished writing, before its record is read.
        ASSERT_TRUE((*proc)->wait_exit(std::chrono::seconds(60)));
        std::ifstream in(seen);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, c.browser_sees) << "dark " << c.dark << ", user's theme " << (c.user_theme ? c.user_theme : "none");
    }
    // The saved value is put back, or the variable removed if it was unset, so later tests see the
    // caller's environment.
    if (before) ::setenv("GTK_THEME", saved.c_str(), 1);
    else ::unsetenv("GTK_THEME");
    fs::remove_all(dir);
}
