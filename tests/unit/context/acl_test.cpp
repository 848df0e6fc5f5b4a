// The access-control tables: their contents as built from config/, and the check.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "vornak/context/acl.hpp"

namespace vornak::context {
namespace {

// Builds the tables from the configuration once, on first call, and keeps them for the rest of the
// test program, so every test below reads the same instance.
const AccessTables& tables() {
    static const std::shared_ptr<AccessTables> t = [] {
        auto built = build_access_tables();
        EXPECT_TRUE(built.ok()) << built.error();
        return *built;
    }();
    return *t;
}

// The totals fit together: 77 keys × 3 + 31 × 6 + 1 × 9 = 231 + 186 + 9 = 426 entries, and 77 + 31
// + 1 = 109 keys.
TEST(AccessTables, CountsOfKeysAndGrantEntries) {
    const auto& allowed = tables().allowed_commands;
    size_t entries = 0;
    std::map<size_t, size_t> keys_by_entry_count;
    for (const auto& [key, list] : allowed) {
        entries += list.size();
        ++keys_by_entry_count[list.size()];
    }
    EXPECT_EQ(allowed.size(), 109u);
    EXPECT_EQ(entries, 426u);
    EXPECT_EQ(keys_by_entry_count, (std::map<size_t, size_t>{{3, 77}, {6, 31}, {9, 1}}));
    // This is the only key with nine entries, that is three triples.
    EXPECT_EQ(allowed.at("plugin:window|is_fullscreen").size(), 9u);
    // The built tables carry grants only: no denials and no scopes of either kind, and the
    // application's own manifest is present.
    EXPECT_TRUE(tables().denied_commands.empty());
    EXPECT_TRUE(tables().command_scopes.empty());
    EXPECT_TRUE(tables().global_scopes.empty());
    EXPECT_TRUE(tables().has_app_manifest);
}

TEST(AccessTables, CommandKeysPerPlugin) {
    std::map<std::string, size_t> per_plugin;
    size_t own = 0;
    for (const auto& [key, list] : tables().allowed_commands) {
        if (key.starts_with("plugin:")) {
            // Seven characters of "plugin:" are skipped and the cut ends at '|', so
            // "plugin:window|close" is counted under "window".
            per_plugin[key.substr(7, key.find('|') - 7)]++;
        } else {
            ++own;
        }
    }
    EXPECT_EQ(own, 8u);
    // The per-plugin counts add up to 101, and with the 8 commands of the application's own that
    // gives the 109 keys counted above.
    EXPECT_EQ(per_plugin, (std::map<std::string, size_t>{{"app", 8},
                                                         {"event", 4},
                                                         {"image", 5},
                                                         {"menu", 22},
                                                         {"path", 8},
                                                         {"resources", 1},
                                                         {"tray", 12},
                                                         {"webview", 4},
                                                         {"window", 37}}));
    // The application's own commands are keyed by their bare names, with no "plugin:" prefix.
    for (const char* key : {"app_window_minimize", "app_window_toggle_maximize", "app_window_toggle_fullscreen",
                            "app_window_close", "app_window_start_dragging", "app_open_detached_chart_window",
                            "app_open_external_url", "fetch_tradingview_watchlists_silent"}) {
        EXPECT_EQ(tables().allowed_commands.count(key), 1u) << key;
    }
    // The window commands outside the window plugin's default set carry one triple; the default
    // set's commands two (granted through "core:default" and again on their own).
    for (const char* cmd : {"close", "maximize", "minimize", "set_focus", "set_fullscreen", "show", "start_dragging",
                            "toggle_maximize", "unmaximize"}) {
        EXPECT_EQ(tables().allowed_commands.at(std::string("plugin:window|") + cmd).size(), 3u) << cmd;
    }
    // These keys carry two triples as well, so six entries each, like the commands of the default
    // set.
    for (const char* key : {"plugin:window|inner_size", "plugin:window|internal_toggle_maximize", "plugin:webview|webview_size"}) {
        EXPECT_EQ(tables().allowed_commands.at(key).size(), 6u) << key;
    }
    // Nothing that creates windows or sets a window's size, position or title is granted.
    for (const char* key : {"plugin:window|create", "plugin:window|set_size", "plugin:window|set_position",
                            "plugin:window|set_title", "plugin:webview|create_webview_window"}) {
        // count is used rather than at, because at would throw for a key that is absent.
        EXPECT_EQ(tables().allowed_commands.count(key), 0u) << key;
    }
}

// Every grant list is built from whole triples that differ only in origin. All of them share the
// window patterns "chart_win_*" then "main", and none has a webview pattern or a scope.
TEST(AccessTables, EveryEntryIsOneOfTheTripleInOrder) {
    for (const auto& [key, list] : tables().allowed_commands) {
        // The position checks below use i % 3, so they only mean something once the list length is
        // a multiple of three; the ASSERT ends the test at the first key that breaks this.
        ASSERT_EQ(list.size() % 3, 0u) << key;
        for (size_t i = 0; i < list.size(); ++i) {
            const GrantEntry& e = list[i];
            ASSERT_EQ(e.windows.size(), 2u);
            EXPECT_EQ(e.windows[0].text(), "chart_win_*");
            EXPECT_EQ(e.windows[1].text(), "main");
            EXPECT_TRUE(e.webviews.empty());
            EXPECT_FALSE(e.scope_id.has_value());
            // The position within its triple fixes the origin of an entry: local first, then the
            // two remote patterns in this order. For example, index 4 of a six-entry list has 4 %
            // 3 == 1 and must be the first remote pattern.
            switch (i % 3) {
                case 0: EXPECT_TRUE(e.origin.local) << key; break;
                case 1:
                    // ASSERT rather than EXPECT, so that remote is only dereferenced on a remote
                    // entry; a local entry may hold a null pointer here, as the hand-built entries
                    // further down do.
                    ASSERT_FALSE(e.origin.local);
                    EXPECT_EQ(e.origin.remote->text(), "https://vornak.example/*");
                    break;
                case 2:
                    ASSERT_FALSE(e.origin.local);
                    EXPECT_EQ(e.origin.remote->text(), "https://app.vornak.example/*");
                    break;
            }
        }
    }
}

// Eleven manifests: the application's own and ten core ones. The expected order puts the
// application's manifest first, then the core manifests in ascending byte order.
TEST(AccessTables, Manifests) {
    const auto& m = tables().manifests;
    ASSERT_EQ(m.size(), 11u);
    std::vector<std::string> keys;
    for (const auto& [key, manifest] : m) keys.push_back(key);
    EXPECT_EQ(keys.front(), "__application__");
    EXPECT_EQ(std::vector<std::string>(keys.begin() + 1, keys.end()),
              (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                        "core:resources", "core:tray", "core:webview", "core:window"}));

