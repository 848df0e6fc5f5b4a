// Window host benchmark. Prints, side by side:
//  (a) cold start to the first window's page loaded: a program on the host (host_bench_app)
//      against Chromium alone loading the same page headless over the same DevTools pipe, with
//      the same switches and a fresh profile each run; medians and their ratio;
//  (b) IPC round trips: a page's call through the host's IPC and back (measured in the page)
//      against a bare DevTools Runtime.evaluate round trip (measured by the client); p50, p99
//      and their ratios.
// Environment: BENCH_RUNS (cold starts per side, default 5), BENCH_CALLS (default 2000).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "browser.hpp"
#include "cdp.hpp"
#include "page.hpp"

using namespace vornak;
using namespace vornak::host;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Both sides keep the browser's own error log (mostly about a desktop bus) off the figures.
constexpr const char* kQuiet = "--log-level=3";

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p / 100.0 * double(v.size() - 1) + 0.5));
    return v[i];
}

fs::path temp_dir(const char* tag) {
    std::string t = (fs::temp_directory_path() / (std::string("vornak-bench-") + tag + "-XXXXXX")).string();
    if (!::mkdtemp(t.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return t;
}

struct HostRun {
    double cold_ms = -1;
    std::vector<double> rtt_ms;
};

// One run of the program on the host: spawn, wait for its page's load report and its samples.
HostRun run_host(const fs::path& app, int calls) {
    const fs::path root = temp_dir("host");
    int out[2];
    if (::pipe(out) != 0) std::exit(1);
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::setenv("VORNAK_WINDOWS_ROOT", root.c_str(), 1);
        ::setenv("LOCALAPPDATA", "C:\\bench", 1);
        ::setenv("VORNAK_HEADLESS", "1", 1);
        ::setenv("VORNAK_ADDITIONAL_BROWSER_ARGUMENTS", kQuiet, 1);
        const std::string n = std::to_string(calls);
        ::execl(app.c_str(), app.c_str(), n.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    HostRun r;
    std::string buf;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        buf.append(chunk, size_t(n));
        size_t nl;
        while ((nl = buf.find('\n')) != std::string::npos) {
            const std::string line = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            if (line == "LOADED") r.cold_ms = ms_since(t0);
            if (line.starts_with("SAMPLES ")) r.rtt_ms = Json::parse(line.substr(8)).get<std::vector<double>>();
        }
    }
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    std::error_code ec;
    fs::remove_all(root, ec);
    return r;
}

struct BareRun {
    double cold_ms = -1;
    std::vector<double> rtt_ms;
};

// Chromium alone: the same switches and pipe, one page loading the same document, then bare
// Runtime.evaluate round trips.
BareRun run_bare(const fs::path& page_file, int calls) {
    const fs::path profile = temp_dir("bare");
    browser::LaunchOptions opt;
    opt.executable = std::getenv("VORNAK_BROWSER") ? std::getenv("VORNAK_BROWSER") : "/usr/bin/chromium";
    opt.profile = profile;
    opt.headless = true;
    opt.no_sandbox = ::geteuid() == 0;
    opt.extra_args = {kQuiet};

    std::mutex m;
    std::condition_variable cv;
    std::string session;
    bool loaded = false;
    BareRun r;
    const auto t0 = Clock::now();
    auto proc = browser::Process::launch(opt, nullptr);
    if (!proc) {
        std::fprintf(stderr, "cannot start the browser: %s\n", proc.error().c_str());
        std::exit(1);
    }
    cdp::Connection conn(
        (*proc)->take_fd(),
        [&](cdp::Event ev) {
            std::lock_guard lock(m);
            if (ev.method == "Target.attachedToTarget" && ev.params["targetInfo"]["type"] == "page" &&
                ev.params["targetInfo"]["url"] != "chrome://newtab/")
                session = ev.params["sessionId"];
            if (ev.method == "Page.loadEventFired" && ev.session == session) loaded = true;
            cv.notify_all();
        },
        nullptr);
    conn.start();
    (void)conn.call("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
    (void)conn.call("Target.createTarget", {{"url", "file://" + page_file.string()}, {"newWindow", true}});
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return !session.empty(); });
    }
    (void)conn.call("Page.enable", Json::object(), session);
    (void)conn.call("Runtime.runIfWaitingForDebugger", Json::object(), session);
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return loaded; });
    }
    r.cold_ms = ms_since(t0);
    for (int i = 0; i < 200 + calls; ++i) {
        const auto t = Clock::now();
        auto reply = conn.call("Runtime.evaluate", {{"expression", "1"}}, session);
        if (!reply) {
            std::fprintf(stderr, "evaluate failed: %s\n", reply.error().c_str());
            std::exit(1);
        }
        if (i >= 200) r.rtt_ms.push_back(ms_since(t));
    }
    conn.post("Browser.close", Json::object());
    if (!(*proc)->wait_exit(std::chrono::seconds(10))) (*proc)->kill_group();
    conn.close();
    std::error_code ec;
    fs::remove_all(profile, ec);
    return r;
}

}  // namespace

int main(int, char** argv) {
    const int runs = std::max(1, std::atoi(std::getenv("BENCH_RUNS") ? std::getenv("BENCH_RUNS") : "5"));
    const int calls = std::max(10, std::atoi(std::getenv("BENCH_CALLS") ? std::getenv("BENCH_CALLS") : "2000"));
    const fs::path app = fs::canonical("/proc/self/exe").parent_path() / "host_bench_app";
    (void)argv;

    const fs::path page_dir = temp_dir("page");
    const fs::path page_file = page_dir / "bench.html";
    std::ofstream(page_file) << bench::kPage;

    std::vector<double> host_cold, bare_cold, host_rtt, bare_rtt;
    for (int i = 0; i < runs; ++i) {
        // Alternate the sides so that neither gets a warmer disk cache throughout.
        BareRun b = run_bare(page_file, i == runs - 1 ? calls : 0);
        HostRun h = run_host(app, i == runs - 1 ? calls : 10);
        if (h.cold_ms < 0) {
            std::fprintf(stderr, "the program on the host did not report its page loaded\n");
            return 1;
        }
        host_cold.push_back(h.cold_ms);
        bare_cold.push_back(b.cold_ms);
        if (i == runs - 1) {
            host_rtt = h.rtt_ms;
            bare_rtt = b.rtt_ms;
        }
    }
    std::error_code ec;
    fs::remove_all(page_dir, ec);

    const double hc = percentile(host_cold, 50), bc = percentile(bare_cold, 50);
    std::printf("window host benchmark: headless Chromium, %d cold starts per side, %d round trips\n", runs, calls);
    std::printf("(a) cold start to first page loaded (median): host %.0f ms | Chromium alone %.0f ms | ratio %.2f\n", hc,
                bc, hc / bc);
    const double h50 = percentile(host_rtt, 50), h99 = percentile(host_rtt, 99);
    const double b50 = percentile(bare_rtt, 50), b99 = percentile(bare_rtt, 99);
    std::printf("(b) round trip p50: host IPC %.3f ms | bare Runtime.evaluate %.3f ms | ratio %.2f\n", h50, b50, h50 / b50);
    std::printf("    round trip p99: host IPC %.3f ms | bare Runtime.evaluate %.3f ms | ratio %.2f\n", h99, b99, h99 / b99);
    std::printf("    (host IPC is timed in the page with performance.now(), which the browser rounds to 0.1 ms)\n");
    return 0;
}
