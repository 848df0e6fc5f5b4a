// Offline bundle extraction: the install worker against a plain streaming extractor of the
// same Setup.exe, each in a process of its own, with time and peak memory for both.
//
// The baseline is what any extractor has to do at least: it reads the Setup file front to
// back in 1 MiB reads, inflates each entry's stream with zlib and writes the decoded bytes to
// files laid out as the worker lays them out. It knows where the bundle starts (the bench wrote
// the file), so it neither searches for the marker nor checks entry names. The worker is
// run_install_worker as the wizard's run action starts it (runtime entries on, no shortcuts, no
// registration, no page).
//
//   bench_bundle
//     VORNAK_BENCH_BUNDLE_LARGE=1  a Setup.exe of about 1 GiB instead: 2048 MiB decoded in 4000
//                                  entries (the two settings below still override)
//     VORNAK_BENCH_BUNDLE_MB       decoded size of all entries in MiB (default 202)
//     VORNAK_BENCH_BUNDLE_ENTRIES  number of entries (default 32)
//     VORNAK_BENCH_ROUNDS          rounds; each runs both sides, the side that goes first
//                                  alternating from round to round (default 5)
//     VORNAK_BENCH_SETUP           use this Setup.exe (written by an earlier run with
//                                  VORNAK_BENCH_KEEP=1) instead of generating one
//     VORNAK_BENCH_KEEP=1          keep the generated Setup.exe and print where it is
//
// Both sides start from the same state: each writes into a folder that does not exist yet, the
// other side's files are deleted and the file system synced before it starts, and the whole
// Setup has just been read, so that both read it from the page cache. After every run the files
// it wrote are counted and measured; a side that wrote less than the bundle holds fails the bench.
//
// Time: the wall time of the work inside each child (best and median run), and the CPU time of
// the child (user and system, all its threads, best run), which a busy machine disturbs less;
// and the worker's time and CPU time over the baseline's, of the bests and as the median of the
// ratios within each round.
// Memory: the peak resident size of each child (VmHWM of /proc/self/status, file pages of a
// mapping included; not getrusage's maxrss, which also counts the bench's own pages that the
// child held between fork and exec) and its peak anonymous memory (RssAnon, sampled every 2 ms
// by a thread of the child), the highest of all runs.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "setup_exe_override.hpp"
#include "vornak/pack/bundle_writer.hpp"
#include "vornak/win/platform.hpp"
#include "vornak/wizard/install_worker.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

size_t env_number(const char* name, size_t fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

// ------------------------------------------------------------------ the Setup file

// Content that compresses like program files: half repetitive text-like blocks, half random.
std::vector<uint8_t> make_content(size_t size, uint64_t seed) {
    std::vector<uint8_t> out(size);
    std::mt19937_64 rng(seed);
    const std::string words = "vornak plotmere chart window series candle volume indicator layout ";
    for (size_t block = 0; block < size; block += 65536) {
        const size_t end = std::min(size, block + 65536);
        if (rng() % 2 == 0) {
            for (size_t i = block; i < end; i += 8) {
                const uint64_t r = rng();
                std::memcpy(out.data() + i, &r, std::min<size_t>(8, end - i));
            }
        } else {
            const size_t shift = rng() % 3;
            for (size_t i = block; i < end; ++i) out[i] = static_cast<uint8_t>(words[(i * 7 + shift + i / 61) % words.size()]);
        }
    }
    return out;
}

// Runtime-like names: entries spread over a few dozen folders.
std::string entry_name(size_t i) { return "runtime/d" + std::to_string(i % 37) + "/part" + std::to_string(i) + ".bin"; }

struct Layout {
    uint64_t first_entry = 0;  // offset of the first entry, just past the entry count
    uint32_t count = 0;
    uint64_t decoded = 0;
};

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Writes a Setup.exe of `entries` entries, `entry_size` decoded bytes each. A handful of
// distinct contents are compressed once and used in turn, so that generating a gigabyte stays
// quick; every entry is still a stream of its own that both sides decode.
Layout write_setup(const fs::path& setup, size_t entries, size_t entry_size) {
    const size_t distinct = std::min<size_t>(entries, 12);
    std::vector<std::vector<uint8_t>> streams;
    for (size_t i = 0; i < distinct; ++i) streams.push_back(vornak::pack::zlib_compress(make_content(entry_size, i + 1), 6));
    std::vector<uint8_t> head(1 << 20, 0x90);  // a stand-in wizard image
    head[0] = 'M';
    head[1] = 'Z';
    vornak::pack::append_bundle_header(head, static_cast<uint32_t>(entries));
    Layout layout{head.size(), static_cast<uint32_t>(entries), static_cast<uint64_t>(entries) * entry_size};
    const int fd = ::open(setup.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && write_all(fd, head.data(), head.size());
    for (size_t i = 0; ok && i < entries; ++i) {
        std::vector<uint8_t> entry;
        vornak::pack::append_bundle_entry(entry, entry_name(i), streams[i % distinct]);
        ok = write_all(fd, entry.data(), entry.size());
    }
    if (fd >= 0) ::close(fd);
    if (!ok) {
        std::fprintf(stderr, "cannot write %s\n", setup.c_str());
        std::exit(1);
    }
    return layout;
}

// ------------------------------------------------------------------ the children

// Samples RssAnon while the child works; VmHWM is the kernel's own peak of the resident size.
class MemoryPeak {
public:
    MemoryPeak() : thread_([this] {
                     while (!stop_) {
                         sample();
                         std::this_thread::sleep_for(std::chrono::milliseconds(2));
                     }
                 }) {}
    ~MemoryPeak() { stop(); }
    // Stops sampling; prints the time and both peaks for the bench.
    void report(double seconds) {
        stop();
        std::printf("%.6f %ld %ld\n", seconds, anon_kib_, hwm_kib_);
    }

private:
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        sample();
    }
    void sample() {
        std::ifstream in("/proc/self/status");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("RssAnon:", 0) == 0) anon_kib_ = std::max(anon_kib_, std::strtol(line.c_str() + 8, nullptr, 10));
            if (line.rfind("VmHWM:", 0) == 0) hwm_kib_ = std::max(hwm_kib_, std::strtol(line.c_str() + 6, nullptr, 10));
        }
    }
    std::atomic<bool> stop_{false};
    long anon_kib_ = 0;
    long hwm_kib_ = 0;
    std::thread thread_;
};