    const PermissionManifest& own = m.at("__application__");
    EXPECT_FALSE(own.default_permission.has_value());
    EXPECT_TRUE(own.permission_sets.empty());
    EXPECT_FALSE(own.global_scope_schema.has_value());
    // The application's own manifest consists of sixteen single-command permissions. Each
    // identifier is derived from its one command.
    ASSERT_EQ(own.permissions.size(), 16u);
    for (const auto& [id, p] : own.permissions) {
        EXPECT_EQ(p.identifier, id);
        EXPECT_FALSE(p.description.has_value());
        EXPECT_FALSE(p.scope_allow.has_value());
        EXPECT_FALSE(p.scope_deny.has_value());
        // Exactly one command, either allowed or denied, so the [0] read below is always in range.
        ASSERT_EQ(p.commands_allow.size() + p.commands_deny.size(), 1u) << id;
        const bool allow = !p.commands_allow.empty();
        std::string name = allow ? p.commands_allow[0] : p.commands_deny[0];
        // Example: commands_deny {"app_window_close"} gives the name "app-window-close" and the
        // identifier "deny-app-window-close", which the next check reads directly.
        for (char& c : name) c = c == '_' ? '-' : c;
        EXPECT_EQ(id, (allow ? "allow-" : "deny-") + name);
    }
    EXPECT_EQ(own.permissions.at("deny-app-window-close").commands_deny, std::vector<std::string>{"app_window_close"});

