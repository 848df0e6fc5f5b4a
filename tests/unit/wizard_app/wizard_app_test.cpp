/*
 * These tests exercise the wizard application against a fake window host and a fake Windows
 * platform. The Wizard helper builds a host App on a FakeBackend whose setup callback creates the
 * "setup_wizard" window. Tests then drive handle_wizard_navigation with action URLs and read back
 * the scripts evaluated in that window. handle_wizard_navigation returns false for URLs on the
 * action host and true for others. A cancel or finish command ends the app by throwing
 * host::FakeExit with exit code 0. The tests also cover the pure helpers: script builders,
 * install_request_from_query and finish_launch_target.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "vornak/base/text.hpp"
#include "vornak/context/context.hpp"
#include "vornak/host/fake.hpp"
#include "vornak/install/install_dir.hpp"
#include "vornak/win/fake.hpp"
#include "vornak/wizard/page_hooks.hpp"
#include "vornak/wizard_app/wizard_app.hpp"

using namespace vornak;
using namespace vornak::wizard_app;

namespace {

using Query = std::map<std::string, std::string>;

// Assumes every literal parses, since value() is taken without a check.
url::Url U(std::string_view text) { return url::parse(text).value(); }

struct Wizard {
    win::fake::FakePlatform sys;
    std::shared_ptr<host::FakeBackend> host = std::make_shared<host::FakeBackend>();
    host::App app = host::Builder()
                        .backend(host)
                        .setup([](host::App& a) { return create_wizard_window(a, "/* defaults */"); })
                        .build(context::generate_application_context(context::embedded_asset_table()))
                        .value();

    Wizard() { EXPECT_TRUE(host->run_setup().ok()); }

    // Writes only the marker; each test adds the executables it needs.
    void product_folder(const std::u16string& dir) {
        sys.fs.put_file(win::WinPath(dir).join(install::kMarkerFileName), "VORNAK_INSTALL_MARKER_V1\n");
    }
    void register_folder(const std::u16string& dir) {
        sys.registry.put_string(win::Hive::CurrentUser, install::kUninstallKey, u"InstallLocation", dir);
    }
};

// The install folder expected whenever the query gives no dir, or gives one that is rejected.
const std::u16string kDefault = u"C:\\Users\\tester\\AppData\\Local\\Programs\\Vornak Plotmere";

}  // namespace

// Both arguments pass through escape_page_text into one __setSetupDefaults call. The call is
// hooked to DOMContentLoaded while the document is still loading, otherwise run at once, and run
// again on load.
TEST(WizardApp, DefaultsScriptIsBuiltFromItsFivePieces) {
    win::fake::FakePlatform sys;
    EXPECT_EQ(build_wizard_defaults_script("C:\\Users\\O'Neil\\AppData\\Local\\Programs\\Vornak Plotmere",
                                           "12.5 GB khả dụng trên C: (Đủ điều kiện cài đặt)"),
              "\n(function(){\n  const applyInit = () => {\n    if (window.__setSetupDefaults) {\n"
              "      window.__setSetupDefaults('C:\\\\Users\\\\O\\'Neil\\\\AppData\\\\Local\\\\Programs\\\\Vornak Plotmere', "
              "'12.5 GB khả dụng trên C: (Đủ điều kiện cài đặt)');\n    }\n  };\n"
              "  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', applyInit);\n"
              "  else applyInit();\n  window.addEventListener('load', applyInit);\n})();\n");
}

TEST(WizardApp, PageHookScripts) {
    EXPECT_EQ(on_browse_selected_script("D:\\Apps\\Vornak Plotmere", "1.5 GB khả dụng trên D: (Đủ điều kiện cài đặt)"),
              "if(window.__onBrowseSelected) window.__onBrowseSelected('D:\\\\Apps\\\\Vornak Plotmere', "
              "'1.5 GB khả dụng trên D: (Đủ điều kiện cài đặt)');");
    // The escaping doubles backslashes first, then puts one before each apostrophe.
    EXPECT_EQ(wizard::escape_page_text("a\\'b"), "a\\\\\\'b");
}

// Only the host decides: scheme, port, path, query and fragment do not matter, and the host match
// ignores case. A trailing dot makes a different host. An unknown cmd is consumed without ending
// the app.
TEST(WizardApp, ActionHostIsRecognisedByItsHostAlone) {
    Wizard w;
    struct Case { const char* url; bool action; } cases[] = {
        {"https://setup-action.invalid/action?cmd=nothing", true},
        {"http://setup-action.invalid/", true},
        {"https://setup-action.invalid:8443/other/path#frag", true},
        {"https://SETUP-ACTION.invalid/action", true},
        {"https://setup-action.invalid.", false},
        {"http://vornak.localhost/setup_wizard.html?cmd=cancel", false},
        {"https://vornak.example/action?cmd=cancel", false},
        {"about:blank", false},
    };
    for (const auto& c : cases) EXPECT_EQ(handle_wizard_navigation(w.app, U(c.url)), !c.action) << c.url;
    EXPECT_FALSE(w.host->exit_code());
}

