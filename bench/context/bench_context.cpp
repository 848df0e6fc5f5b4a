// Figures of the application context, this build beside a baseline revision of the sources
// (VORNAK_BENCH_BASELINE, default "main", read with git from the source tree):
//  - the embedded images and the boot curtain script: bytes;
//  - a local-origin request for each image and for the boot page: the baseline's provider
//    decompresses the stored stream on every request; this build's provider as it is (the
//    first request of a fresh provider shown apart);
//  - command checks per second (this build only).
// The baseline's streams are made with this build's vk_gen, the tool that makes the table.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vornak/context/acl.hpp"
#include "vornak/context/context.hpp"
#include "vornak/shell/main_window.hpp"

extern char** environ;

using namespace vornak;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

template <class F>
double seconds_per_run(int runs, F&& f) {
    f();  // warm-up
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        const auto start = Clock::now();
        for (int i = 0; i < runs; ++i) f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count() / runs);
    }
    return best;
}

// Runs a program (no shell) and returns what it wrote to its standard output, or none when it
// could not start or did not exit with 0. Its standard error goes to /dev/null.
std::optional<std::string> run_capture(const std::vector<std::string>& argv) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    if (rc == 0) {
        char buf[65536];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
            if (n < 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(out[0]);
    if (rc != 0) return std::nullopt;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The baseline revision's sources and their streams, made as the build makes them.
struct Baseline {
    std::string revision;                                    // as given
    std::string commit;                                      // short hash
    std::map<std::string, std::vector<uint8_t>> files;       // "assets_splash/x.png" -> bytes
    std::map<std::string, std::vector<uint8_t>> streams;     // asset key -> stored stream
    std::vector<context::EmbeddedAsset> table;               // keys over `streams`
};

std::optional<Baseline> load_baseline(std::string revision, std::string& why) {
    if (revision.empty() || revision.front() == '-') {
        why = "not a revision: \"" + revision + "\"";
        return std::nullopt;
    }
    Baseline b;
    b.revision = revision;
    const std::string git_dir = VORNAK_SOURCE_DIR;
    const auto commit = run_capture({"git", "-C", git_dir, "rev-parse", "--short", revision + "^{commit}"});
    if (!commit) {
        why = "git cannot read revision \"" + revision + "\" in " + git_dir;
        return std::nullopt;
    }
    b.commit = commit->substr(0, commit->find('\n'));
    for (const char* file : {"assets_splash/favicon.png", "assets_splash/logo-vornak-full.png",
                             "assets_splash/wiz_beacon_glow.png", "assets_splash/index.html",
                             "src/scripts/boot_curtain.js"}) {
        auto blob = run_capture({"git", "-C", git_dir, "show", b.commit + ":" + file});
        if (!blob) {
            why = std::string("git cannot read ") + file + " at " + b.commit;
            return std::nullopt;
        }
        b.files[file] = bytes_of(*blob);
    }

    char dir_template[] = "/tmp/vornak-bench-context-XXXXXX";
    const char* dir = ::mkdtemp(dir_template);
    if (!dir) {
        why = "no scratch folder";
        return std::nullopt;
    }
    const std::map<std::string, std::string> key_file = {{"/favicon.png", "assets_splash/favicon.png"},
                                                         {"/logo-vornak-full.png", "assets_splash/logo-vornak-full.png"},
                                                         {"/wiz_beacon_glow.png", "assets_splash/wiz_beacon_glow.png"},
                                                         {"/index.html", "assets_splash/index.html"}};
    for (const auto& [key, file] : key_file) {
        const fs::path in = fs::path(dir) / "in";
        const fs::path out = fs::path(dir) / "out";
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.files[file].data()), std::streamsize(b.files[file].size()));
        if (!run_capture({VK_GEN_PATH, "brotli", in.string(), out.string()})) {
            why = "vk_gen could not compress " + file;
            break;
        }
        b.streams[key] = bytes_of(read_file(out));
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    if (b.streams.size() != key_file.size()) return std::nullopt;
    for (const auto& [key, stream] : b.streams) b.table.push_back({key, stream});
    return b;
}

// The provider as the baseline had it: every get decompresses the stream anew.
class DecodeEveryTime final : public host::AssetProvider {
public:
    explicit DecodeEveryTime(std::vector<context::EmbeddedAsset> table) : table_(std::move(table)) {}
    std::optional<std::vector<uint8_t>> get(std::string_view key) const override {
        for (const auto& e : table_) {
            if (e.key == key) return context::brotli_decompress(e.stream);
        }
        return std::nullopt;
    }
    std::vector<std::pair<std::string_view, std::span<const uint8_t>>> iter() const override { return {}; }
    std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }

private:
    std::vector<context::EmbeddedAsset> table_;
};

