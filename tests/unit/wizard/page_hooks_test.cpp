// Page-text escaping and the page-hook calls of the install worker.
#include <gtest/gtest.h>

#include "recording_window.hpp"
#include "vornak/wizard/page_hooks.hpp"

namespace vornak::wizard {
namespace {

TEST(EscapePageText, BackslashesFirstThenApostrophes) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"plain text", "plain text"},
        {"C:\\Users\\O'Neil", "C:\\\\Users\\\\O\\'Neil"},
        {"\\'", "\\\\\\'"},              // the apostrophe's new backslash is not doubled again
        {"''", "\\'\\'"},
        {"\\\\", "\\\\\\\\"},
        {"\"double\" <b>x</b>\n", "\"double\" <b>x</b>\n"},  // nothing else changes
        {"Ngọc'ư", "Ngọc\\'ư"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(escape_page_text(c.in), c.out);
    }
}

TEST(PageHooks, ProgressAndDoneScripts) {
    EXPECT_EQ(setup_progress_script(8, "a"), "if(window.__onSetupProgress) window.__onSetupProgress(8, 'a');");
    EXPECT_EQ(setup_progress_script(100, "Lỗi: C:\\x'y"),
              "if(window.__onSetupProgress) window.__onSetupProgress(100, 'Lỗi: C:\\\\x\\'y');");
    EXPECT_EQ(setup_progress_script(0, ""), "if(window.__onSetupProgress) window.__onSetupProgress(0, '');");
    EXPECT_EQ(setup_progress_script(4294967295u, "m"),
              "if(window.__onSetupProgress) window.__onSetupProgress(4294967295, 'm');");
    EXPECT_EQ(setup_done_script("C:\\O'Neil\\vornak-plotmere.exe"),
              "if(window.__onSetupDone) window.__onSetupDone('C:\\\\O\\'Neil\\\\vornak-plotmere.exe');");
}

TEST(PageHooks, ReportedInOrderAndAClosedWindowIsIgnored) {
    testing::RecordingWindow w;
    report_setup_progress(w.window, 3, "one");
    report_setup_progress(w.window, 48, "two");
    report_setup_done(w.window, "C:\\x.exe");
    EXPECT_EQ(w.scripts(), (std::vector<std::string>{setup_progress_script(3, "one"), setup_progress_script(48, "two"),
                                                     setup_done_script("C:\\x.exe")}));
    w.close();
    report_setup_progress(w.window, 100, "nobody listens");  // must not throw or fail
    EXPECT_EQ(w.scripts().size(), 3u);
}

}  // namespace
}  // namespace vornak::wizard
