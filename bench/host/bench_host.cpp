// Window host benchmark: the terminal on the window host beside Chromium alone, with the same
// switches (the host's own and the terminal's build_browser_args), the same page bytes under the
// same address, sides alternated run by run. Figures:
//  (a) start to the boot page's first contentful paint, fresh profile and warm profile: the
//      terminal (host_bench_terminal) against Chromium started on the boot page, which a
//      loopback server in this process answers with the terminal's own local-origin answers
//      (headed, in a window as large as the terminal's maximised main window); as the ratio of
//      the two sides' medians, and as the median of the rounds' ratios (each round runs both
//      sides once, one after the other);
//  (b) a detached chart window's open, from the page's call to the new page's load, against
//      Target.createTarget of the same chart page, in a window of the same size, and its load;
//      and the same to the new page's first contentful paint (a page without subresources, as
//      the stand-in chart page is, can load before its first frame or with it, as a style change
//      of the page's own or of its scripts at DOMContentLoaded decides: the paint is what the
//      user sees);
//  (c) a stock call (plugin:app|version) fired from 50 ms into each open until the new page has
//      loaded: p50 and p99 on the terminal, beside Chromium alone's own binding round trip over
//      the same stretch of a Target.createTarget, for the whole stretch and for its part while
//      the window is built (until the open call, or Target.createTarget, answers); the idle
//      figures beside them;
//  (d) IPC round trips of a small program on the host (host_bench_app) against bare
//      Runtime.evaluate round trips;
//  (e) headed, Chromium alone: an app window opened on the chart page against one opened on a
//      blank page and sent to the chart page once attached, as the host opens its first window
//      (the browser's own cost of that start; later windows open on their page).
// Headless, and headed on an Xvfb of its own (without a window manager) when Xvfb is there. The
// chart pages come from the stand-in vendor site (tests/support/vendor-server.mjs, started here).
// Environment: BENCH_RUNS (runs per side and figure, default 5), BENCH_CALLS (round trips,
// default 2000), BENCH_HEADED=0 to leave the headed part out, BENCH_CHART_LATENCY_MS (the chart
// page's answer held back this long, as by a distant site; default 0).
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "browser.hpp"

extern char** environ;
#include "cdp.hpp"
#include "page.hpp"
#include "window_start.hpp"
#include "x11.hpp"
#include "vornak/context/context.hpp"
#include "vornak/shell/detached.hpp"
#include "vornak/shell/main_window.hpp"

using namespace vornak;
using namespace vornak::host;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Both sides keep the browser's own error log (mostly about a desktop bus) off the figures.
constexpr const char* kQuiet = "--log-level=3";
const std::string kBootPage = "http://vornak.localhost/index.html";
const std::string kChart = "https://vornak.example/chart";

double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}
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

// Progress on stderr with BENCH_VERBOSE=1.
void note(const std::string& what) {
    static const bool on = std::getenv("BENCH_VERBOSE") && std::string(std::getenv("BENCH_VERBOSE")) == "1";
    if (on) std::fprintf(stderr, "bench: %s\n", what.c_str());
}

fs::path here() { return fs::canonical("/proc/self/exe").parent_path(); }

// ------------------------------------------------------------------ the stand-in vendor site

struct Vendor {
    pid_t pid = -1;
    int port = 0;
    std::string spki;
    fs::path dir;
};

Vendor start_vendor() {
    Vendor v;
    v.dir = temp_dir("vendor");
    const fs::path script = fs::path(VORNAK_SOURCE_DIR) / "tests/support/vendor-server.mjs";
    // A site across the internet answers its page later than one on loopback: BENCH_CHART_LATENCY_MS.
    const std::string latency = std::getenv("BENCH_CHART_LATENCY_MS") ? std::getenv("BENCH_CHART_LATENCY_MS") : "0";
    int out[2];
    if (::pipe(out) != 0) std::exit(1);
    v.pid = ::fork();
    if (v.pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        // The chart draws at once: the window's load is what is timed, not the stub's delay.
        ::execlp("node", "node", script.c_str(), "--port", "0", "--cert-dir", v.dir.c_str(), "--canvas-delay", "0",
                 "--chart-latency", latency.c_str(), "--country", "none", nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_object()) {
        std::fprintf(stderr, "the stand-in vendor site did not start (node and tests/support are needed)\n");
        std::exit(1);
    }
    v.port = j.value("port", 0);
    v.spki = j.value("spkiHash", "");
    return v;
}

// ------------------------------------------------------------------ the local origin, served

// Answers http://vornak.localhost/ on a loopback port with the terminal's own local-origin
// answers (the same bytes and headers the host puts into the page), for Chromium alone.
class LocalServer {
public:
    LocalServer() : ctx_(context::generate_application_context_on_thread(context::embedded_asset_table())) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0) std::exit(1);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        std::thread([this] {
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) continue;
                std::thread([this, c] { serve(c); }).detach();
            }
        }).detach();
    }
    int port() const { return port_; }

