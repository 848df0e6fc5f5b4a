// Offline bundle extraction: the install worker's throughput on a large generated Setup.exe,
// as a ratio to plain zlib inflate of the same streams into memory, and the worker's peak
// memory (getrusage maxrss of a separate worker process).
//
//   bench_bundle                 (VORNAK_BENCH_BUNDLE_MB sets the decoded size, default 256)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "setup_exe_override.hpp"
#include "vornak/pack/bundle_writer.hpp"
#include "vornak/win/platform.hpp"
#include "vornak/wizard/install_worker.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Content that compresses like program files: mostly repetitive text-like blocks, some random.
std::vector<uint8_t> make_content(size_t size, uint64_t seed) {
    std::vector<uint8_t> out(size);
    std::mt19937_64 rng(seed);
    const std::string words = "vornak plotmere chart window series candle volume indicator layout ";
    for (size_t block = 0; block < size; block += 65536) {
        const size_t end = std::min(size, block + 65536);
        if (rng() % 4 == 0) {
            for (size_t i = block; i < end; ++i) out[i] = static_cast<uint8_t>(rng());
        } else {
            for (size_t i = block; i < end; ++i) out[i] = static_cast<uint8_t>(words[(i * 7 + (rng() % 3)) % words.size()]);
        }
    }
    return out;
}

int worker(const char* setup_host_path) {
    const vornak::win::WinPath setup = vornak::win::drives().from_host(setup_host_path);
    vornak::wizard::testing::ScopedSetupExe scoped(setup);
    const Clock::time_point start = Clock::now();
    vornak::wizard::run_install_worker(
        vornak::wizard::InstallRequest{std::nullopt, vornak::win::WinPath(u"C:\\Bench\\Vornak Plotmere"), false, false, true, false});
    std::printf("%.6f\n", seconds_since(start));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--worker") return worker(argv[2]);

    const size_t total_mb = std::getenv("VORNAK_BENCH_BUNDLE_MB") ? std::strtoul(std::getenv("VORNAK_BENCH_BUNDLE_MB"), nullptr, 10) : 256;
    const size_t entries = 32;
    const size_t entry_size = total_mb * 1024 * 1024 / entries;

    char tmpl[] = "/tmp/vornak-bench-bundle-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    fs::create_directories(root / "drive_c");
    const fs::path setup = root / "drive_c" / "Setup.exe";

    std::vector<std::vector<uint8_t>> streams;
    std::vector<uint8_t> file = {'M', 'Z'};
    vornak::pack::append_bundle_header(file, static_cast<uint32_t>(entries));
    for (size_t i = 0; i < entries; ++i) {
        streams.push_back(vornak::pack::zlib_compress(make_content(entry_size, i + 1), 6));
        vornak::pack::append_bundle_entry(file, "runtime/part" + std::to_string(i) + ".bin", streams.back());
    }
    {
        std::ofstream out(setup, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    const double setup_mib = static_cast<double>(file.size()) / (1024.0 * 1024.0);
    file.clear();
    file.shrink_to_fit();

    // Plain inflate of the same streams into memory, best of three.
    double plain = 1e9;
    std::vector<uint8_t> sink(1 << 20);
    for (int round = 0; round < 3; ++round) {
        const Clock::time_point start = Clock::now();
        for (const auto& s : streams) {
            z_stream zs{};
            inflateInit(&zs);
            zs.next_in = const_cast<Bytef*>(s.data());
            zs.avail_in = static_cast<uInt>(s.size());
            int ret;
            do {
                zs.next_out = sink.data();
                zs.avail_out = static_cast<uInt>(sink.size());
                ret = inflate(&zs, Z_NO_FLUSH);
            } while (ret == Z_OK);
            inflateEnd(&zs);
            if (ret != Z_STREAM_END) return 1;
        }
        plain = std::min(plain, seconds_since(start));
    }
    streams.clear();

    // The worker in a process of its own, so that its peak memory is its own.
    double extract = 1e9;
    long peak_kib = 0;
    for (int round = 0; round < 3; ++round) {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) return 1;
        const Clock::time_point start = Clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("VORNAK_WINDOWS_ROOT", root.c_str(), 1);
            dup2(pipe_fds[1], 1);
            execl("/proc/self/exe", argv[0], "--worker", setup.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipe_fds[1]);
        char buf[64] = {};
        const ssize_t n = read(pipe_fds[0], buf, sizeof buf - 1);
        close(pipe_fds[0]);
        int status = 0;
        struct rusage usage {};
        wait4(pid, &status, 0, &usage);
        const double wall = seconds_since(start);
        if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "worker failed\n");
            return 1;
        }
        extract = std::min(extract, std::strtod(buf, nullptr));
        peak_kib = std::max(peak_kib, usage.ru_maxrss);
        (void)wall;
    }

    const double decoded_mib = static_cast<double>(entries * entry_size) / (1024.0 * 1024.0);
    std::printf("bundle: %zu entries, %.1f MiB decoded, Setup.exe %.1f MiB\n", entries, decoded_mib, setup_mib);
    std::printf("plain zlib inflate into memory:      %.3f s  %.1f MiB/s\n", plain, decoded_mib / plain);
    std::printf("install worker (read, decode, write): %.3f s  %.1f MiB/s\n", extract, decoded_mib / extract);
    std::printf("worker time / plain inflate time:    %.2f\n", extract / plain);
    std::printf("worker peak memory (maxrss):         %.1f MiB (%.2f x Setup.exe)\n", peak_kib / 1024.0,
                (peak_kib / 1024.0) / setup_mib);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