    const PermissionManifest& core = m.at("core");
    EXPECT_TRUE(core.permissions.empty());
    ASSERT_TRUE(core.default_permission.has_value());
    EXPECT_EQ(core.default_permission->identifier, "default");
    EXPECT_EQ(core.default_permission->description, "");
    // The core default permission names the defaults of the nine plugins counted per plugin above,
    // in this order.
    EXPECT_EQ(core.default_permission->permissions,
              (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"}));
    const PermissionManifest& window = m.at("core:window");
    EXPECT_EQ(window.permissions.at("allow-start-dragging").commands_allow, std::vector<std::string>{"start_dragging"});
    // The window plugin's default set has 28 members. These are the commands that are also granted
    // through "core:default" and so carry two triples.
    EXPECT_EQ(window.default_permission->permissions.size(), 28u);
}

// ---------------------------------------------------------------- the check

struct CheckCase {
    // The command name put to the check, matched as an exact key.
    const char* command;
    // Used as the window label and also as the webview label of the call.
    const char* label;
    // Whether the host marks the call as coming from the local origin; the URL alone does not
    // decide this.
    bool local;
    // The address of the calling page, matched against the remote URL patterns.
    const char* url;
    // The expected outcome: true means check returns no refusal.
    bool allowed;
};

class AccessCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(AccessCheck, Decides) {
    const CheckCase& c = GetParam();
    // The label fills both the window place and the webview place, so a case passes when either
    // kind of label pattern matches it.
    const host::CallOrigin call{c.command, c.label, c.label, c.local, c.url};
    const auto refusal = tables().check(call);
    if (c.allowed) {
        // The streamed refusal is only evaluated when the expectation fails, that is, only when a
        // refusal exists.
        EXPECT_FALSE(refusal.has_value()) << *refusal;
    } else {
        ASSERT_TRUE(refusal.has_value());
        // There is one refusal text for every kind of refusal. For example, "plugin:shell|open"
        // gives "Command plugin:shell|open not allowed by ACL".
        EXPECT_EQ(*refusal, std::string("Command ") + c.command + " not allowed by ACL");
    }
}

// The address local cases carry. It only counts as local together with local == true, as the last
// Origins case shows.
constexpr const char* kLocal = "http://vornak.localhost/index.html";

// Window labels must match "main" or "chart_win_*" exactly, letter case included. "chart_win_"
// passes because '*' may match nothing, while "chart_win" lacks the underscore. "setup_wizard"
// fits neither pattern, so even plugin commands are refused for it.
INSTANTIATE_TEST_SUITE_P(
    Labels, AccessCheck,
    ::testing::Values(CheckCase{"app_window_minimize", "main", true, kLocal, true},
                      CheckCase{"app_window_minimize", "Main", true, kLocal, false},
                      CheckCase{"app_window_minimize", "MAIN", true, kLocal, false},
                      CheckCase{"app_window_minimize", "mainx", true, kLocal, false},
                      CheckCase{"app_window_minimize", "xmain", true, kLocal, false},
                      CheckCase{"app_window_minimize", "", true, kLocal, false},
                      CheckCase{"app_window_minimize", "chart_win", true, kLocal, false},
                      CheckCase{"app_window_minimize", "chart_win_", true, kLocal, true},
                      CheckCase{"app_window_minimize", "chart_win_123", true, kLocal, true},
                      CheckCase{"app_window_minimize", "chart_win_1733000000000_1", true, kLocal, true},
                      CheckCase{"app_window_minimize", "Chart_win_1", true, kLocal, false},
                      CheckCase{"app_window_minimize", "xchart_win_1", true, kLocal, false},
                      CheckCase{"app_window_minimize", "setup_wizard", true, kLocal, false},
                      CheckCase{"plugin:window|start_dragging", "setup_wizard", true, kLocal, false},
                      CheckCase{"plugin:app|version", "setup_wizard", true, kLocal, false}));

// Remote calls pass only over https, to exactly vornak.example or app.vornak.example on the
// default port (":443" written out passes, 444 and 8443 fail), with any user info, path, query or
// fragment. The host is compared without regard to case. A granted host that appears only in the
// user info, the path or the query does not count.
INSTANTIATE_TEST_SUITE_P(
    Origins, AccessCheck,
    ::testing::Values(
        CheckCase{"fetch_tradingview_watchlists_silent", "chart_win_17", false, "https://app.vornak.example/chart", true},
        CheckCase{"fetch_tradingview_watchlists_silent", "chart_win_17", false,
                  "https://app.vornak.example/a/b/c?x=1&y=2#frag", true},
        CheckCase{"app_window_close", "main", false, "https://vornak.example/", true},
        CheckCase{"app_window_close", "main", false, "https://vornak.example", true},
        CheckCase{"app_window_close", "main", false, "https://vornak.example/chart?symbol=BTC#top", true},
        CheckCase{"app_window_close", "main", false, "https://VORNAK.example/chart", true},
        CheckCase{"app_window_close", "main", false, "https://vornak.example:443/chart", true},
        CheckCase{"app_window_close", "main", false, "https://user:pw@vornak.example/chart", true},
        CheckCase{"app_window_close", "main", false, "http://vornak.example/chart", false},
        CheckCase{"app_window_close", "main", false, "http://app.vornak.example/chart", false},
        CheckCase{"app_window_close", "main", false, "wss://vornak.example/chart", false},
        CheckCase{"app_window_close", "main", false, "https://vornak.example:8443/chart", false},
        CheckCase{"app_window_close", "main", false, "https://vornak.example:444/", false},
        CheckCase{"app_window_close", "main", false, "https://pay.vornak.example/", false},
        CheckCase{"app_window_close", "main", false, "https://evil.example/", false},
        CheckCase{"app_window_close", "main", false, "https://vornak.example.evil.example/", false},
        CheckCase{"app_window_close", "main", false, "https://evilvornak.example/", false},
        CheckCase{"app_window_close", "main", false, "https://vornak.example@evil.example/", false},
        CheckCase{"app_window_close", "main", false, "https://evil.example/https://vornak.example/", false},
        CheckCase{"app_window_close", "main", false, "https://evil.example/?https://vornak.example/", false},
        CheckCase{"app_window_close", "main", false, "https://www.tradingview.com/", false},
        CheckCase{"app_window_close", "main", false, "about:blank", false},
        CheckCase{"app_window_close", "main", false, "", false},
        CheckCase{"app_window_close", "main", false, "not a url", false},
        // The local origin's address is only local when the host says so.
        CheckCase{"app_window_close", "main", false, "http://vornak.localhost/index.html", false}));

// Command keys are exact: a different case, a trailing space, a missing "plugin:" prefix, an
// unknown plugin and window-changing commands outside the grants are all refused.
INSTANTIATE_TEST_SUITE_P(
    Commands, AccessCheck,
    ::testing::Values(CheckCase{"plugin:window|start_dragging", "main", true, kLocal, true},
                      CheckCase{"plugin:window|internal_toggle_maximize", "main", true, kLocal, true},
                      CheckCase{"plugin:window|is_fullscreen", "chart_win_9", false, "https://vornak.example/x", true},
                      CheckCase{"plugin:app|version", "main", true, kLocal, true},
                      CheckCase{"plugin:menu|set_as_help_menu_for_nsapp", "main", true, kLocal, true},
                      CheckCase{"plugin:tray|set_visible", "main", true, kLocal, true},
                      CheckCase{"plugin:window|set_size", "main", true, kLocal, false},
                      CheckCase{"plugin:window|create", "main", true, kLocal, false},
                      CheckCase{"plugin:window|set_title", "main", true, kLocal, false},
                      CheckCase{"plugin:webview|create_webview_window", "main", true, kLocal, false},
                      CheckCase{"plugin:shell|open", "main", true, kLocal, false},
                      CheckCase{"window|start_dragging", "main", true, kLocal, false},
                      CheckCase{"app_delete_everything", "main", true, kLocal, false},
                      CheckCase{"App_Window_Minimize", "main", true, kLocal, false},
                      CheckCase{"app_window_minimize ", "main", true, kLocal, false},
                      CheckCase{"", "main", true, kLocal, false}));

// resolve returns only the grant entries whose origin fits the call, not every entry listed under
// the command.
TEST(AccessCheck, RetainedEntriesAreThoseOfTheCallsOrigin) {
    const host::CallOrigin local{"plugin:window|is_fullscreen", "main", "main", true, kLocal};
    auto r = tables().resolve(local);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 3u);  // one local entry per granting permission
    for (const GrantEntry* e : *r) EXPECT_TRUE(e->origin.local);

    // A remote call from app.vornak.example keeps only the third member of the triple, the one
    // with that host's pattern.
    const host::CallOrigin remote{"app_window_close", "chart_win_1", "chart_win_1", false, "https://app.vornak.example/"};
    r = tables().resolve(remote);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0]->origin.remote->text(), "https://app.vornak.example/*");
}