private:
    void serve(int c) {
        std::string req;
        char buf[4096];
        while (req.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) {
                ::close(c);
                return;
            }
            req.append(buf, size_t(n));
        }
        const size_t sp1 = req.find(' '), sp2 = req.find(' ', sp1 + 1);
        const std::string target = req.substr(sp1 + 1, sp2 - sp1 - 1);
        LocalResponse res = ctx_.resolve_local(LocalRequest{std::string(kLocalOrigin) + target, std::string(kLocalOrigin)});
        std::string head = "HTTP/1.1 " + std::to_string(res.status) + " X\r\n";
        for (auto& [k, v] : res.headers) head += k + ": " + v + "\r\n";
        head += "Content-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n";
        head.append(res.body.begin(), res.body.end());
        for (size_t done = 0; done < head.size();) {
            const ssize_t n = ::send(c, head.data() + done, head.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += size_t(n);
        }
        ::close(c);
    }
    Context ctx_;
    int fd_ = -1;
    int port_ = 0;
};

// The switches both sides get beyond their own: the vendor's names and the local origin sent to
// loopback servers (the host never lets a request for the local origin out; Chromium alone is
// answered there), trust of the vendor site's certificate, its loopback address counted public.
// vendor_port: where the vendor's names go (a closed port keeps the boot page where it is).
std::string shared_switches(const Vendor& v, int vendor_port, int local_port) {
    return std::string(kQuiet) + " \"--host-resolver-rules=MAP vornak.example:443 127.0.0.1:" + std::to_string(vendor_port) +
           ", MAP app.vornak.example:443 127.0.0.1:" + std::to_string(vendor_port) + ", MAP vornak.localhost:80 127.0.0.1:" +
           std::to_string(local_port) + "\" --ignore-certificate-errors-spki-list=" + v.spki +
           " --ip-address-space-overrides=127.0.0.1:" + std::to_string(vendor_port) + "=public";
}

// ------------------------------------------------------------------ the terminal

struct TerminalRun {
    std::vector<std::string> lines;
    int status = -1;
};