int run_worker(const char* setup_host_path) {
    const vornak::win::WinPath setup = vornak::win::drives().from_host(setup_host_path);
    vornak::wizard::testing::ScopedSetupExe scoped(setup);
    MemoryPeak memory;
    const Clock::time_point start = Clock::now();
    vornak::wizard::run_install_worker(vornak::wizard::InstallRequest{
        std::nullopt, vornak::win::WinPath(u"C:\\Bench\\Vornak Plotmere"), false, false, true, false});
    const double elapsed = seconds_since(start);
    memory.report(elapsed);
    return 0;
}

// Streams the Setup from first_entry: 1 MiB reads, inflate into 1 MiB, whole pieces written.
int run_baseline(const char* setup_path, uint64_t first_entry, uint32_t count, const char* out_dir) {
    MemoryPeak memory;
    const Clock::time_point start = Clock::now();
    const int in = ::open(setup_path, O_RDONLY | O_CLOEXEC);
    if (in < 0 || ::lseek(in, static_cast<off_t>(first_entry), SEEK_SET) < 0) return 1;
    constexpr size_t kChunk = 1 << 20;
    std::vector<uint8_t> buf(kChunk), out(kChunk);
    size_t have = 0, at = 0;  // bytes in buf, read position in buf
    const auto fill = [&]() {
        if (at > 0) {
            std::memmove(buf.data(), buf.data() + at, have - at);
            have -= at;
            at = 0;
        }
        const ssize_t n = ::read(in, buf.data() + have, kChunk - have);
        if (n > 0) have += static_cast<size_t>(n);
        return n > 0;
    };
    const auto need = [&](size_t n) {
        while (have - at < n) {
            if (!fill()) return false;
        }
        return true;
    };
    std::vector<std::string> made;  // folders already made
    for (uint32_t i = 0; i < count; ++i) {
        if (!need(2)) return 1;
        const size_t name_len = buf[at] | (buf[at + 1] << 8);
        at += 2;
        if (!need(name_len + 8)) return 1;
        std::string name(reinterpret_cast<const char*>(buf.data() + at), name_len);
        at += name_len;
        uint64_t data_len = 0;
        for (int b = 7; b >= 0; --b) data_len = (data_len << 8) | buf[at + static_cast<size_t>(b)];
        at += 8;

        const fs::path target = fs::path(out_dir) / "WebView2Runtime" / name;
        const std::string folder = target.parent_path().string();
        if (std::find(made.begin(), made.end(), folder) == made.end()) {
            fs::create_directories(folder);
            made.push_back(folder);
        }
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return 1;
        z_stream zs{};
        inflateInit(&zs);
        int ret = Z_OK;
        uint64_t left = data_len;
        size_t filled = 0;
        while (ret != Z_STREAM_END) {
            if (zs.avail_in == 0) {
                if (left == 0 || (have == at && !fill())) return 1;
                const size_t take = static_cast<size_t>(std::min<uint64_t>(left, have - at));
                zs.next_in = buf.data() + at;
                zs.avail_in = static_cast<uInt>(take);
            }
            const uInt before_in = zs.avail_in;
            zs.next_out = out.data() + filled;
            zs.avail_out = static_cast<uInt>(kChunk - filled);
            ret = inflate(&zs, Z_NO_FLUSH);
            const size_t used = before_in - zs.avail_in;
            at += used;
            left -= used;
            filled = kChunk - zs.avail_out;
            if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) return 1;
            if (filled == kChunk || ret == Z_STREAM_END) {
                if (!write_all(fd, out.data(), filled)) return 1;
                filled = 0;
            }
        }
        inflateEnd(&zs);
        ::close(fd);
        // Whatever follows the stream inside the entry is skipped.
        while (left > 0) {
            if (have == at && !fill()) return 1;
            const size_t skip = static_cast<size_t>(std::min<uint64_t>(left, have - at));
            at += skip;
            left -= skip;
        }
    }
    ::close(in);
    const double elapsed = seconds_since(start);
    memory.report(elapsed);
    return 0;
}