// The entry has no window patterns and one webview pattern. Because the webview label is the third
// field of the call, a call whose webview label matches is granted even though its window label
// matches nothing, and the swapped call is refused.
TEST(AccessCheck, WebviewLabelPatternsAlsoGrant) {
    AccessTables t;
    t.has_app_manifest = true;
    t.allowed_commands["cmd"].push_back(
        GrantEntry{OriginContext{true, nullptr}, {}, {GlobPattern::compile("panel_*")}, std::nullopt});
    EXPECT_FALSE(t.check({"cmd", "other", "panel_1", true, kLocal}).has_value());
    EXPECT_TRUE(t.check({"cmd", "panel_1", "other", true, kLocal}).has_value());
}

// The same local entry is placed in both tables, and the denial decides.
TEST(AccessCheck, DeniedTableWinsOverGrants) {
    AccessTables t;
    t.has_app_manifest = true;
    const GrantEntry local{OriginContext{true, nullptr}, {GlobPattern::compile("main")}, {}, std::nullopt};
    t.allowed_commands["cmd"].push_back(local);
    t.denied_commands["cmd"].push_back(local);
    EXPECT_EQ(t.check({"cmd", "main", "main", true, kLocal}), std::optional<std::string>("Command cmd not allowed by ACL"));
    // A denial for local pages does not touch remote calls.
    auto pattern = UrlPattern::compile("https://vornak.example/*");
    ASSERT_TRUE(pattern.ok());
    t.allowed_commands["cmd"].push_back(GrantEntry{
        OriginContext{false, std::make_shared<const UrlPattern>(*pattern)}, {GlobPattern::compile("main")}, {}, std::nullopt});
    // The remote grant added here is honoured because the denial entry only covers local calls.
    EXPECT_FALSE(t.check({"cmd", "main", "main", false, "https://vornak.example/"}).has_value());
}