// The curtain script from a template and two images, by the same rule as the terminal's.
size_t curtain_script_size(const std::vector<uint8_t>& tpl, const std::vector<uint8_t>& favicon,
                           const std::vector<uint8_t>& logo) {
    const std::string text(tpl.begin(), tpl.end());
    auto count = [&](std::string_view needle) {
        size_t n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
        return n;
    };
    return text.size() - count("__EMBEDDED_FAVICON_DATA_URI__") * 29 - count("__EMBEDDED_LOGO_DATA_URI__") * 26 +
           count("__EMBEDDED_FAVICON_DATA_URI__") * shell::png_data_uri(favicon).size() +
           count("__EMBEDDED_LOGO_DATA_URI__") * shell::png_data_uri(logo).size();
}

std::string thousands(size_t n) {
    std::string s = std::to_string(n);
    for (int i = int(s.size()) - 3; i > 0; i -= 3) s.insert(size_t(i), ",");
    return s;
}

}  // namespace

int main() {
    const char* rev_env = std::getenv("VORNAK_BENCH_BASELINE");
    std::string why;
    const auto baseline = load_baseline(rev_env && *rev_env ? rev_env : "main", why);
    if (baseline) {
        std::printf("baseline: %s (%s)\n", baseline->revision.c_str(), baseline->commit.c_str());
    } else {
        std::printf("baseline: not available (%s); this build's figures only\n", why.c_str());
    }

    const context::EmbeddedAssetProvider assets(context::embedded_asset_table());
    const std::vector<std::pair<const char*, const char*>> images = {
        {"/favicon.png", "assets_splash/favicon.png"},
        {"/logo-vornak-full.png", "assets_splash/logo-vornak-full.png"},
        {"/wiz_beacon_glow.png", "assets_splash/wiz_beacon_glow.png"}};

    std::printf("\n%-38s %14s %14s\n", "bytes", "this build", "baseline");
    for (const auto& [key, file] : images) {
        const size_t now = assets.get(key)->size();
        const std::string before = baseline ? thousands(baseline->files.at(file).size()) : "-";
        std::printf("  %-36s %14s %14s\n", key, thousands(now).c_str(), before.c_str());
    }
    {
        const size_t now = shell::boot_curtain_script().size();
        const std::string before =
            baseline ? thousands(curtain_script_size(baseline->files.at("src/scripts/boot_curtain.js"),
                                                     baseline->files.at("assets_splash/favicon.png"),
                                                     baseline->files.at("assets_splash/logo-vornak-full.png")))
                     : "-";
        std::printf("  %-36s %14s %14s\n", "boot curtain script", thousands(now).c_str(), before.c_str());
    }

    // Every answer is a new buffer; with the allocator's defaults a large one is fresh memory
    // from the system each time, page faults included, as in the program.
    std::printf("\n%-38s %14s %14s %14s\n", "local-origin request, us", "this build", "first request", "baseline");
    const std::optional<DecodeEveryTime> before = baseline ? std::optional<DecodeEveryTime>(baseline->table) : std::nullopt;
    const std::vector<std::pair<std::string, std::string>> requests = {
        {"/favicon.png", "http://vornak.localhost/favicon.png"},
        {"/logo-vornak-full.png", "http://vornak.localhost/logo-vornak-full.png"},
        {"/wiz_beacon_glow.png", "http://vornak.localhost/wiz_beacon_glow.png"},
        {"/ (boot page)", "http://vornak.localhost/"}};
    for (const auto& [label, url] : requests) {
        const host::LocalRequest request{url, "http://vornak.localhost"};
        const double now = seconds_per_run(50, [&] {
            (void)context::resolve_local_request(assets, context::CONTENT_SECURITY_POLICY, request);
        });
        // A fresh provider for each run: the request that finds nothing decoded yet.
        const double first = seconds_per_run(10, [&] {
            const context::EmbeddedAssetProvider fresh(context::embedded_asset_table());
            (void)context::resolve_local_request(fresh, context::CONTENT_SECURITY_POLICY, request);
        });
        std::string was = "-";
        if (before) {
            const double t = seconds_per_run(50, [&] {
                (void)context::resolve_local_request(*before, context::CONTENT_SECURITY_POLICY, request);
            });
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.1f", t * 1e6);
            was = buf;
        }
        std::printf("  %-36s %14.1f %14.1f %14s\n", label.c_str(), now * 1e6, first * 1e6, was.c_str());
    }

    const auto acl = context::build_access_tables();
    if (!acl) return 1;
    const host::CallOrigin remote{"fetch_tradingview_watchlists_silent", "chart_win_1733000000000_3",
                                  "chart_win_1733000000000_3", false, "https://app.vornak.example/chart?x=1#y"};
    const host::CallOrigin refused{"plugin:window|set_size", "main", "main", true, "http://vornak.localhost/"};
    const double check = seconds_per_run(20000, [&] { (void)(*acl)->check(remote); });
    const double refuse = seconds_per_run(20000, [&] { (void)(*acl)->check(refused); });
    std::printf("\ncommand check, granted remote call: %.2f us (%.0f checks/s)\n", check * 1e6, 1 / check);
    std::printf("command check, refused local call: %.2f us (%.0f checks/s)\n", refuse * 1e6, 1 / refuse);
    return 0;
}
