// The terminal side of bench_host: the terminal as it starts (its application context, its main
// window with its browser switches and page scripts, its command dispatcher), plus what the
// benchmark needs to read the figures out of it. Nothing of the terminal's own is changed: the
// figures are read from the browser's own records (paint and load timings) through the host's
// IPC, under command names of the benchmark's own.
//
// Usage: host_bench_terminal start         prints "PAINT <epoch ms>" at the boot page's first
//                                         contentful paint, then ends
//        host_bench_terminal open <n>      once the main window shows the chart application,
//                                         opens <n> detached chart windows one after another
//                                         from its page, firing stock calls during each open
//                                         until the new page has loaded; prints "OPEN <ms>" and
//                                         "OPEN_PAINT <ms>" per window (the page's call to the
//                                         new page's load, and to its first contentful paint)
//                                         and "LATENCY <json>", then ends
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "vornak/context/context.hpp"
#include "vornak/host/host.hpp"
#include "vornak/shell/commands.hpp"
#include "vornak/shell/main_window.hpp"

using namespace vornak;
using namespace vornak::host;

namespace {

void say(const std::string& s) {
    static std::mutex m;
    std::lock_guard lock(m);
    std::fputs((s + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The terminal's tables, and the benchmark's own commands from any window.
class BenchAcl : public AccessControl {
public:
    explicit BenchAcl(std::shared_ptr<const AccessControl> inner) : inner_(std::move(inner)) {}
    std::optional<std::string> check(const CallOrigin& o) const override {
        if (o.command.starts_with("bench_")) return std::nullopt;
        return inner_ ? inner_->check(o) : std::optional<std::string>("Command " + std::string(o.command) + " not allowed by ACL");
    }

private:
    std::shared_ptr<const AccessControl> inner_;
};

// Asked again and again of a window until it answers: an evaluation that finds nothing to
// report yet does nothing.
void keep_asking(App app, std::string label, std::string script, std::shared_ptr<std::atomic<bool>> answered) {
    app.spawn([app, label, script, answered]() mutable {
        while (!answered->load()) {
            auto w = app.get_webview_window(label);
            if (!w) return;
            (void)w->eval(script);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    });
}

const char* kPaintProbe = R"JS((function () {
  if (window.__benchPaint || !location.href.startsWith('http://vornak.localhost/')) return;
  var e = performance.getEntriesByName('first-contentful-paint')[0];
  if (!e) return;
  window.__benchPaint = true;
  window.__VORNAK_INTERNALS__.invoke('bench_paint', { at: performance.timeOrigin + e.startTime });
})())JS";

const char* kChartReadyProbe = R"JS((function () {
  if (window.__benchReady || !location.href.startsWith('https://vornak.example/chart') || document.readyState !== 'complete' ||
      document.getElementById('vornak-boot-curtain')) return;
  window.__benchReady = true;
  window.__VORNAK_INTERNALS__.invoke('bench_ready', {});
})())JS";

// The new page's load and its first contentful paint, each reported once as it comes (either
// may come first).
const char* kLoadProbe = R"JS((function () {
  if (!location.href.startsWith('https://vornak.example/chart')) return;
  var n = performance.getEntriesByType('navigation')[0];
  if (!window.__benchLoaded && n && n.loadEventEnd > 0) {
    window.__benchLoaded = true;
    window.__VORNAK_INTERNALS__.invoke('bench_loaded', { at: performance.timeOrigin + n.loadEventEnd });
  }
  var p = performance.getEntriesByName('first-contentful-paint')[0];
  if (!window.__benchPainted && p) {
    window.__benchPainted = true;
    window.__VORNAK_INTERNALS__.invoke('bench_painted', { at: performance.timeOrigin + p.startTime });
  }
})())JS";

// In the main window: each open is the page's own call, as the chart application makes it;
// stock calls are fired from 50 ms after it until the new page has loaded, those made before the
// call answers (the window's build) apart from the rest, and a few before the open as the idle
// figure.
std::string open_script(int opens) {
    return R"JS((async function () {
  var inv = function (c, a) { return window.__VORNAK_INTERNALS__.invoke(c, a); };
  var idle = [], building = [], loading = [];
  var sample = async function (into) { var t = performance.now(); await inv('plugin:app|version'); into.push(performance.now() - t); };
  for (var k = 0; k < )JS" + std::to_string(opens) + R"JS(; k++) {
    for (var i = 0; i < 40; i++) await sample(idle);
    var t0 = Date.now(), built = false, loaded = false, label = null;
    window.__vornakNativeInvoke('app_open_detached_chart_window', {}).then(function (l) { label = l; built = true; },
      function (e) { label = 'ERROR ' + e; built = true; });
    await new Promise(function (r) { setTimeout(r, 50); });
    while (!built) await sample(building);
    var opened = inv('bench_opened', { t0: t0, label: label }).then(function () { loaded = true; }, function () { loaded = true; });
    while (!loaded) await sample(loading);
    await opened;
    await new Promise(function (r) { setTimeout(r, 300); });  // the detached windows' cooldown
  }
  inv('bench_report', { idle: idle, building: building, loading: loading });
})())JS";
}