// Without the application's manifest, a local call of a command outside the plugins passes with no
// entry at all. The same command from a remote page is refused, and so is a plugin command even
// when called locally.
TEST(AccessCheck, UnboundCallsWithoutAManifestOfTheApplication) {
    AccessTables t;
    t.has_app_manifest = false;
    // Only local calls of non-stock commands go unbound; the others stay refused.
    EXPECT_FALSE(t.check({"own_cmd", "any", "any", true, kLocal}).has_value());
    EXPECT_TRUE(t.check({"own_cmd", "any", "any", false, "https://vornak.example/"}).has_value());
    EXPECT_TRUE(t.check({"plugin:window|close", "main", "main", true, kLocal}).has_value());
}

TEST(AccessCheck, ChannelFetchNeedsNoGrant) {
    // The channel fetch command passes from an unlisted label and an outside https origin. check
    // returns an empty optional, which EXPECT_FALSE reads as false.
    EXPECT_FALSE(tables().check({CHANNEL_FETCH_COMMAND, "setup_wizard", "setup_wizard", false, "https://evil.example/"}));
}

// ---------------------------------------------------------------- patterns

TEST(GlobPattern, Matches) {
    struct Case {
        const char* pattern;
        const char* label;
        bool match;
    };
    // Only '*' is special: '?' and brackets match themselves. Matching covers the whole label and
    // respects letter case. '*' can match nothing, but "a*a" still needs two separate a's, so "a"
    // fails.
    for (const Case& c : std::initializer_list<Case>{
             {"main", "main", true},
             {"main", "main2", false},
             {"main", "Main", false},
             {"main", "", false},
             {"chart_win_*", "chart_win_", true},
             {"chart_win_*", "chart_win_1_2", true},
             {"chart_win_*", "chart_win", false},
             {"*", "", true},
             {"*", "anything", true},
             {"a*b*c", "abc", true},
             {"a*b*c", "aXbYc", true},
             {"a*b*c", "acb", false},
             {"a*a", "a", false},
             {"a*a", "aa", true},
             {"*_x", "a_x", true},
             {"ma?n", "main", false},
             {"ma?n", "ma?n", true},
             {"[m]ain", "main", false},
         }) {
        // Each pattern is compiled anew for its case, with no cache involved.
        EXPECT_EQ(GlobPattern::compile(c.pattern).matches(c.label), c.match) << c.pattern << " / " << c.label;
    }
}

