// The application context record and the compiled-in configuration.
#include <gtest/gtest.h>
#include <pthread.h>

#include "vornak/context/acl.hpp"
#include "vornak/context/context.hpp"

namespace vornak::context {
namespace {

// The expected policy is joined from adjacent literal pieces, each ending in a space, so the whole
// reads as single-spaced text with no trailing separator.
constexpr std::string_view kPolicy =
    "default-src 'self' https://vornak.example https://app.vornak.example; connect-src 'self' "
    "https://vornak.example https://app.vornak.example wss://vornak.example wss://app.vornak.example "
    "wss://*.exchange-a.example:9443 wss://fstream.exchange-a.example wss://fstream.exchange-a.example:443 "
    "wss://dstream.exchange-a.example wss://dstream.exchange-a.example:443 wss://ws.exchange-b.example:8443 "
    "https://*.exchange-a.example https://www.exchange-b.example; frame-src 'self' https://*.payments.example "
    "https://payments.example https://pay.vornak.example; img-src 'self' data: blob: https://vornak.example "
    "https://app.vornak.example; style-src 'self' 'unsafe-inline' https://vornak.example "
    "https://fonts.googleapis.com; font-src 'self' data: https://fonts.gstatic.com; script-src 'self' "
    "'unsafe-inline' https://vornak.example https://app.vornak.example; object-src 'none'; frame-ancestors "
    "'none'; base-uri 'self'";

// Expected browser flags for the one configured window, joined by single spaces; the same text
// must appear as the constant and in the window entry.
constexpr std::string_view kBrowserArgs =
    "--disable-background-timer-throttling --disable-renderer-backgrounding "
    "--disable-backgrounding-occluded-windows --ignore-gpu-blocklist --enable-gpu-rasterization "
    "--enable-accelerated-2d-canvas --enable-zero-copy "
    "--disable-features=UseEcoQoSForBackgroundProcess,msWebOOUI,msPdfOOUI";

// Both the compiled constant and the csp field of the assembled config must equal the literal byte
// for byte; the two extra checks point straight at a doubled space or a trailing semicolon.
TEST(Configuration, PolicyIsExactlyTheDeploymentsLine) {
    EXPECT_EQ(CONTENT_SECURITY_POLICY, kPolicy);
    EXPECT_EQ(application_config().csp, kPolicy);
    EXPECT_EQ(CONTENT_SECURITY_POLICY.find("  "), std::string_view::npos);
    EXPECT_FALSE(CONTENT_SECURITY_POLICY.ends_with(";"));
}

TEST(Configuration, BrowserArgs) {
    EXPECT_EQ(BROWSER_ARGS, kBrowserArgs);
    // The length check still fails when the constant and the expected literal are edited together,
    // where equality alone would pass.
    EXPECT_EQ(BROWSER_ARGS.size(), 280u);
}

TEST(Configuration, Record) {
    const host::Config c = application_config();
    EXPECT_EQ(c.product_name, "Vornak-Plotmere");
    EXPECT_EQ(c.version, "1.10.4");
    EXPECT_EQ(c.identifier, "com.vornak.plotmere");
    EXPECT_EQ(c.frontend_dist, "./assets_splash");
    EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                        "icons/128x128@2x.png", "icons/icon.ico"}));
    ASSERT_EQ(c.windows.size(), 1u);
    const host::WindowEntry& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_FALSE(w.create);
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Vornak Plotmere \u2014 Multi-Chart Terminal v1.10.4.0");
    EXPECT_EQ(w.width, 1600);
    EXPECT_EQ(w.height, 920);
    EXPECT_EQ(w.min_width, 1024);
    EXPECT_EQ(w.min_height, 640);
    EXPECT_TRUE(w.center);
    EXPECT_TRUE(w.maximized);
    EXPECT_EQ(w.theme, host::Theme::Dark);
    EXPECT_EQ(w.additional_browser_args, kBrowserArgs);

    const SecuritySettings s = security_settings();
    EXPECT_FALSE(s.rewrite_local_pages_for_policy);
    EXPECT_FALSE(s.freeze_object_prototype);
    EXPECT_FALSE(s.local_file_protocol);
    EXPECT_EQ(browser_runtime(), "installed");
}

TEST(Configuration, PackageInformation) {
    const auto p = package_info();
    // The failure text is streamed from error(), so a failed lookup says why before p-> is
    // dereferenced.
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p->name, "Vornak-Plotmere");
    EXPECT_EQ(p->version, "1.10.4");
    EXPECT_EQ(p->authors, "Vornak Team");
    EXPECT_EQ(p->description, "Vornak Plotmere \u2014 Multi-Chart Terminal v1.10.4.0 for Windows");
    EXPECT_EQ(p->crate_name, "vornak-plotmere");
}