// With cmd repeated, the last value wins, so run&cmd=cancel exits with code 0 at once. The cmd
// match is case-sensitive: "Cancel" and a missing cmd are consumed and do nothing.
TEST(WizardApp, CancelEndsTheWizardAndTheLastCmdWins) {
    {
        Wizard w;
        EXPECT_THROW(handle_wizard_navigation(w.app, U("https://setup-action.invalid/action?cmd=run&cmd=cancel")),
                     host::FakeExit);
        EXPECT_EQ(w.host->exit_code(), 0);
        EXPECT_TRUE(w.host->exited_at_once()) << "the browser is not waited for";
    }
    {
        Wizard w;
        EXPECT_FALSE(handle_wizard_navigation(w.app, U("https://setup-action.invalid/action?cmd=Cancel")));
        EXPECT_FALSE(handle_wizard_navigation(w.app, U("https://setup-action.invalid/action")));
        EXPECT_FALSE(w.host->exit_code());
    }
}

// A missing flag is true; "0", "" and "yes" give false, "1" gives true. A dir whose last part
// already equals the product name, ignoring case, is kept; any other accepted dir gets VornakChart
// appended, even a relative one. Empty dirs fall back to kDefault, as do dirs with an apostrophe,
// shell characters, a quote, a ".." part or a newline, and over-long dirs. "D:\\" is 3 bytes, so 3
// + 238 = 241 bytes is rejected while the 3 + 237 = 240 bytes below is accepted.
TEST(WizardApp, RunRequestFromTheQuery) {
    win::fake::FakePlatform sys;
    sys.fs.add_drive(u'D');
    struct Case { Query query; std::u16string dir; bool dsk, sm, rt, reg; } cases[] = {
        {{{"cmd", "run"}}, kDefault, true, true, true, true},
        {{{"cmd", "run"}, {"dsk", "0"}, {"sm", ""}, {"rt", "yes"}, {"reg", "1"}}, kDefault, false, false, false, true},
        {{{"cmd", "run"}, {"dir", "D:\\Apps"}}, u"D:\\Apps\\VornakChart", true, true, true, true},
        {{{"cmd", "run"}, {"dir", "D:\\Apps\\vornak plotmere"}}, u"D:\\Apps\\vornak plotmere", true, true, true, true},
        {{{"cmd", "run"}, {"dir", "foo"}}, u"foo\\VornakChart", true, true, true, true},
        {{{"cmd", "run"}, {"dir", ""}}, kDefault, true, true, true, true},
        {{{"cmd", "run"}, {"dir", "D:\\O'Neil"}}, kDefault, true, true, true, true},
        {{{"cmd", "run"}, {"dir", "D:\\a;b"}}, kDefault, true, true, true, true},
        {{{"cmd", "run"}, {"dir", "D:\\a$b"}}, kDefault, true, true, true, true},
        {{{"cmd", "run"}, {"dir", "D:\\a&b"}}, kDefault, true, true, true, true},
        {{{"cmd", "run"}, {"dir", "D:\\a|b"}}, kDefault, true, true, true, true},
        {{{"cmd", "run"}, {"dir", "D:\\a`b"}}, kDefault, true, true, true, true},
        {{{"cmd", "run"}, {"dir", "D:\\a\"b"}}, kDefault, true, true, true, true},
        {{{"cmd", "run"}, {"dir", "D:\\a\\..\\b"}}, kDefault, true, true, true, true},
        {{{"cmd", "run"}, {"dir", "D:\\a\nb"}}, kDefault, true, true, true, true},
        {{{"cmd", "run"}, {"dir", "D:\\" + std::string(238, 'x')}}, kDefault, true, true, true, true},
        {{{"cmd", "run"}, {"dir", "D:\\Ngườí Dùng"}}, u"D:\\Ngườí Dùng\\VornakChart", true, true, true, true},
    };
    for (const auto& c : cases) {
        const auto request = install_request_from_query(c.query);
        EXPECT_EQ(request.dir.units(), c.dir) << text::utf16_to_utf8_lossy(c.dir);
        EXPECT_EQ(request.dsk, c.dsk);
        EXPECT_EQ(request.sm, c.sm);
        EXPECT_EQ(request.rt, c.rt);
        EXPECT_EQ(request.reg, c.reg);
    }
    // A dir of exactly 240 bytes is accepted.
    const std::string longest = "D:\\" + std::string(237, 'x');
    EXPECT_EQ(install_request_from_query({{"cmd", "run"}, {"dir", longest}}).dir,
              win::WinPath::from_utf8(longest).join(u"VornakChart"));
}