// Parts the pattern text leaves out are filled in: user name, password, search and hash become
// "*", and the default https port is stored as an empty port.
TEST(UrlPattern, ReadsComponentsWithTheAdjustments) {
    auto p = UrlPattern::compile("https://vornak.example/*");
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p->component(UrlPattern::Protocol), "https");
    EXPECT_EQ(p->component(UrlPattern::Username), "*");
    EXPECT_EQ(p->component(UrlPattern::Password), "*");
    EXPECT_EQ(p->component(UrlPattern::Hostname), "vornak.example");
    EXPECT_EQ(p->component(UrlPattern::Port), "");
    EXPECT_EQ(p->component(UrlPattern::Pathname), "/*");
    EXPECT_EQ(p->component(UrlPattern::Search), "*");
    EXPECT_EQ(p->component(UrlPattern::Hash), "*");

    struct Case {
        const char* text;
        const char* pathname;
        const char* search;
        const char* hash;
        const char* port;
    };
    // A path of "" or "/" becomes "*". An empty "?" or "#" leaves the search or the hash at "*".
    // ":443" on https becomes empty, while 8443 and "*" are kept as written.
    for (const Case& c : std::initializer_list<Case>{
             {"https://h.example", "*", "*", "*", ""},
             {"https://h.example/", "*", "*", "*", ""},
             {"https://h.example/a", "/a", "*", "*", ""},
             {"https://h.example/a?", "/a", "*", "*", ""},
             {"https://h.example/a?q=1#", "/a", "q=1", "*", ""},
             {"https://h.example/a#f", "/a", "*", "f", ""},
             {"https://h.example:443/a", "/a", "*", "*", ""},
             {"https://h.example:8443/a", "/a", "*", "*", "8443"},
             {"https://h.example:*/a", "/a", "*", "*", "*"},
         }) {
        auto q = UrlPattern::compile(c.text);
        ASSERT_TRUE(q.ok()) << c.text << ": " << q.error();
        EXPECT_EQ(q->component(UrlPattern::Pathname), c.pathname) << c.text;
        EXPECT_EQ(q->component(UrlPattern::Search), c.search) << c.text;
        EXPECT_EQ(q->component(UrlPattern::Hash), c.hash) << c.text;
        EXPECT_EQ(q->component(UrlPattern::Port), c.port) << c.text;
    }
}

// Refused: texts with no scheme, an empty scheme, a scheme starting with a digit or an empty host,
// ports outside the valid range (99999 > 65535) or not numeric, and path syntax beyond plain '*',
// such as ":id", "(a|b)", "{x}?" and "*+".
TEST(UrlPattern, RefusesWhatItCannotRead) {
    for (const char* text : {"", "vornak.example/*", "://vornak.example/*", "https:///x", "https://h.example:99999/",
                             "https://h.example:abc/", "https://h.example/:id", "https://h.example/(a|b)",
                             "https://h.example/{x}?", "https://h.example/*+", "1https://h.example/"}) {
        const auto p = UrlPattern::compile(text);
        EXPECT_FALSE(p.ok()) << text;
        if (!p.ok()) {
            // The error message quotes the text that was refused.
            EXPECT_NE(p.error().find(text), std::string::npos);
        }
    }
}