struct Run {
    double seconds = 0;
    double cpu_seconds = 0;  // user and system time of the whole child, start-up included
    long anon_kib = 0;
    long rss_kib = 0;
};

// Runs this program again with the arguments and environment; what the child printed and its
// CPU time.
Run run_child(const char* self, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) std::exit(1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const std::string& kv : env) ::putenv(const_cast<char*>(kv.c_str()));
        ::dup2(pipe_fds[1], 1);
        ::close(pipe_fds[0]);
        std::vector<char*> argv = {const_cast<char*>(self)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) {
        std::fprintf(stderr, "%s failed\n", args[0].c_str());
        std::exit(1);
    }
    Run r;
    char* end = nullptr;
    r.seconds = std::strtod(out.c_str(), &end);
    r.anon_kib = std::strtol(end, &end, 10);
    r.rss_kib = std::strtol(end, nullptr, 10);
    r.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return r;
}

double mib(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Puts the next side in the state the other one started from: no writes of an earlier run still
// on their way to disk, and every byte of the Setup in the page cache.
void settle(const fs::path& root, const fs::path& setup) {
    if (const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::syncfs(dir);
        ::close(dir);
    }
    const int fd = ::open(setup.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "cannot read %s\n", setup.c_str());
        std::exit(1);
    }
    std::vector<uint8_t> buf(1 << 20);
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    ::close(fd);
}

struct Written {
    uint64_t files = 0;
    uint64_t bytes = 0;
};