TEST(SemanticVersion, Parses) {
    struct Case {
        const char* text;
        SemVer version;
    };
    // Each case must parse into the listed fields and print back to exactly its input; the last
    // case is the largest 64-bit major, 18446744073709551615.
    for (const Case& c : std::initializer_list<Case>{
             {"1.10.4", {1, 10, 4, "", ""}},
             {"0.0.0", {0, 0, 0, "", ""}},
             {"1.2.3-rc.1", {1, 2, 3, "rc.1", ""}},
             {"1.2.3+build.007", {1, 2, 3, "", "build.007"}},
             {"1.2.3-alpha-1+x", {1, 2, 3, "alpha-1", "x"}},
             {"18446744073709551615.0.1", {18446744073709551615ull, 0, 1, "", ""}},
         }) {
        const auto v = parse_semver(c.text);
        ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
        EXPECT_EQ(*v, c.version) << c.text;
        EXPECT_EQ(v->to_string(), c.text);
    }
    // Refused forms: empty text, too few or too many numeric parts, a prefix letter, leading zeros
    // in a number or numeric prerelease identifier, nothing after '-' or '+', an empty identifier,
    // an underscore, surrounding spaces, a negative part, a major one past the 64-bit maximum and
    // a non-digit patch.
    for (const char* bad : {"", "1", "1.10", "1.10.4.0", "v1.10.4", "01.10.4", "1.010.4", "1.10.4-", "1.10.4+",
                            "1.10.4-01", "1.10.4-a..b", "1.10.4-a_b", " 1.10.4", "1.10.4 ", "1.-1.4",
                            "18446744073709551616.0.0", "1.10.x"}) {
        const auto v = parse_semver(bad);
        EXPECT_FALSE(v.ok()) << bad;
        if (!v.ok()) {
            EXPECT_NE(v.error().find("invalid version"), std::string::npos);
        }
    }
}

TEST(ApplicationContext, Members) {
    // The context built from the embedded asset table must carry the same config and package info
    // as the standalone accessors.
    const host::Context ctx = generate_application_context(embedded_asset_table());
    EXPECT_EQ(ctx.config.product_name, "Vornak-Plotmere");
    EXPECT_EQ(ctx.config.csp, kPolicy);
    ASSERT_EQ(ctx.config.windows.size(), 1u);
    EXPECT_EQ(ctx.config.windows[0].additional_browser_args, kBrowserArgs);
    EXPECT_EQ(ctx.package_info.name, "Vornak-Plotmere");
    EXPECT_EQ(ctx.package_info.version, "1.10.4");

    ASSERT_TRUE(ctx.assets);
    EXPECT_EQ(ctx.assets->iter().size(), 7u);
    const auto boot = ctx.assets->get("/index.html");
    ASSERT_TRUE(boot.has_value());

    ASSERT_TRUE(ctx.default_window_icon.has_value());  // this program links the resource table
    EXPECT_EQ(ctx.default_window_icon->width, 32u);

    ASSERT_TRUE(ctx.acl);
    // check returns nothing when the call is allowed and the refusal text when not: the same
    // command passes for "main" and is refused for "setup_wizard".
    EXPECT_FALSE(ctx.acl->check({"app_window_minimize", "main", "main", true, "http://vornak.localhost/"}));
    EXPECT_EQ(ctx.acl->check({"app_window_minimize", "setup_wizard", "setup_wizard", true, "http://vornak.localhost/"}),
              std::optional<std::string>("Command app_window_minimize not allowed by ACL"));

    ASSERT_TRUE(ctx.resolve_local);
    // A request for the root URL must answer 200 with the index.html bytes and a
    // Content-Security-Policy header equal to the policy.
    const auto r = ctx.resolve_local({"http://vornak.localhost/", "http://vornak.localhost"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, *boot);
    bool policy = false;
    for (const auto& [name, value] : r.headers) policy = policy || (name == "Content-Security-Policy" && value == kPolicy);
    EXPECT_TRUE(policy);
}

TEST(ApplicationContext, BuiltOnAThreadWithAnEightMebibyteStack) {
    size_t stack = 0;
    bool other_thread = false;
    // Linux thread names hold at most 15 characters plus the terminator, so 16 bytes fits any
    // name.
    char name[16] = {};
    const pthread_t caller = pthread_self();
    // The lambda writes through references that are read after the call, so run_on_8mib_thread
    // must have finished the lambda when it returns.
    run_on_8mib_thread([&] {
        ASSERT_EQ(pthread_getname_np(pthread_self(), name, sizeof name), 0);
        pthread_attr_t attr;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        // pthread_getattr_np reports the running thread's actual stack size; attr must be
        // destroyed after use.
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        other_thread = !pthread_equal(pthread_self(), caller);
    });
    EXPECT_TRUE(other_thread);
    // 8 << 20 is 8388608 bytes, 8 MiB; at least, since the system may round the size up.
    EXPECT_GE(stack, size_t{8} << 20);
    EXPECT_STREQ(name, "gen-context");

    const host::Context ctx = generate_application_context_on_thread(embedded_asset_table());
    EXPECT_EQ(ctx.config.identifier, "com.vornak.plotmere");
    EXPECT_TRUE(ctx.acl);
}

TEST(ApplicationContextDeathTest, ThreadThatCannotBeCreatedIsAFatalStop) {
    // The threadsafe style re-executes the test binary for the child instead of forking a process
    // that may already hold other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A stack of 1 << 62 bytes cannot be allocated, so thread creation fails and the process must
    // die with this message rather than return.
    EXPECT_DEATH(detail::run_on_thread_with_stack(size_t{1} << 62, [] {}), "unable to create thread with 8MiB stack");
}

TEST(ApplicationContextDeathTest, FailureOnTheContextThreadEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An exception thrown inside the lambda must not reach the caller; the process ends with the
    // fixed prefix followed by the exception's what() text.
    EXPECT_DEATH(run_on_8mib_thread([] { throw std::runtime_error("boom"); }),
                 "failed to build the application context: boom");
}

}  // namespace
}  // namespace vornak::context
