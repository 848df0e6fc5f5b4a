// The program side of bench_host: one window on a local page. When the page has loaded it says
// so, then times round trips of the host's IPC from the page and hands the samples over.
#include <cstdio>
#include <string>

#include "page.hpp"
#include "vornak/host/host.hpp"

using namespace vornak;
using namespace vornak::host;

namespace {

class AllowAll : public AccessControl {
public:
    std::optional<std::string> check(const CallOrigin&) const override { return std::nullopt; }
};

// Runs after the page's own script: reports the load, then measures.
const char* kProbe = R"JS(
window.addEventListener('load', async () => {
  const invoke = window.__VORNAK_INTERNALS__.invoke;
  await invoke('loaded', {});
  const n = Number(new URLSearchParams(location.search).get('n') || 2000);
  for (let i = 0; i < 200; i++) await invoke('ping', {});
  const samples = [];
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    await invoke('ping', {});
    samples.push(performance.now() - t);
  }
  await invoke('report', { samples });
});
)JS";

void say(const std::string& s) {
    std::fputs((s + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string calls = argc > 1 ? argv[1] : "2000";
    Context ctx;
    ctx.config.identifier = "com.vornak.hostbench";
    ctx.acl = std::make_shared<AllowAll>();
    ctx.resolve_local = [](const LocalRequest&) {
        LocalResponse r{200, {{"Content-Type", "text/html"}}, {}};
        r.body.assign(bench::kPage.begin(), bench::kPage.end());
        return r;
    };
    auto app = Builder::default_builder()
                   .invoke_handler([](App& app, CommandCall& call) {
                       if (call.command == "loaded") say("LOADED");
                       if (call.command == "report") {
                           say("SAMPLES " + (*call.args)["samples"].dump());
                           call.responder.resolve(nullptr);
                           app.spawn([app]() mutable { app.exit(0); });
                           return true;
                       }
                       call.responder.resolve(nullptr);
                       return true;
                   })
                   .setup([calls](App& app) -> Status {
                       WebviewWindowBuilder b(app, "main", WebviewUrl::app("bench.html?n=" + calls));
                       b.inner_size(1024, 768).initialization_script_for_main_only(kProbe);
                       auto w = b.build();
                       if (!w) return make_error(w.error());
                       return {};
                   })
                   .build(std::move(ctx));
    if (!app) return 2;
    run(app.value());
}