TerminalRun run_terminal(const std::vector<std::string>& args, const fs::path& root, const std::string& extra,
                         bool headed, double* t0_epoch) {
    int out[2];
    if (::pipe(out) != 0) std::exit(1);
    // Everything the child needs is made before fork: after it only async-signal-safe calls.
    std::vector<std::string> a = {(here() / "host_bench_terminal").string()};
    a.insert(a.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"VORNAK_WINDOWS_ROOT=" + root.string(), "LOCALAPPDATA=C:\\bench",
                                    std::string("VORNAK_HEADLESS=") + (headed ? "0" : "1"),
                                    "VORNAK_ADDITIONAL_BROWSER_ARGUMENTS=" + extra, "VORNAK_OPEN_COMMAND=/bin/true"};
    for (char** e = environ; e && *e; ++e) {
        const std::string_view kv(*e);
        const std::string_view name = kv.substr(0, kv.find('='));
        if (std::none_of(env.begin(), env.begin() + 5, [&](const std::string& mine) { return mine.starts_with(std::string(name) + "="); }))
            env.emplace_back(kv);
    }
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    *t0_epoch = epoch_ms();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setpgid(0, 0);
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    TerminalRun r;
    std::string buf;
    char chunk[65536];
    // Read until the program has ended (its browser's helpers may hold the pipe a while longer).
    bool ended = false;
    // A run that never reports (a page that lost its bridge, a browser that hangs) is ended and
    // counted as missing instead of holding the benchmark for good.
    const auto give_up = Clock::now() + 300s;
    for (;;) {
        if (!ended && Clock::now() > give_up) {
            std::fprintf(stderr, "a terminal run (%s) reported nothing within 300 s: ended\n", args.front().c_str());
            ::kill(-pid, SIGKILL);
        }
        pollfd p{out[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        ssize_t n = 0;
        if (ready > 0) {
            n = ::read(out[0], chunk, sizeof chunk);
            if (n > 0) buf.append(chunk, size_t(n));
        }
        size_t nl;
        while ((nl = buf.find('\n')) != std::string::npos) {
            r.lines.push_back(buf.substr(0, nl));
            buf.erase(0, nl + 1);
        }
        if (ready > 0 && n <= 0) break;  // every writer has gone
        if (ended && ready == 0) break;
        if (!ended && ::waitpid(pid, &r.status, WNOHANG) == pid) ended = true;
    }
    ::close(out[0]);
    if (!ended) ::waitpid(pid, &r.status, 0);
    ::kill(-pid, SIGKILL);  // anything of it left behind
    return r;
}

std::optional<double> line_value(const TerminalRun& r, const std::string& tag) {
    for (const auto& l : r.lines)
        if (l.starts_with(tag + " ")) return std::stod(l.substr(tag.size() + 1));
    return std::nullopt;
}

// ------------------------------------------------------------------ Chromium alone

// Chromium over the same DevTools pipe with the host's own switches, the terminal's and the
// shared ones, started on `page` as an app window (headed) or its first page (headless).
class Bare {
public:
    Bare(const fs::path& profile, const std::string& page, const std::string& extra, bool headed) {
        browser::LaunchOptions opt;
        opt.executable = std::getenv("VORNAK_BROWSER") ? std::getenv("VORNAK_BROWSER") : "/usr/bin/chromium";
        opt.profile = profile;
        opt.headless = !headed;
        opt.no_sandbox = ::geteuid() == 0;
        opt.extra_args = browser::split_args(shell::build_browser_args());
        for (auto& a : browser::split_args(extra)) opt.extra_args.push_back(a);
        std::vector<std::string> args = browser::command_line(opt);
        // Chromium alone is answered for the local origin by the loopback server here, so it
        // drops the host's rule that keeps the name from ever resolving (the first rule that
        // matches a name is the one the browser applies).
        for (auto& a : args)
            if (a.starts_with("--host-resolver-rules=")) {
                const std::string unresolved = std::string(browser::kLocalOriginUnresolved) + ", ";
                if (const size_t at = a.find(unresolved); at != std::string::npos) a.erase(at, unresolved.size());
            }
        // Chromium alone opens its window on the page itself, headed at the terminal's main
        // window's place: the work area, which that window (opening maximised) fills from the
        // start without a window manager. The same page is laid out and painted over as many
        // pixels on both sides.
        args.erase(std::remove(args.begin(), args.end(), "--no-startup-window"), args.end());
        args.push_back("--app=" + page);
        if (headed)
            if (auto area = x11::work_area()) {
                args.push_back("--window-size=" + std::to_string(area->width) + "," + std::to_string(area->height));
                args.push_back("--window-position=" + std::to_string(area->x) + "," + std::to_string(area->y));
            }
        args.insert(args.begin(), opt.executable);

        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::exit(1);
        // Everything the child needs is made before fork: after it only async-signal-safe calls.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const int child_end = ::fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
        t0_epoch_ = epoch_ms();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::setpgid(0, 0);
            ::dup2(child_end, 3);
            ::dup2(child_end, 4);
            ::dup2(devnull, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(child_end);
        ::close(devnull);
        ::close(sv[1]);
        conn_ = std::make_unique<cdp::Connection>(sv[0], [this](cdp::Event ev) { on_event(std::move(ev)); }, nullptr);
        conn_->start();
        (void)conn_->call("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}},
                          {}, 60s);
    }
    ~Bare() {
        conn_->post("Browser.close", Json::object());
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) break;
            std::this_thread::sleep_for(50ms);
        }
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, WNOHANG);
        conn_->close();
    }
    double t0_epoch() const { return t0_epoch_; }
    cdp::Connection& conn() { return *conn_; }

    // The session of the page whose address starts with `prefix`.
    std::string session_at(const std::string& prefix) {
        for (;;) {
            {
                std::lock_guard lock(m_);
                for (auto& [s, u] : pages_)
                    if (u.starts_with(prefix)) return s;
            }
            auto targets = conn_->call("Target.getTargets");
            note("targets: " + (targets ? targets->dump().substr(0, 400) : targets.error()));
            if (targets)
                for (auto& t : (*targets)["targetInfos"]) {
                    std::lock_guard lock(m_);
                    for (auto& [s, id] : targets_)
                        if (id == t.value("targetId", "")) pages_[s] = t.value("url", "");
                }
            std::this_thread::sleep_for(20ms);
        }
    }
    // Polls an expression that gives a number once there is one to give.
    double poll(const std::string& session, const std::string& expression) {
        for (;;) {
            auto r = conn_->call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, session);
            if (r) {
                const Json& v = (*r)["result"]["value"];
                if (v.is_number() && v.get<double>() > 0) return v.get<double>();
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    std::string target_of(const std::string& session) {
        std::lock_guard lock(m_);
        return targets_[session];
    }
    // A binding whose calls this process answers at once, as the host answers its pages.
    void answer_binding(const std::string& session) {
        answering_ = session;
        (void)conn_->call("Runtime.addBinding", {{"name", "benchCall"}}, session);
    }

private:
    void on_event(cdp::Event ev) {
        if (ev.method == "Target.attachedToTarget") {
            std::lock_guard lock(m_);
            const std::string s = ev.params.value("sessionId", "");
            targets_[s] = ev.params["targetInfo"].value("targetId", "");
            pages_[s] = ev.params["targetInfo"].value("url", "");
        } else if (ev.method == "Runtime.bindingCalled" && ev.session == answering_) {
            conn_->post("Runtime.evaluate", {{"expression", "window.__benchAnswer(" + ev.params.value("payload", "0") + ")"}},
                        ev.session);
        }
    }
    pid_t pid_ = -1;
    double t0_epoch_ = 0;
    std::unique_ptr<cdp::Connection> conn_;
    std::mutex m_;
    std::map<std::string, std::string> targets_, pages_;  // session -> target, address
    std::string answering_;
};

const char* kFcp =
    "(function(){if(!location.href.startsWith('http://vornak.localhost/'))return 0;"
    "var e=performance.getEntriesByName('first-contentful-paint')[0];return e?performance.timeOrigin+e.startTime:0;})()";
const char* kLoaded =
    "(function(){if(!location.href.startsWith('https://vornak.example/chart'))return 0;"
    "var n=performance.getEntriesByType('navigation')[0];return n&&n.loadEventEnd>0?performance.timeOrigin+n.loadEventEnd:0;})()";
const char* kChartPaint =
    "(function(){if(!location.href.startsWith('https://vornak.example/chart'))return 0;"
    "var e=performance.getEntriesByName('first-contentful-paint')[0];return e?performance.timeOrigin+e.startTime:0;})()";

double bare_start(const fs::path& profile, const std::string& extra, bool headed) {
    note("Chromium alone start");
    Bare b(profile, kBootPage, extra, headed);
    return b.poll(b.session_at(kBootPage), kFcp) - b.t0_epoch();
}

struct OpenFigures {
    std::vector<double> open_ms, paint_ms, idle_ms;
    // Stock calls during an open: while the window is built (until the open call answers, or
    // Target.createTarget), and from then until the new page has loaded.
    std::vector<double> building_ms, loading_ms;
};

OpenFigures bare_opens(const std::string& extra, bool headed, int opens) {
    OpenFigures f;
    const fs::path profile = temp_dir("bare-open");
    {
        Bare b(profile, kChart, extra, headed);
        const std::string main = b.session_at(kChart);
        (void)b.poll(main, kLoaded);
        b.answer_binding(main);
        (void)b.conn().call("Runtime.evaluate",
                            {{"expression",
                              "window.__benchP={};window.__benchN=0;window.__benchAnswer=function(id){var r=__benchP[id];delete __benchP[id];r();};"
                              "window.__benchCall=function(){return new Promise(function(r){var id=++__benchN;__benchP[id]=r;benchCall(String(id));});};"}},
                            main);
        for (int k = 0; k < opens; ++k) {
            auto idle = b.conn().call(
                "Runtime.evaluate",
                {{"expression", "(async function(){var l=[];for(var i=0;i<40;i++){var t=performance.now();await __benchCall();l.push(performance.now()-t);}return l;})()"},
                 {"awaitPromise", true}, {"returnByValue", true}},
                main);
            if (idle) for (auto& v : (*idle)["result"]["value"]) f.idle_ms.push_back(v.get<double>());
            // The round trips start in the page itself 50 ms after the open is asked for, as the
            // terminal's page starts its own: a loop started over the protocol would begin only
            // once the browser has made the new target, and so never see the browser's own stall.
            (void)b.conn().call("Runtime.evaluate",
                                {{"expression",
                                  "window.__benchStop=false;window.__benchDone=new Promise(function(done){setTimeout(async function(){"
                                  "var l=[];while(!window.__benchStop){var t=performance.now();await __benchCall();"
                                  "l.push([performance.timeOrigin+t,performance.now()-t]);}done(l);},50);});0"}},
                                main);
            const double t0 = epoch_ms();
            Json created;
            std::mutex m;
            std::condition_variable cv;
            bool have = false;
            double built_at = 0;
            // At the detached chart window's size: the chart draws over the whole window, so a
            // smaller one would load sooner.
            const Json create = {{"url", kChart},
                                 {"newWindow", true},
                                 {"width", int(shell::DETACHED_WINDOW_WIDTH)},
                                 {"height", int(shell::DETACHED_WINDOW_HEIGHT)}};
            b.conn().send("Target.createTarget", create, {}, [&](cdp::Reply r) {
                std::lock_guard lock(m);
                if (r) created = *r;
                built_at = epoch_ms();
                have = true;
                cv.notify_all();
            });
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return have; });
            }
            const std::string target = created.value("targetId", "");
            std::string session;
            for (;;) {
                auto attached = b.conn().call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}});
                if (attached) {
                    session = attached->value("sessionId", "");
                    break;
                }
                std::this_thread::sleep_for(20ms);
            }
            f.open_ms.push_back(b.poll(session, kLoaded) - t0);
            (void)b.conn().call("Runtime.evaluate", {{"expression", "window.__benchStop=true"}}, main);
            f.paint_ms.push_back(b.poll(session, kChartPaint) - t0);
            auto samples = b.conn().call("Runtime.evaluate",
                                         {{"expression", "window.__benchDone"}, {"awaitPromise", true}, {"returnByValue", true}}, main);
            // Split where Target.createTarget answered, as the terminal's are where its open call did.
            if (samples)
                for (auto& v : (*samples)["result"]["value"])
                    (v[0].get<double>() < built_at ? f.building_ms : f.loading_ms).push_back(v[1].get<double>());
            (void)b.conn().call("Target.closeTarget", {{"targetId", target}});
        }
    }
    std::error_code ec;
    fs::remove_all(profile, ec);
    return f;
}