// A path without '*' must match exactly, while the defaulted search and hash accept any query and
// fragment. "*.h.example" needs a subdomain. A port written as ":0443" counts as 443, a backslash
// after an https host reads as '/', and "\\*" matches a literal star.
TEST(UrlPattern, Matches) {
    struct Case {
        const char* pattern;
        const char* url;
        bool match;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"https://h.example/a", "https://h.example/a", true},
             {"https://h.example/a", "https://h.example/a?x#y", true},
             {"https://h.example/a", "https://h.example/ab", false},
             {"https://h.example/a/*", "https://h.example/a/", true},
             {"https://h.example/a/*", "https://h.example/a", false},
             {"https://h.example/a?q=1", "https://h.example/a?q=1", true},
             {"https://h.example/a?q=1", "https://h.example/a?q=2", false},
             {"https://*.h.example/*", "https://x.h.example/p", true},
             {"https://*.h.example/*", "https://h.example/p", false},
             {"https://h.example:8443/*", "https://h.example:8443/p", true},
             {"https://h.example:8443/*", "https://h.example/p", false},
             {"https://h.example/*", "https://h.example:443/p", true},
             {"https://h.example/*", "https://h.example:0443/p", true},
             {"https://h.example/*", "https://h.example\\p", true},
             {"*://h.example/*", "http://h.example/p", true},
             {"https://u@h.example/*", "https://h.example/p", false},
             {"https://u@h.example/*", "https://u@h.example/p", true},
             {"https://h.example/\\*", "https://h.example/*", true},
             {"https://h.example/\\*", "https://h.example/x", false},
             {"https://[::1]:8080/*", "https://[::1]:8080/x", true},
         }) {
        auto p = UrlPattern::compile(c.pattern);
        ASSERT_TRUE(p.ok()) << c.pattern << ": " << p.error();
        EXPECT_EQ(p->matches(c.url), c.match) << c.pattern << " / " << c.url;
    }
}

// Scheme and host are lowercased, while user name, password, path and fragment keep their letter
// case. The default port is emptied, and search and hash lose their leading '?' and '#'.
TEST(SplitUrl, Components) {
    const auto u = split_url("HTTPS://User:Pw@Vornak.Example:443/A/b?q=1#F");
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->protocol, "https");
    EXPECT_EQ(u->username, "User");
    EXPECT_EQ(u->password, "Pw");
    EXPECT_EQ(u->hostname, "vornak.example");
    EXPECT_EQ(u->port, "");
    EXPECT_EQ(u->pathname, "/A/b");
    EXPECT_EQ(u->search, "q=1");
    EXPECT_EQ(u->hash, "F");

    EXPECT_EQ(split_url("http://h.example")->pathname, "/");
    EXPECT_EQ(split_url("http://h.example:8080")->port, "8080");
    // The '#' comes first here, so "x?y" is all fragment and the search stays empty.
    EXPECT_EQ(split_url("http://h.example#x?y")->hash, "x?y");
    EXPECT_EQ(split_url("http://h.example/p#x?y")->search, "");
    EXPECT_EQ(split_url("mailto:a@b.example")->hostname, "");
    // Dot segments are resolved: "/a/../b/./c" drops "a" with ".." and the "." segment, giving
    // "/b/c".
    EXPECT_EQ(split_url("https://h.example/a/../b/./c")->pathname, "/b/c");
    // Refused: no scheme, a bare path, an empty host, a port above 65535 or not numeric, an
    // unclosed IPv6 bracket and a space in the host.
    for (const char* bad : {"", "h.example/x", "/path", "https://", "https://h.example:70000/", "https://h.example:x/",
                            "https://[::1/", "https://exa mple/"}) {
        EXPECT_FALSE(split_url(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace vornak::context