// The worker runs on its own thread, so the test polls every 10 ms for up to 120 s until the last
// script reports 100. The first report is at 3. The marker in the default folder shows the folder
// is prepared before the failure.
TEST(WizardApp, RunStartsTheInstallInTheWizardWindow) {
    Wizard w;
    EXPECT_FALSE(handle_wizard_navigation(w.app, U("https://setup-action.invalid/action?cmd=run&rt=0")));
    // The worker answers the wizard window; without a bundle in this program it ends with its
    // error line at 100 %.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120); std::chrono::steady_clock::now() < end;) {
        const auto evals = w.host->evals_in("setup_wizard");
        if (!evals.empty() && evals.back().find("(100, ") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto evals = w.host->evals_in("setup_wizard");
    ASSERT_GE(evals.size(), 2u);
    EXPECT_EQ(evals.front().rfind("if(window.__onSetupProgress) window.__onSetupProgress(3, '", 0), 0u);
    EXPECT_NE(evals.back().find("(100, '"), std::string::npos);
    EXPECT_TRUE(w.sys.fs.is_file(win::WinPath(kDefault).join(install::kMarkerFileName)));
}

// With the window gone, run starts nothing. The 100 ms pause gives any worker time to write, and
// the default folder must still be absent.
TEST(WizardApp, RunWithoutTheWindowDoesNothing) {
    Wizard w;
    w.host->close_window("setup_wizard");
    handle_wizard_navigation(w.app, U("https://setup-action.invalid/action?cmd=run"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(w.sys.fs.exists(win::WinPath(kDefault)));
}

// Only launch=1 launches, and the exe query value is ignored. In a registered folder the older
// VornakChart.exe is chosen over vornak-plotmere.exe. Exactly one process is spawned, and the app
// exits at once with code 0.
TEST(WizardApp, FinishStartsOnlyAnInstalledTerminal) {
    {   // Registered folder: the older executable name first.
        Wizard w;
        w.sys.fs.add_drive(u'E');
        w.product_folder(u"E:\\Vornak Plotmere");
        w.register_folder(u"E:\\Vornak Plotmere");
        w.sys.fs.put_file(u"E:\\Vornak Plotmere\\vornak-plotmere.exe", "new");
        w.sys.fs.put_file(u"E:\\Vornak Plotmere\\VornakChart.exe", "old");
        EXPECT_EQ(finish_launch_target({{"launch", "1"}, {"exe", "C:\\elsewhere.exe"}}),
                  win::WinPath(u"E:\\Vornak Plotmere\\VornakChart.exe"));
        EXPECT_FALSE(finish_launch_target({{"launch", "0"}}));
        EXPECT_FALSE(finish_launch_target({{"launch", "true"}}));
        EXPECT_FALSE(finish_launch_target({}));
        EXPECT_THROW(handle_wizard_navigation(w.app, U("https://setup-action.invalid/action?cmd=finish&launch=1")),
                     host::FakeExit);
        EXPECT_EQ(w.host->exit_code(), 0);
        EXPECT_TRUE(w.host->exited_at_once()) << "the browser is not waited for";
        ASSERT_EQ(w.sys.process.spawned().size(), 1u);
        EXPECT_EQ(w.sys.process.spawned()[0], win::WinPath(u"E:\\Vornak Plotmere\\VornakChart.exe"));
    }
    {   // No registration: D:\Vornak Plotmere when it exists, and then nowhere else.
        // Once D:\Vornak Plotmere exists it is the only unregistered candidate, even without a
        // marker, so the installed default folder is skipped until D: holds marker and executable.
        Wizard w;
        w.sys.fs.add_drive(u'D');
        w.sys.fs.put_dir(u"D:\\Vornak Plotmere");
        w.product_folder(kDefault);
        w.sys.fs.put_file(kDefault + u"\\vornak-plotmere.exe", "x");
        EXPECT_FALSE(finish_launch_target({{"launch", "1"}}));
        w.product_folder(u"D:\\Vornak Plotmere");
        w.sys.fs.put_file(u"D:\\Vornak Plotmere\\vornak-plotmere.exe", "x");
        EXPECT_EQ(finish_launch_target({{"launch", "1"}}), win::WinPath(u"D:\\Vornak Plotmere\\vornak-plotmere.exe"));
    }
    {   // Else the default folder; an installation elsewhere without registration is not found.
        // The unregistered E: installation is never a candidate. The default folder needs an
        // executable file, and a directory named VornakChart.exe does not count.
        Wizard w;
        w.sys.fs.add_drive(u'E');
        w.product_folder(u"E:\\Other\\Vornak Plotmere");
        w.sys.fs.put_file(u"E:\\Other\\Vornak Plotmere\\vornak-plotmere.exe", "x");
        EXPECT_FALSE(finish_launch_target({{"launch", "1"}}));
        w.product_folder(kDefault);
        EXPECT_FALSE(finish_launch_target({{"launch", "1"}})) << "no executable";
        w.sys.fs.put_dir(kDefault + u"\\VornakChart.exe");
        w.sys.fs.put_file(kDefault + u"\\vornak-plotmere.exe", "x");
        EXPECT_EQ(finish_launch_target({{"launch", "1"}}), win::WinPath(kDefault + u"\\vornak-plotmere.exe"))
            << "a folder of the older name does not count";
        // A failed start is not reported: the wizard ends all the same.
        w.sys.process.fail_spawn(5);
        // The spawn failure set just above is not reported; finish still ends the app.
        EXPECT_THROW(handle_wizard_navigation(w.app, U("https://setup-action.invalid/action?cmd=finish&launch=1")),
                     host::FakeExit);
    }
}

// The picked folder is always joined with the product name, even when it already ends in it. A
// rejected, cancelled or empty pick sends nothing, and "D:\\" plus 257 characters is also
// rejected. 3 << 29 is 1,610,612,736 bytes, shown as "1.5 GB".
TEST(WizardApp, BrowseSendsThePickedFolderJoinedWithTheProductName) {
    struct Case { std::optional<std::u16string> picked; std::optional<std::string> sent; } cases[] = {
        {u"D:\\Apps", "D:\\\\Apps\\\\Vornak Plotmere"},
        {u"D:\\Vornak Plotmere", "D:\\\\Vornak Plotmere\\\\Vornak Plotmere"},
        {u"D:\\O'Neil", std::nullopt},
        {u"D:\\a;b", std::nullopt},
        {std::nullopt, std::nullopt},
        {u"", std::nullopt},
        {std::u16string(u"D:\\") + std::u16string(257, u'x'), std::nullopt},
    };
    for (const auto& c : cases) {
        Wizard w;
        w.sys.fs.add_drive(u'D');
        w.sys.fs.set_free_bytes(u'D', 3ull << 29);  // 1.5 GiB
        w.sys.dialogs.push_browse_answer(c.picked);
        browse_for_install_dir(w.app);
        const auto evals = w.host->evals_in("setup_wizard");
        if (!c.sent) {
            EXPECT_TRUE(evals.empty());
            continue;
        }
        ASSERT_EQ(evals.size(), 1u);
        EXPECT_EQ(evals[0], "if(window.__onBrowseSelected) window.__onBrowseSelected('" + *c.sent +
                                "', '1.5 GB khả dụng trên D: (Đủ điều kiện cài đặt)');");
        ASSERT_EQ(w.sys.dialogs.browses().size(), 1u);
        EXPECT_EQ(w.sys.dialogs.browses()[0].title, u"Chọn thư mục cài đặt Vornak Plotmere v1.10.4.0:");
        EXPECT_EQ(w.sys.dialogs.browses()[0].flags, 0x41u);
    }
}

// The page is granted no command: stock plugin commands are refused by the ACL too.
// get_wizard_window finds the window only while it is open.
TEST(WizardApp, WizardWindowSettings) {
    Wizard w;
    const auto s = w.host->settings("setup_wizard");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->url.value, "setup_wizard.html");
    EXPECT_EQ(s->title, "Vornak Plotmere v1.10.4.0 — Setup Wizard");
    EXPECT_EQ(s->inner_size, (std::pair<double, double>{760, 520}));
    EXPECT_FALSE(s->resizable);
    EXPECT_FALSE(s->maximizable);
    EXPECT_TRUE(s->minimizable);
    EXPECT_TRUE(s->center);
    EXPECT_EQ(s->main_frame_scripts, std::vector<std::string>{"/* defaults */"});
    EXPECT_TRUE(s->additional_browser_args.empty());
    EXPECT_FALSE(s->background_color);
    EXPECT_FALSE(s->icon);
    // The page is granted no command, stock ones included.
    for (const char* cmd : {"app_window_minimize", "plugin:app|version", "plugin:window|close"}) {
        auto answer = w.host->invoke("setup_wizard", "http://vornak.localhost/setup_wizard.html", cmd);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error(), std::string("Command ") + cmd + " not allowed by ACL");
    }
    ASSERT_TRUE(get_wizard_window(w.app));
    w.host->close_window("setup_wizard");
    EXPECT_FALSE(get_wizard_window(w.app));
}