Written written_under(const fs::path& dir) {
    Written w;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) {
            ++w.files;
            w.bytes += it->file_size();
        }
    }
    return w;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--worker") return run_worker(argv[2]);
    if (argc == 6 && std::string(argv[1]) == "--baseline") {
        return run_baseline(argv[2], std::strtoull(argv[3], nullptr, 10), static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)),
                            argv[5]);
    }

    char tmpl[] = "/tmp/vornak-bench-bundle-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    fs::create_directories(root / "drive_c");
    const char* given = std::getenv("VORNAK_BENCH_SETUP");
    fs::path setup;
    Layout layout;
    if (given != nullptr && *given != '\0') {
        // The layout of a Setup this bench wrote: the stand-in image is 1 MiB, then the marker.
        setup = given;
        std::ifstream in(setup, std::ios::binary);
        std::vector<char> head(1 << 20 | 35);
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        layout.first_entry = head.size();
        layout.count = static_cast<uint32_t>(static_cast<uint8_t>(head[(1 << 20) + 31]) | static_cast<uint8_t>(head[(1 << 20) + 32]) << 8 |
                                             static_cast<uint8_t>(head[(1 << 20) + 33]) << 16 |
                                             static_cast<uint32_t>(static_cast<uint8_t>(head[(1 << 20) + 34])) << 24);
    } else {
        const bool large = std::getenv("VORNAK_BENCH_BUNDLE_LARGE") != nullptr && std::string(std::getenv("VORNAK_BENCH_BUNDLE_LARGE")) == "1";
        const size_t total_mb = env_number("VORNAK_BENCH_BUNDLE_MB", large ? 2048 : 202);
        const size_t entries = std::max<size_t>(1, env_number("VORNAK_BENCH_BUNDLE_ENTRIES", large ? 4000 : 32));
        setup = root / "Setup.exe";
        layout = write_setup(setup, entries, total_mb * 1024 * 1024 / entries);
    }
    const uint64_t setup_bytes = fs::file_size(setup);
    const size_t rounds = std::max<size_t>(1, env_number("VORNAK_BENCH_ROUNDS", 5));

    const std::string root_env = "VORNAK_WINDOWS_ROOT=" + root.string();
    const fs::path worker_out = root / "drive_c" / "Bench";
    const fs::path worker_files = worker_out / "Vornak Plotmere" / "WebView2Runtime";
    const fs::path baseline_out = root / "baseline";
    const fs::path baseline_files = baseline_out / "WebView2Runtime";
    Run worker{1e9, 1e9, 0, 0}, baseline{1e9, 1e9, 0, 0};
    std::vector<double> worker_times, baseline_times;
    // The two runs of a round meet a busy machine in much the same state: the ratio within each
    // round, and its median over the rounds, is steadier than a ratio of two bests.
    std::vector<double> time_ratios, cpu_ratios;
    const auto run_side = [&](bool is_baseline) {
        settle(root, setup);
        const Run r = is_baseline ? run_child(argv[0], {"--baseline", setup.string(), std::to_string(layout.first_entry),
                                                        std::to_string(layout.count), baseline_out.string()},
                                              {})
                                  : run_child(argv[0], {"--worker", setup.string()}, {root_env});
        const Written w = written_under(is_baseline ? baseline_files : worker_files);
        // A complete run writes every entry as a file, as many bytes as the generated entries
        // decode to (of a given Setup: as many as its first run wrote).
        if (layout.decoded == 0) layout.decoded = w.bytes;
        if (w.files != layout.count || w.bytes != layout.decoded) {
            std::fprintf(stderr, "the %s wrote %llu files of %llu bytes; the bundle holds %u entries of %llu bytes\n",
                         is_baseline ? "baseline" : "worker", static_cast<unsigned long long>(w.files),
                         static_cast<unsigned long long>(w.bytes), layout.count, static_cast<unsigned long long>(layout.decoded));
            std::exit(1);
        }
        fs::remove_all(is_baseline ? baseline_out : worker_out);
        Run& best = is_baseline ? baseline : worker;
        best.seconds = std::min(best.seconds, r.seconds);
        best.cpu_seconds = std::min(best.cpu_seconds, r.cpu_seconds);
        best.anon_kib = std::max(best.anon_kib, r.anon_kib);
        best.rss_kib = std::max(best.rss_kib, r.rss_kib);
        (is_baseline ? baseline_times : worker_times).push_back(r.seconds);
        return r;
    };
    for (size_t round = 0; round < rounds; ++round) {
        // Whichever side runs second may find the machine in another state (caches, the other
        // side's deleted files still being discarded): each side goes first in every other round.
        const bool baseline_first = round % 2 == 0;
        const Run first = run_side(baseline_first);
        const Run second = run_side(!baseline_first);
        const Run& b = baseline_first ? first : second;
        const Run& w = baseline_first ? second : first;
        time_ratios.push_back(w.seconds / b.seconds);
        cpu_ratios.push_back(w.cpu_seconds / b.cpu_seconds);
    }

    const double decoded = mib(layout.decoded);
    std::printf("bundle: %u entries, %.1f MiB decoded, Setup.exe %.1f MiB, best of %zu runs each\n", layout.count, decoded,
                mib(setup_bytes), rounds);
    std::printf("%-38s %8s %9s %9s %9s %14s %14s\n", "", "time", "median", "MiB/s", "CPU", "peak anon", "peak RSS");
    const double baseline_median = median(baseline_times), worker_median = median(worker_times);
    for (const auto& [label, r, med] : {std::tuple<const char*, const Run&, double>{"baseline (read, zlib inflate, write)", baseline, baseline_median},
                                        {"install worker", worker, worker_median}}) {
        std::printf("%-38s %7.3fs %8.3fs %9.1f %8.3fs %10.1f MiB %10.1f MiB\n", label, r.seconds, med, decoded / r.seconds,
                    r.cpu_seconds, r.anon_kib / 1024.0, r.rss_kib / 1024.0);
    }
    std::printf("worker / baseline: time %.2fx best, %.2fx median of the rounds; CPU %.2fx best, %.2fx median of the rounds; "
                "peak anon %.1f MiB vs %.1f MiB\n",
                worker.seconds / baseline.seconds, median(time_ratios), worker.cpu_seconds / baseline.cpu_seconds,
                median(cpu_ratios), worker.anon_kib / 1024.0, baseline.anon_kib / 1024.0);
    if (std::getenv("VORNAK_BENCH_KEEP") != nullptr && given == nullptr) {
        std::printf("Setup.exe kept at %s\n", setup.c_str());
    } else {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    return 0;
}
