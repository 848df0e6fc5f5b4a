// Page-text escaping and the page-hook calls of the install worker.
#include <gtest/gtest.h>

#include "recording_window.hpp"
#include "vornak/wizard/page_hooks.hpp"

namespace vornak::wizard {
namespace {

TEST(EscapePageText, BackslashesApostrophesAndLineTerminators) {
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
        {"\"double\" <b>x</b>\t", "\"double\" <b>x</b>\t"},  // nothing else changes
        {"Ngọc'ư", "Ngọc\\'ư"},
        // Line terminators would end the quoted string: each becomes its escape.
        {"a\nb", "a\\nb"},
        {"a\rb", "a\\rb"},
        {"\r\n", "\\r\\n"},
        {"\n\n", "\\n\\n"},
        {"x\xE2\x80\xA8y", "x\\u2028y"},                  // U+2028
        {"\xE2\x80\xA9", "\\u2029"},                      // U+2029
        {"\xE2\x80\xA8\xE2\x80\xA9", "\\u2028\\u2029"},
        {"\xE2\x80\xA7\xE2\x80\xAA", "\xE2\x80\xA7\xE2\x80\xAA"},  // U+2027 and U+202A stay
        {"\xE2\x80", "\xE2\x80"},                          // a cut sequence stays as it is
        {"\\\n", "\\\\\\n"},                              // the escape's own backslash is not doubled
        {"'\n\\", "\\'\\n\\\\"},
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
    EXPECT_EQ(setup_progress_script(88, "Đang giải nén: a\nb\rc (1/1)"),
              "if(window.__onSetupProgress) window.__onSetupProgress(88, 'Đang giải nén: a\\nb\\rc (1/1)');");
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