// Headed, Chromium alone: app windows asked for as the host asks (a second start's request over
// the profile's socket), each paused at its start and loaded, opened on the chart page itself, or
// on a blank page sent to the chart page once attached (the start that has the host's scripts in
// place before the first document). Gives the two series of open-to-load times.
std::pair<std::vector<double>, std::vector<double>> bare_app_windows(const std::string& extra, int opens) {
    std::vector<double> direct, blank;
    const fs::path profile = temp_dir("bare-app");
    {
        Bare b(profile, kChart, extra, true);
        (void)b.poll(b.session_at(kChart), kLoaded);
        (void)b.conn().call("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
        const std::string exe = std::getenv("VORNAK_BROWSER") ? std::getenv("VORNAK_BROWSER") : "/usr/bin/chromium";
        for (int k = 0; k < opens; ++k) {
            for (const bool on_blank : {k % 2 == 0, k % 2 != 0}) {
                const std::string token = "bench-" + std::to_string(k) + (on_blank ? "-blank" : "-direct");
                const std::string first = on_blank ? "data:text/html,<title>" + token + "</title>" : kChart + "?" + token;
                const double t0 = epoch_ms();
                if (auto st = start::hand_over(profile, browser::app_window_request(exe, profile, first, ::geteuid() == 0), 10s); !st) {
                    std::fprintf(stderr, "Chromium alone took no app window: %s\n", st.error().c_str());
                    break;
                }
                const std::string session = b.session_at(first);
                b.conn().post("Runtime.runIfWaitingForDebugger", Json::object(), session);
                if (on_blank) b.conn().post("Page.navigate", {{"url", kChart}}, session);
                (on_blank ? blank : direct).push_back(b.poll(session, kLoaded) - t0);
                (void)b.conn().call("Target.closeTarget", {{"targetId", b.target_of(session)}});
                std::this_thread::sleep_for(300ms);
            }
        }
    }
    std::error_code ec;
    fs::remove_all(profile, ec);
    return {direct, blank};
}

OpenFigures terminal_opens(const std::string& extra, bool headed, int opens) {
    OpenFigures f;
    const fs::path root = temp_dir("term-open");
    double t0;
    auto r = run_terminal({"open", std::to_string(opens)}, root, extra, headed, &t0);
    for (const auto& l : r.lines) {
        if (l.starts_with("OPEN ")) f.open_ms.push_back(std::stod(l.substr(5)));
        if (l.starts_with("OPEN_PAINT ")) f.paint_ms.push_back(std::stod(l.substr(11)));
        if (l.starts_with("LATENCY ")) {
            Json j = Json::parse(l.substr(8));
            for (auto& v : j["building"]) f.building_ms.push_back(v.get<double>());
            for (auto& v : j["loading"]) f.loading_ms.push_back(v.get<double>());
            for (auto& v : j["idle"]) f.idle_ms.push_back(v.get<double>());
        }
        if (l.starts_with("ERROR")) std::fprintf(stderr, "%s\n", l.c_str());
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return f;
}

void print_ratio(const char* what, double host, double bare) {
    std::printf("%s terminal %.0f ms | Chromium alone %.0f ms | ratio %.2f\n", what, host, bare, bare > 0 ? host / bare : 0.0);
}

// The median of the ratios of the runs made one after the other (terminal over Chromium alone):
// a stretch of the machine being slower or faster then weighs on both sides of a ratio alike.
double paired_ratio(const std::vector<std::pair<std::optional<double>, double>>& rounds) {
    std::vector<double> ratios;
    for (const auto& [host, bare] : rounds)
        if (host && bare > 0) ratios.push_back(*host / bare);
    return ratios.empty() ? 0.0 : percentile(ratios, 50);
}

void run_mode(bool headed, int runs) {
    const Vendor vendor = start_vendor();
    LocalServer local;
    // The boot page's first paint is timed with the vendor's site out of reach (port 9 is closed),
    // so the page stays where it is instead of handing the window over; the opens need the site.
    const std::string start_extra = shared_switches(vendor, 9, local.port());
    const std::string extra = shared_switches(vendor, vendor.port, local.port());
    std::printf("-- %s, %d runs per side and figure, sides alternated\n", headed ? "headed (Xvfb, no window manager)" : "headless",
                runs);
    std::fflush(stdout);

    // (a) fresh profile: a new Windows root (and browser profile) every run.
    std::vector<double> host_fresh, bare_fresh, host_warm, bare_warm;
    std::vector<std::pair<std::optional<double>, double>> fresh_rounds, warm_rounds;
    auto host_start = [&](const fs::path& root) -> std::optional<double> {
        double t0;
        note("terminal start");
        auto r = run_terminal({"start"}, root, start_extra, headed, &t0);
        for (const auto& l : r.lines) note("terminal: " + l);
        auto at = line_value(r, "PAINT");
        if (!at) return std::nullopt;
        return *at - t0;
    };
    for (int i = 0; i < runs; ++i) {
        auto& round = fresh_rounds.emplace_back();
        for (int side = 0; side < 2; ++side) {
            if ((side + i) % 2 == 0) {
                const fs::path root = temp_dir("term-fresh");
                if ((round.first = host_start(root))) host_fresh.push_back(*round.first);
                std::error_code ec;
                fs::remove_all(root, ec);
            } else {
                const fs::path profile = temp_dir("bare-fresh");
                bare_fresh.push_back(round.second = bare_start(profile, start_extra, headed));
                std::error_code ec;
                fs::remove_all(profile, ec);
            }
        }
    }
    // Warm profile: one root and one profile, each used once before the runs that count.
    const fs::path warm_root = temp_dir("term-warm"), warm_profile = temp_dir("bare-warm");
    (void)host_start(warm_root);
    (void)bare_start(warm_profile, start_extra, headed);
    for (int i = 0; i < runs; ++i) {
        auto& round = warm_rounds.emplace_back();
        for (int side = 0; side < 2; ++side) {
            if ((side + i) % 2 == 0) {
                if ((round.first = host_start(warm_root))) host_warm.push_back(*round.first);
            } else {
                bare_warm.push_back(round.second = bare_start(warm_profile, start_extra, headed));
            }
        }
    }
    std::error_code ec;
    fs::remove_all(warm_root, ec);
    fs::remove_all(warm_profile, ec);
    print_ratio("(a) start to the boot page's first paint, fresh profile (median):", percentile(host_fresh, 50),
                percentile(bare_fresh, 50));
    print_ratio("    start to the boot page's first paint, warm profile (median): ", percentile(host_warm, 50),
                percentile(bare_warm, 50));
    std::printf("    the same as the median of each round's ratio (its two runs, one after the other): fresh %.2f, warm %.2f\n",
                paired_ratio(fresh_rounds), paired_ratio(warm_rounds));
    if (host_fresh.size() < size_t(runs) || host_warm.size() < size_t(runs))
        std::printf("    (the terminal reported its first paint in %zu of %d fresh and %zu of %d warm runs)\n", host_fresh.size(), runs,
                    host_warm.size(), runs);

    // (b), (c): one terminal and one browser, `runs` opens each, the two alternated.
    OpenFigures host, bare;
    for (int i = 0; i < 2; ++i) {
        const int n = runs / 2 + (i == 0 ? runs % 2 : 0);
        if (n == 0) continue;
        auto h = i == 0 ? terminal_opens(extra, headed, n) : OpenFigures{};
        auto b = bare_opens(extra, headed, n);
        if (i == 1) h = terminal_opens(extra, headed, n);
        for (auto [into, from] : {std::make_pair(&host, &h), std::make_pair(&bare, &b)}) {
            into->open_ms.insert(into->open_ms.end(), from->open_ms.begin(), from->open_ms.end());
            into->paint_ms.insert(into->paint_ms.end(), from->paint_ms.begin(), from->paint_ms.end());
            into->building_ms.insert(into->building_ms.end(), from->building_ms.begin(), from->building_ms.end());
            into->loading_ms.insert(into->loading_ms.end(), from->loading_ms.begin(), from->loading_ms.end());
            into->idle_ms.insert(into->idle_ms.end(), from->idle_ms.begin(), from->idle_ms.end());
        }
    }
    if (host.open_ms.empty()) std::fprintf(stderr, "the terminal opened no detached window\n");
    print_ratio("(b) detached window open to its page loaded (median):", percentile(host.open_ms, 50), percentile(bare.open_ms, 50));
    print_ratio("    open to its page's first contentful paint (median):", percentile(host.paint_ms, 50), percentile(bare.paint_ms, 50));
    std::printf("    (Chromium alone: Target.createTarget of the same chart page, in a window of the same size, and its load)\n");
    const auto whole = [](const OpenFigures& o) {
        auto all = o.building_ms;
        all.insert(all.end(), o.loading_ms.begin(), o.loading_ms.end());
        return all;
    };
    const auto calls = [](const char* what, const std::vector<double>& host, const std::vector<double>& bare) {
        const double hp = percentile(host, 99), bp = percentile(bare, 99);
        std::printf("%s terminal (%zu calls) p50 %.1f ms p99 %.1f ms | Chromium alone (%zu calls) p50 %.1f ms p99 %.1f ms | ratio p99 %.2f\n",
                    what, host.size(), percentile(host, 50), hp, bare.size(), percentile(bare, 50), bp, bp > 0 ? hp / bp : 0.0);
    };
    calls("(c) stock call during an open, 50 ms in to the page loaded:", whole(host), whole(bare));
    calls("    of them, while the window is built:                 ", host.building_ms, bare.building_ms);
    std::printf("    (Chromium alone: a binding's round trip; the build ends as the open call or Target.createTarget answers)\n");
    std::printf("    idle: terminal p50 %.1f ms p99 %.1f ms | Chromium alone p50 %.1f ms p99 %.1f ms\n",
                percentile(host.idle_ms, 50), percentile(host.idle_ms, 99), percentile(bare.idle_ms, 50),
                percentile(bare.idle_ms, 99));
    if (headed) {
        const auto [direct, blank] = bare_app_windows(extra, runs);
        std::printf("(e) Chromium alone, an app window to its page loaded (median): opened on the chart page %.0f ms | opened blank, "
                    "then sent to it %.0f ms | ratio %.2f\n",
                    percentile(direct, 50), percentile(blank, 50), percentile(direct, 50) > 0 ? percentile(blank, 50) / percentile(direct, 50) : 0.0);
    }
    std::fflush(stdout);
    ::kill(vendor.pid, SIGTERM);
    ::waitpid(vendor.pid, nullptr, 0);
    fs::remove_all(vendor.dir, ec);
}

// ------------------------------------------------------------------ IPC round trips

struct HostRun {
    double cold_ms = -1;
    std::vector<double> rtt_ms;
};

HostRun run_host_app(int calls) {
    const fs::path root = temp_dir("host");
    int out[2];
    if (::pipe(out) != 0) std::exit(1);
    // Set here, inherited by the child: after fork only async-signal-safe calls.
    ::setenv("VORNAK_WINDOWS_ROOT", root.c_str(), 1);
    ::setenv("LOCALAPPDATA", "C:\\bench", 1);
    ::setenv("VORNAK_HEADLESS", "1", 1);
    ::setenv("VORNAK_ADDITIONAL_BROWSER_ARGUMENTS", kQuiet, 1);
    const std::string app = (here() / "host_bench_app").string();
    const std::string n = std::to_string(calls);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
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
            if (line.starts_with("SAMPLES ")) r.rtt_ms = Json::parse(line.substr(8)).get<std::vector<double>>();
        }
    }
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    std::error_code ec;
    fs::remove_all(root, ec);
    return r;
}

