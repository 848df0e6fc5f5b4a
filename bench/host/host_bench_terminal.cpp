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
//                                         until the new page has loaded; prints "OPEN <ms>" per
//                                         window (the page's call to the new page's load) and
//                                         "LATENCY <json>", then ends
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

const char* kLoadProbe = R"JS((function () {
  if (window.__benchLoaded || !location.href.startsWith('https://vornak.example/chart')) return;
  var n = performance.getEntriesByType('navigation')[0];
  if (!n || !(n.loadEventEnd > 0)) return;
  window.__benchLoaded = true;
  window.__VORNAK_INTERNALS__.invoke('bench_loaded', { at: performance.timeOrigin + n.loadEventEnd });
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
    std::map<std::string, std::pair<double, std::shared_ptr<Responder>>> waiting;  // label -> (t0, answer)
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
                state->waiting[label] = {args.value("t0", 0.0), std::make_shared<Responder>(std::move(call.responder))};
                state->asked[label] = answered;
            }
            keep_asking(app, label, kLoadProbe, answered);
            return true;
        }
        if (call.command == "bench_loaded") {
            call.responder.resolve(nullptr);
            std::pair<double, std::shared_ptr<Responder>> entry;
            {
                std::lock_guard lock(state->m);
                auto it = state->waiting.find(call.webview_label);
                if (it == state->waiting.end()) return true;
                entry = it->second;
                state->waiting.erase(it);
                state->asked[call.webview_label]->store(true);
            }
            char buf[64];
            std::snprintf(buf, sizeof buf, "OPEN %.1f", args.value("at", 0.0) - entry.first);
            say(buf);
            const std::string label = call.webview_label;
            // Answered before the window closes: the stock calls stop at the load, not after the close.
            entry.second->resolve(nullptr);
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
