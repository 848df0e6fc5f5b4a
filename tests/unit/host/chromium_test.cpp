// The Chromium backend's failures that need no browser: a missing browser gives the host's own
// notice once and a clear build error, and a failed set-up step is a fatal stop.
#include <gtest/gtest.h>

#include <cstdlib>

#include "chromium_backend.hpp"
#include "vornak/base/text.hpp"
#include "vornak/win/fake.hpp"

using namespace vornak;
using namespace vornak::host;

namespace {

// Sets VORNAK_BROWSER to a path that does not exist for the lifetime of the object and unsets it
// afterwards; the backend's error names that path.
struct MissingBrowser {
    MissingBrowser() { ::setenv("VORNAK_BROWSER", "/nonexistent/vornak-test/chromium", 1); }
    ~MissingBrowser() { ::unsetenv("VORNAK_BROWSER"); }
};

// product_name becomes the caption of the notice dialog, as the first test checks.
Context test_context() {
    Context c;
    c.config.product_name = "Vornak-Plotmere";
    c.config.identifier = "com.vornak.plotmere";
    return c;
}

}  // namespace

// Two builds produce one notice: the dialog appears only for the first failure, while every build
// returns the same error text.
TEST(HostChromium, AMissingBrowserShowsTheHostsNoticeOnceAndFailsEveryBuild) {
    win::fake::FakePlatform sys;
    MissingBrowser missing;
    auto backend = std::make_shared<ChromiumBackend>("KEY");
    // Building the App succeeds; the missing browser only surfaces when a window is built.
    App app = Builder().backend(backend).build(test_context()).value();
    const std::string expected =
        "the browser engine could not be started: /nonexistent/vornak-test/chromium is missing; install the Debian "
        "package \"chromium\"";
    for (const char* label : {"main", "chart_win_1_1"}) {
        auto w = WebviewWindowBuilder(app, label, WebviewUrl::app("index.html")).build();
        ASSERT_FALSE(w.ok());
        EXPECT_EQ(w.error(), expected);
    }
    // The fake platform records message boxes; their texts are UTF-16 and are converted before the
    // substring checks.
    auto boxes = sys.dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    const std::string text = text::utf16_to_utf8_lossy(boxes[0].text);
    EXPECT_NE(text.find("Chromium browser engine"), std::string::npos) << text;
    EXPECT_NE(text.find("Debian package \"chromium\""), std::string::npos) << text;
    EXPECT_NE(text.find("/nonexistent/vornak-test/chromium is missing"), std::string::npos) << text;
    EXPECT_EQ(text::utf16_to_utf8_lossy(boxes[0].caption), "Vornak-Plotmere");
    // Failed builds leave no window registered with the app.
    EXPECT_TRUE(app.webview_windows().empty());
}

TEST(HostChromium, AFailedSetupStepIsAFatalStopWithItsError) {
    win::fake::FakePlatform sys;
    MissingBrowser missing;
    auto backend = std::make_shared<ChromiumBackend>("KEY");
    // run calls the setup callback; its error is prefixed with "Failed to setup app: ", and the
    // fake platform reports the fatal stop by throwing FastFail.
    App app = Builder()
                  .backend(backend)
                  .setup([](App& a) -> Status {
                      auto w = WebviewWindowBuilder(a, "main", WebviewUrl::app("index.html")).build();
                      if (!w) return make_error(w.error());
                      return {};
                  })
                  .build(test_context())
                  .value();
    try {
        run(app);
        FAIL() << "run returned";
    } catch (const win::fake::FastFail& f) {
        EXPECT_EQ(f.message,
                  "Failed to setup app: the browser engine could not be started: /nonexistent/vornak-test/chromium is "
                  "missing; install the Debian package \"chromium\"");
    }
}