struct Opens {
    std::mutex m;
    std::map<std::string, std::shared_ptr<Responder>> waiting;  // label -> the open's answer, until loaded
    std::map<std::string, double> t0;                           // label -> the open's start, until loaded and painted
    std::map<std::string, unsigned> seen;                       // label -> 1 loaded | 2 painted
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> asked;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "start";
    const int opens = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    Context ctx = context::generate_application_context_on_thread(context::embedded_asset_table());
    ctx.acl = std::make_shared<BenchAcl>(ctx.acl);
    auto state = std::make_shared<Opens>();
    auto ready_once = std::make_shared<std::atomic<bool>>(false);

    auto handler = [mode, opens, state, ready_once](App& app, CommandCall& call) -> bool {
        if (!call.command.starts_with("bench_")) return shell::dispatch_command(app, call);
        const Json args = call.args ? *call.args : Json::object();
        if (call.command == "bench_paint") {
            char buf[64];
            std::snprintf(buf, sizeof buf, "PAINT %.1f", args.value("at", 0.0));
            say(buf);
            call.responder.resolve(nullptr);
            if (mode == "start") app.spawn([app]() mutable { app.exit(0); });
            return true;
        }
        if (call.command == "bench_ready") {
            call.responder.resolve(nullptr);
            if (!ready_once->exchange(true)) (void)app.get_webview_window("main")->eval(open_script(opens));
            return true;
        }
        if (call.command == "bench_opened") {
            const std::string label = args.value("label", "");
            if (!label.starts_with("chart_win_")) {
                say("ERROR the detached window did not open: " + label);
                app.spawn([app]() mutable { app.exit(1); });
                return true;
            }
            auto answered = std::make_shared<std::atomic<bool>>(false);
            {
                std::lock_guard lock(state->m);
                state->waiting[label] = std::make_shared<Responder>(std::move(call.responder));
                state->t0[label] = args.value("t0", 0.0);
                state->asked[label] = answered;
            }
            keep_asking(app, label, kLoadProbe, answered);
            return true;
        }
        if (call.command == "bench_loaded" || call.command == "bench_painted") {
            call.responder.resolve(nullptr);
            const bool loaded = call.command == "bench_loaded";
            const std::string label = call.webview_label;
            std::shared_ptr<Responder> opened;
            double t0;
            bool both;
            {
                std::lock_guard lock(state->m);
                auto it = state->t0.find(label);
                if (it == state->t0.end()) return true;
                t0 = it->second;
                if (loaded) {
                    auto w = state->waiting.find(label);
                    if (w != state->waiting.end()) {
                        opened = w->second;
                        state->waiting.erase(w);
                    }
                }
                both = (state->seen[label] |= loaded ? 1u : 2u) == 3u;
                if (both) {
                    state->t0.erase(it);
                    state->asked[label]->store(true);
                }
            }
            char buf[64];
            std::snprintf(buf, sizeof buf, "%s %.1f", loaded ? "OPEN" : "OPEN_PAINT", args.value("at", 0.0) - t0);
            say(buf);
            // The stock calls stop at the load (the open call's answer), not at the paint or the close.
            if (opened) opened->resolve(nullptr);
            if (both)
                app.spawn([app, label]() mutable {
                    if (auto w = app.get_webview_window(label)) (void)w->close();
                });
            return true;
        }
        if (call.command == "bench_report") {
            say("LATENCY " + args.dump());
            call.responder.resolve(nullptr);
            app.spawn([app]() mutable { app.exit(0); });
            return true;
        }
        return false;
    };

    auto app = Builder::default_builder()
                   .invoke_handler(handler)
                   .setup([mode, ready_once](App& app) -> Status {
                       if (auto st = shell::create_main_window(app); !st) return st;
                       keep_asking(app, "main", mode == "start" ? kPaintProbe : kChartReadyProbe,
                                   mode == "start" ? std::make_shared<std::atomic<bool>>(false) : ready_once);
                       return {};
                   })
                   .build(std::move(ctx));
    if (!app) {
        std::fprintf(stderr, "host_bench_terminal: %s\n", app.error().c_str());
        return 2;
    }
    run(app.value());
}