std::vector<double> bare_rtt(const fs::path& page_file, int calls) {
    const fs::path profile = temp_dir("bare");
    std::vector<double> out;
    {
        Bare b(profile, "file://" + page_file.string(), kQuiet, false);
        const std::string s = b.session_at("file://");
        for (int i = 0; i < 200 + calls; ++i) {
            const auto t = Clock::now();
            auto reply = b.conn().call("Runtime.evaluate", {{"expression", "1"}}, s);
            if (!reply) break;
            if (i >= 200) out.push_back(ms_since(t));
        }
    }
    std::error_code ec;
    fs::remove_all(profile, ec);
    return out;
}

void run_rtt(int calls) {
    const fs::path page_dir = temp_dir("page");
    const fs::path page_file = page_dir / "bench.html";
    std::ofstream(page_file) << bench::kPage;
    const auto host = run_host_app(calls).rtt_ms;
    const auto bare = bare_rtt(page_file, calls);
    std::error_code ec;
    fs::remove_all(page_dir, ec);
    const double h50 = percentile(host, 50), h99 = percentile(host, 99);
    const double b50 = percentile(bare, 50), b99 = percentile(bare, 99);
    std::printf("(d) IPC round trip, %d calls, headless: p50 host IPC %.3f ms | bare Runtime.evaluate %.3f ms | ratio %.2f\n",
                calls, h50, b50, b50 > 0 ? h50 / b50 : 0.0);
    std::printf("    p99 host IPC %.3f ms | bare Runtime.evaluate %.3f ms | ratio %.2f\n", h99, b99, b99 > 0 ? h99 / b99 : 0.0);
    std::printf("    (host IPC is timed in the page with performance.now(), which the browser rounds to 0.1 ms)\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = std::max(1, std::atoi(std::getenv("BENCH_RUNS") ? std::getenv("BENCH_RUNS") : "5"));
    const int calls = std::max(10, std::atoi(std::getenv("BENCH_CALLS") ? std::getenv("BENCH_CALLS") : "2000"));
    if (argc > 1 && std::string(argv[1]) == "--headed-part") {
        run_mode(true, runs);
        return 0;
    }
    std::printf("window host benchmark: the terminal on the host beside Chromium alone\n");
    ::unsetenv("DISPLAY");
    run_mode(false, runs);
    const char* headed = std::getenv("BENCH_HEADED");
    if ((!headed || std::string(headed) != "0") && ::access("/usr/bin/Xvfb", X_OK) == 0) {
        std::fflush(stdout);
        const std::string self = fs::canonical("/proc/self/exe").string();
        const std::string on_display = (fs::path(VORNAK_SOURCE_DIR) / "tools/with-display.sh").string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::execl(on_display.c_str(), on_display.c_str(), self.c_str(), "--headed-part", nullptr);
            ::_exit(127);
        }
        ::waitpid(pid, nullptr, 0);
    }
    run_rtt(calls);
    return 0;
}
