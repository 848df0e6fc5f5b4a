// A small program on the real window host, for the end-to-end tests in this folder: a test
// context (its own access rules and local pages), two windows, and commands that exercise the
// host. It reports what happens on stdout, one line per event:
//   DISPLAY <display> <auth>  the X display it was given (headed runs), first
//   READY <labels>            the set-up step has built its windows
//   NAV <label> <0|1> <url>   the navigation handler was asked (1 = allowed)
//   CALL <label> <cmd> <url> <args>  a command reached the handler
//
// Usage: host_e2e_app <mode>
//   windows      "main" on the local page, "second" on $E2E_REMOTE_URL
//   one          "main" only
//   setup-fails  the set-up step fails
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vornak/host/host.hpp"

using namespace vornak;
using namespace vornak::host;

namespace {

// Guards stdout so that each event line is written whole even when callers on different threads
// report at once.
std::mutex out_m;
void say(const std::string& line) {
    std::lock_guard lock(out_m);
    // Each line is flushed at once, so a test reading the pipe sees the event as soon as it
    // happens.
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Grants the two test windows every command except "forbidden", from the local origin and
// from https://vornak.example only.
class TestAcl : public AccessControl {
public:
    // Returns nothing to allow the call, or else the refusal text. For example, "echo" from window
    // main on a local page passes, while "forbidden" from the same place gets "Command forbidden
    // not allowed by ACL".
    std::optional<std::string> check(const CallOrigin& o) const override {
        const bool window = o.window_label == "main" || o.window_label == "second";
        const bool page = o.local || std::string_view(o.url).starts_with("https://vornak.example/");
        if (window && page && o.command != "forbidden") return std::nullopt;
        return "Command " + std::string(o.command) + " not allowed by ACL";
    }
};

// 'unsafe-inline' lets the page's inline script run. Since 'unsafe-eval' is absent, the page's
// eval('1') throws, and the page records that in __evalAllowed.
const char* kCsp = "default-src 'self'; script-src 'self' 'unsafe-inline'; object-src 'none'";

LocalResponse resolve(const LocalRequest& req) {
    std::string path = req.url.substr(std::strlen("http://vornak.localhost"));
    if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
    std::string body;
    std::string type = "text/html";
    // The main page records the order of the scripts that ran before it and whether eval works. It
    // also offers a drag region, links that the navigation check refuses or allows by the word
    // refuse in their URL, and a same-origin iframe.
    if (path == "/" || path == "/index.html") {
        body = R"(<!doctype html><html><head><title>Local page</title>
<script>window.__pageSaw = JSON.stringify(window.__order || null);
try { eval('1'); window.__evalAllowed = true; } catch (e) { window.__evalAllowed = false; }</script></head>
<body><div id="drag" data-vornak-drag-region style="width:300px;height:80px;background:#ccc">drag here</div>
<div id="plain" style="width:300px;height:80px">no region</div>
<p><a id="tg" href="tg://resolve?domain=refuse_tg">Telegram</a> <a id="mail" href="mailto:refuse@example.com">mail</a>
<a id="tg_ok" href="tg://resolve?domain=allowed_tg">Telegram allowed</a> <a id="mail_ok" href="mailto:allowed@example.com">mail allowed</a></p>
<iframe id="frame" src="/frame.html"></iframe></body></html>)";
    } else if (path == "/frame.html") {
        body = "<!doctype html><title>Frame</title><p>frame</p>";
    } else if (path == "/second.html") {
        body = "<!doctype html><title>Second local</title><p>second</p>";
    } else {
        // Unknown paths get a plain 404 that carries no policy or origin header.
        const std::string text = "asset not found: " + path;
        return LocalResponse{404, {{"Content-Type", "text/plain"}}, {text.begin(), text.end()}};
    }
    // Allow-Origin repeats the requesting window's origin, so that origin may read the response.
    LocalResponse res{200, {{"Content-Type", type}, {"Content-Security-Policy", kCsp}, {"Access-Control-Allow-Origin", req.window_origin}}, {}};
    res.body.assign(body.begin(), body.end());
    return res;
}

// Page scripts that record the order they ran in and what they found.
const char* kScriptA =
    "window.__order = (window.__order || []).concat(['A:' + document.readyState + ':' + typeof "
    "window.__VORNAK_INTERNALS__]);"
    "window.__darkAtStart = matchMedia('(prefers-color-scheme: dark)').matches;"
    "window.addEventListener('load', () => window.__VORNAK_INTERNALS__.invoke('loaded', {}));";
// Runs after A and appends to the array A made. A function called without a receiver gets
// undefined as its this only in strict mode, so the entry ends in strict when the directive took
// effect.
const char* kScriptB =
    "'use strict'; window.__order.push('B:' + document.readyState + ':' + ((function () { return this === undefined; "
    "})() ? 'strict' : 'sloppy'));";

// Logs every call first, then answers by command name. It returns true once a command is taken and
// false for any name it does not know.
bool handler(App& app, CommandCall& call) {
    // A call without parsed arguments is logged as raw.
    say("CALL " + call.webview_label + " " + call.command + " " + call.url + " " + (call.args ? call.args->dump() : "raw"));
    if (call.command == "loaded") {
        call.responder.resolve(nullptr);
        return true;
    }
    if (call.command == "echo") {
        // Echoes the arguments back, or the string raw when there are none.
        call.responder.resolve(call.args ? *call.args : Json("raw"));
        return true;
    }
    if (call.command == "reject") {
        call.responder.reject("E_TEST: refused on purpose");
        return true;
    }
    if (call.command == "url_arg") {
        // When the argument yields no string, the call is rejected with the accessor's own error
        // text.
        auto u = call.required_string("url");
        if (!u) call.responder.reject(u.error());
        else call.responder.resolve(*u);
        return true;
    }
    if (call.command == "eval_order") {
        // Several threads evaluate numbered scripts in the calling window at once; each thread's
        // scripts must arrive in its own order.
        const int threads = call.args->value("threads", 4), each = call.args->value("each", 50);
        // The responder moves into shared ownership so that the spawned task can answer after this
        // handler has returned.
        auto responder = std::make_shared<Responder>(std::move(call.responder));
        const std::string label = call.webview_label;
        // The task runs off the handler, so the handler returns true at once and the answer comes
        // later.
        app.spawn([app, responder, label, threads, each]() mutable {
            auto win = app.get_webview_window(label);
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; ++t)
                pool.emplace_back([win, t, each]() mutable {
                    for (int i = 0; i < each; ++i)
                        (void)win->eval("window.__evals.push('" + std::to_string(t) + ":" + std::to_string(i) + "')");
                });
            // The call resolves only after every thread's eval calls have returned, with the
            // number of scripts sent.
            for (auto& th : pool) th.join();
            responder->resolve(threads * each);
        });
        return true;
    }
    if (call.command == "native_handle") {
        auto h = app.get_webview_window(call.webview_label)->native_handle();
        if (!h) call.responder.reject(h.error());
        else call.responder.resolve(*h);
        return true;
    }
    if (call.command == "open_window") {
        // A window built from a task, off the event loop, as detached chart windows are.
        auto responder = std::make_shared<Responder>(std::move(call.responder));
        // Each setting falls back to its default when the arguments omit it.
        const std::string label = call.args->value("label", "chart_win_1");
        const std::string args = call.args->value("browser_args", "--disable-features=Translate");
        const std::string title = call.args->value("title", "Host test window");
        const bool resizable = call.args->value("resizable", true), maximizable = call.args->value("maximizable", true);
        app.spawn([app, responder, label, args, title, resizable, maximizable]() mutable {
            WebviewWindowBuilder b(app, label, WebviewUrl::app("second.html"));
            b.title(title)
                .inner_size(640, 480)
                .resizable(resizable)
                .maximizable(maximizable)
                .additional_browser_args(args)
                .initialization_script_for_main_only(kScriptA)
                .initialization_script_for_main_only(kScriptB);
            auto w = b.build();
            // A failed build rejects the call. A successful one focuses the window and answers
            // with its label.
            if (!w) return responder->reject(w.error());
            (void)w->set_focus();
            responder->resolve(w->label());
        });
        return true;
    }
    // Lets a test see what the page gets when a call is never answered.
    if (call.command == "drop") return true;  // the call object and its responder go away unanswered
    if (call.command == "window_state") {
        auto win = app.get_webview_window(call.webview_label);
        // The answer holds three booleans, each read from the window's state query.
        Json state = {{"maximized", *win->is_maximized()}, {"minimized", *win->is_minimized()},
                      {"fullscreen", *win->is_fullscreen()}};
        call.responder.resolve(state);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // With no argument, the mode is windows.
    const std::string mode = argc > 1 ? argv[1] : "windows";
    // Headed runs print DISPLAY before anything else, so a test can reach the same X server. An
    // unset or empty XAUTHORITY prints as -.
    if (const char* display = std::getenv("DISPLAY"); display && *display) {
        const char* auth = std::getenv("XAUTHORITY");
        say(std::string("DISPLAY ") + display + " " + (auth && *auth ? auth : "-"));
    }
    Context ctx;
    ctx.config.product_name = "Host test";
    ctx.config.identifier = "com.vornak.hosttest";
    ctx.package_info.name = "Host-Test";
    ctx.package_info.version = "0.0.1";
    ctx.acl = std::make_shared<TestAcl>();
    // Requests for local pages are answered by resolve above.
    ctx.resolve_local = resolve;

    auto app = Builder::default_builder()
                   .invoke_handler(handler)
                   .setup([mode](App& app) -> Status {
                       // In setup-fails mode, the set-up step returns an error before any window
                       // is built.
                       if (mode == "setup-fails") return make_error("deliberate failure");
                       // Makes one navigation check per label: any URL containing refuse is
                       // denied, so the refuse_tg and refuse@ links are refused and the allowed
                       // ones pass. Each decision is logged as NAV.
                       auto nav = [](std::string label) {
                           return [label](const url::Url& u) {
                               const bool ok = u.as_str().find("refuse") == std::string::npos;
                               say("NAV " + label + " " + (ok ? "1" : "0") + " " + u.as_str());
                               return ok;
                           };
                       };
                       // The scripts are added in the order A, B, and then the one creating
                       // __evals, the array that eval_order fills.
                       WebviewWindowBuilder main(app, "main", WebviewUrl::app("index.html"));
                       main.title("Host test \u2014 main")
                           .inner_size(900, 600)
                           .min_inner_size(700, 450)
                           .theme(Theme::Dark)
                           .background_color({9, 13, 22, 255})
                           .additional_browser_args("--disable-features=Translate")
                           .initialization_script_for_main_only(kScriptA)
                           .initialization_script_for_main_only(kScriptB)
                           .initialization_script_for_main_only("window.__evals = [];")
                           .on_navigation(nav("main"));
                       // Red, half-transparent green, blue, and a fully transparent pixel.
                       if (auto st = main.icon(Icon{{255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 1, 2, 3, 0}, 2, 2}); !st)
                           return st;
                       // The window is built only after its icon was accepted, since an icon error
                       // ends set-up with that status.
                       auto m = main.build();
                       if (!m) return make_error(m.error());
                       std::string labels = "main";
                       // Only windows mode adds the second window, which shows a remote page.
                       if (mode == "windows") {
                           const char* remote = std::getenv("E2E_REMOTE_URL");
                           // E2E_REMOTE_URL replaces the remote page. The default lies under the
                           // origin that the access rules allow.
                           auto target = url::parse(remote ? remote : "https://vornak.example/remote.html");
                           if (!target) return make_error(target.error());
                           WebviewWindowBuilder second(app, "second", WebviewUrl::external(*target));
                           second.title("Host test second")
                               .inner_size(700, 500)
                               .additional_browser_args("--disable-features=Translate")
                               .initialization_script_for_main_only(kScriptA)
                               .initialization_script_for_main_only(kScriptB)
                               .initialization_script_for_main_only("window.__evals = [];")
                               .on_navigation(nav("second"));
                           auto s = second.build();
                           if (!s) return make_error(s.error());
                           labels += " second";
                       }
                       // READY is printed after every window is built, so a test can wait for it
                       // before acting.
                       say("READY " + labels);
                       return {};
                   })
                   .build(std::move(ctx));
    // A failed build is reported on stderr with exit code 2.
    if (!app) {
        std::fprintf(stderr, "build failed: %s\n", app.error().c_str());
        return 2;
    }
    // run drives the event loop. If it returns, main ends with 0 by the language's rule for main.
    run(app.value());
}
