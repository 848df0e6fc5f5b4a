// Files created through the drive map the way the install worker creates them: a Setup.exe whose
// bundle holds many small runtime files, installed once with every file in one folder and once
// with the same files spread 100 to a folder. Each name the worker asks about that does not exist
// yet must be found absent without regard to case; the figure is the time of the one-folder
// install beside the spread one (the baseline), both measured here.
//
//   bench_win_names        (VORNAK_BENCH_FILES sets the file count, default 8000;
//                           VORNAK_BENCH_ROUNDS the rounds, best of which is shown, default 3)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "setup_exe_override.hpp"
#include "vornak/pack/bundle_writer.hpp"
#include "vornak/win/platform.hpp"
#include "vornak/wizard/install_worker.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

size_t env_count(const char* name, size_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    const unsigned long n = std::strtoul(v, nullptr, 10);
    return n > 0 ? n : fallback;
}

// The install worker on the Setup.exe at setup_host_path (run in a child process with its own
// Windows root); prints its seconds.
int worker(const char* setup_host_path) {
    const vornak::win::WinPath setup = vornak::win::drives().from_host(setup_host_path);
    vornak::wizard::testing::ScopedSetupExe scoped(setup);
    const Clock::time_point start = Clock::now();
    vornak::wizard::run_install_worker(vornak::wizard::InstallRequest{
        std::nullopt, vornak::win::WinPath(u"C:\\Bench\\Vornak Plotmere"), false, false, true, false});
    std::printf("%.6f\n", std::chrono::duration<double>(Clock::now() - start).count());
    return 0;
}

// A Setup.exe of `files` small runtime entries, per_folder of them to a folder.
void write_setup(const fs::path& at, size_t files, size_t per_folder) {
    std::vector<uint8_t> file = {'M', 'Z'};
    vornak::pack::append_bundle_header(file, static_cast<uint32_t>(files));
    for (size_t i = 0; i < files; ++i) {
        const std::string content = "file " + std::to_string(i) + "\n";
        char name[64];
        std::snprintf(name, sizeof name, "data/d%03zu/File%05zu.bin", i / per_folder, i);
        vornak::pack::append_bundle_entry(file, name,
                                          vornak::pack::zlib_compress(std::vector<uint8_t>(content.begin(), content.end()), 6));
    }
    fs::create_directories(at.parent_path());
    std::ofstream out(at, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

// One install into a fresh Windows root; seconds, or a negative number when the worker failed.
double install_once(const char* self, const fs::path& setup, size_t files) {
    char tmpl[] = "/tmp/vornak-bench-names-XXXXXX";
    if (!mkdtemp(tmpl)) return -1;
    const fs::path root = tmpl;
    fs::create_directories(root / "drive_c");
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("VORNAK_WINDOWS_ROOT", root.c_str(), 1);
        dup2(pipe_fds[1], 1);
        execl("/proc/self/exe", self, "--worker", setup.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_fds[1]);
    char buf[64] = {};
    const ssize_t n = read(pipe_fds[0], buf, sizeof buf - 1);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Every file must have landed, or the figure means nothing.
    size_t landed = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root / "drive_c" / "Bench", ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file() && it->path().extension() == ".bin") ++landed;
    }
    fs::remove_all(root, ec);
    if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || landed != files) {
        std::fprintf(stderr, "worker failed (%zu of %zu files installed)\n", landed, files);
        return -1;
    }
    return std::strtod(buf, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--worker") return worker(argv[2]);

    const size_t files = env_count("VORNAK_BENCH_FILES", 8000);
    const size_t rounds = env_count("VORNAK_BENCH_ROUNDS", 3);
    char tmpl[] = "/tmp/vornak-bench-setup-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path dir = tmpl;
    const fs::path one_folder = dir / "one.exe";
    const fs::path spread = dir / "spread.exe";
    write_setup(one_folder, files, files);
    write_setup(spread, files, 100);

    double best_one = 1e18, best_spread = 1e18;
    for (size_t r = 0; r < rounds; ++r) {
        const double s = install_once(argv[0], spread, files);
        const double o = install_once(argv[0], one_folder, files);
        if (s < 0 || o < 0) return 1;
        best_spread = std::min(best_spread, s);
        best_one = std::min(best_one, o);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);

    std::printf("install of %zu small files through the drive map (best of %zu)\n", files, rounds);
    std::printf("spread, 100 per folder (baseline): %8.3f s  %7.1f us/file\n", best_spread, best_spread * 1e6 / files);
    std::printf("all in one folder:                 %8.3f s  %7.1f us/file\n", best_one, best_one * 1e6 / files);
    std::printf("one folder / spread:               %8.2f  (goal: at most 1.5)\n", best_one / best_spread);
    return 0;
}
