// The install worker on the Linux file layer itself, each test in its own VORNAK_WINDOWS_ROOT:
// its files appear under their names only once complete, in small folders and in folders large
// enough for their names to be indexed, whatever already holds those names.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>

#include "linux_support.hpp"
#include "recording_window.hpp"
#include "setup_exe_override.hpp"
#include "vornak/pack/bundle_writer.hpp"
#include "vornak/wizard/install_worker.hpp"
#include "vornak/wizard/page_hooks.hpp"

namespace vornak::wizard {
namespace {

namespace stdfs = std::filesystem;
using win::testing::put;
using win::testing::slurp;

std::span<const uint8_t> B(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Every regular file below dir, as paths relative to it, sorted.
std::vector<std::string> files_below(const stdfs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) out.push_back(stdfs::relative(e.path(), dir).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

class InstallWorkerOnLinux : public win::testing::LinuxPlatformTest {
protected:
    // Writes Setup.exe (a stand-in image and a bundle of the entries) on drive C:.
    void write_setup(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries) {
        std::vector<uint8_t> file = {'M', 'Z'};
        pack::append_bundle_header(file, static_cast<uint32_t>(entries.size()));
        for (const auto& [name, stream] : entries) pack::append_bundle_entry(file, name, stream);
        put(drive('c') / "Setup.exe", std::string(file.begin(), file.end()));
    }
    // Runs the worker from that Setup.exe into C:\Apps\Vornak Plotmere (runtime entries, no
    // shortcuts, no registration); the page's lines.
    std::vector<std::string> install() {
        testing::ScopedSetupExe setup(win::WinPath(u"C:\\Setup.exe"));
        testing::RecordingWindow w;
        run_install_worker(InstallRequest{w.window, win::WinPath(u"C:\\Apps\\Vornak Plotmere"), false, false, true, false});
        return w.scripts();
    }
    stdfs::path dir() const { return drive('c') / "Apps" / "Vornak Plotmere"; }
    // No scratch file anywhere on the drive.
    void expect_no_scratch_files() {
        for (const auto& e : stdfs::recursive_directory_iterator(drive('c'))) {
            EXPECT_EQ(e.path().filename().string().find(".vornak_new_"), std::string::npos) << e.path();
        }
    }
};

constexpr size_t kMany = 40;  // entries of one folder: more than the name index's threshold

TEST_F(InstallWorkerOnLinux, FilesLandUnderTheirNamesWhateverWasThere) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> entries = {
        {"vornak-plotmere.exe", pack::zlib_compress(B("MZ new"))},
        {"icon.ico", pack::zlib_compress(B("ICON new"))},
        {"few/a.bin", pack::zlib_compress(B("a new"))},
    };
    std::vector<std::string> expected = {".vornak_install_marker", "WebView2Runtime/few/a.bin", "icon.ico",
                                         "vornak-plotmere.exe"};
    for (size_t i = 0; i < kMany; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        entries.emplace_back("many/" + name, pack::zlib_compress(B(name + " new")));
        expected.push_back("WebView2Runtime/many/" + name);
    }
    std::sort(expected.begin(), expected.end());

    struct Case {
        const char* what;
        std::function<void(const stdfs::path&)> arrange;  // given the install folder
    };
    const std::vector<Case> cases = {
        {"an empty folder", [](const stdfs::path&) {}},
        {"older files under the same names",
         [](const stdfs::path& d) {
             for (const char* f : {"vornak-plotmere.exe", "icon.ico", "WebView2Runtime/few/a.bin", "WebView2Runtime/many/f0.bin",
                                   "WebView2Runtime/many/f30.bin"}) {
                 put(d / f, "old");
             }
         }},
        {"older files under other letter cases",
         [](const stdfs::path& d) {
             for (const char* f : {"Vornak-Plotmere.EXE", "ICON.ico", "WebView2Runtime/few/A.BIN", "WebView2Runtime/many/F0.bin",
                                   "WebView2Runtime/many/F30.BIN"}) {
                 put(d / f, "old");
             }
         }},
        {"a folder in the way", [](const stdfs::path& d) { put(d / "icon.ico" / "inside.txt", "a folder named icon.ico"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stdfs::remove_all(drive('c'));
        write_setup(entries);
        c.arrange(dir());
        const std::vector<std::string> lines = install();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), setup_done_script("C:\\Apps\\Vornak Plotmere\\vornak-plotmere.exe"));
        EXPECT_EQ(files_below(dir()), expected);
        for (size_t i = 0; i < kMany; ++i) {
            const std::string name = "f" + std::to_string(i) + ".bin";
            EXPECT_EQ(slurp(dir() / "WebView2Runtime" / "many" / name), name + " new");
        }
        EXPECT_EQ(slurp(dir() / "vornak-plotmere.exe"), "MZ new");
        EXPECT_EQ(slurp(dir() / "icon.ico"), "ICON new");
        EXPECT_EQ(slurp(dir() / "WebView2Runtime/few/a.bin"), "a new");
        EXPECT_NE(stdfs::status(dir() / "vornak-plotmere.exe").permissions() & stdfs::perms::owner_exec, stdfs::perms::none);
        expect_no_scratch_files();
    }
    // The folder that was in the way was set aside beside the install folder, whole.
    size_t set_aside = 0;
    for (const auto& e : stdfs::directory_iterator(drive('c') / "Apps")) {
        if (e.path().filename().string().rfind(".vornak_prev_", 0) == 0) {
            EXPECT_EQ(slurp(e.path() / "inside.txt"), "a folder named icon.ico");
            ++set_aside;
        }
    }
    EXPECT_EQ(set_aside, 1u);
}

// Caps the size of the files this process writes while it lives: a write past the cap fails with
// EFBIG, as one on a full disk fails, instead of the signal that would end the process.
class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t bytes) : old_handler_(::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        struct rlimit capped = before_;
        capped.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FileSizeCap() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        ::signal(SIGXFSZ, old_handler_);
    }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;

private:
    struct rlimit before_ {};
    void (*old_handler_)(int);
};

// An entry that fails after much of it was decoded and written, while the entries after it are
// decoded: its stream breaks, or the system stops writing it. Nothing appears under its name
// (an older file there stays as it was), no later entry lands, and no scratch file is left.
TEST_F(InstallWorkerOnLinux, AnEntryThatFailsMidWayLeavesNothingUnderItsName) {
    std::string content(3 * 1024 * 1024, '\0');
    std::mt19937 rng(7);
    for (char& ch : content) ch = static_cast<char>(rng());
    const std::vector<uint8_t> good = pack::zlib_compress(B(content));
    std::vector<uint8_t> broken = good;
    broken.resize(broken.size() * 3 / 4);
    struct Failure {
        const char* what;
        const std::vector<uint8_t>& stream;
        std::optional<rlim_t> cap;  // on the size of files written
        std::string line;
    };
    const std::vector<Failure> failures = {
        {"its stream breaks", broken, std::nullopt, "Lỗi giải nén: many/big.bin (Vui lòng tải lại bản Full Setup)."},
        {"the system stops writing it", good, 1536 * 1024, "Không thể ghi tệp: many/big.bin (Vui lòng chọn thư mục khác)."},
    };
    for (const Failure& f : failures) {
        for (const char* earlier : {static_cast<const char*>(nullptr), "Big.BIN"}) {  // a file there beforehand
            SCOPED_TRACE(std::string(f.what) + (earlier ? ", an older file in another letter case" : ", a new name"));
            stdfs::remove_all(drive('c'));
            std::vector<std::pair<std::string, std::vector<uint8_t>>> entries;
            for (size_t i = 0; i < kMany; ++i) entries.emplace_back("many/f" + std::to_string(i) + ".bin", pack::zlib_compress(B("f")));
            entries.emplace_back("many/big.bin", f.stream);
            for (int i = 0; i < 4; ++i) entries.emplace_back("after" + std::to_string(i) + ".bin", good);
            write_setup(entries);
            const stdfs::path many = dir() / "WebView2Runtime" / "many";
            if (earlier) put(many / earlier, "old");

            std::vector<std::string> lines;
            {
                std::optional<FileSizeCap> cap;
                if (f.cap) cap.emplace(*f.cap);
                lines = install();
            }
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), setup_progress_script(100, f.line));
            EXPECT_FALSE(stdfs::exists(many / "big.bin"));
            if (earlier) {
                EXPECT_EQ(slurp(many / earlier), "old");
            }
            EXPECT_EQ(files_below(many).size(), kMany + (earlier ? 1 : 0));
            for (int i = 0; i < 4; ++i) EXPECT_FALSE(stdfs::exists(dir() / "WebView2Runtime" / ("after" + std::to_string(i) + ".bin")));
            expect_no_scratch_files();
        }
    }
}

// A bundle that names a folder and then a file alike: the folder the worker holds open is set
// aside for the file, and a later entry for the folder finds a file there, as it would have had
// the folder not been held.
TEST_F(InstallWorkerOnLinux, AnEntryIntoAFolderSetAsideEndsTheInstall) {
    write_setup({{"x/y.bin", pack::zlib_compress(B("y"))},
                 {"x", pack::zlib_compress(B("a file named x"))},
                 {"x/z.bin", pack::zlib_compress(B("z"))}});
    const std::vector<std::string> lines = install();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), setup_progress_script(100, "Không thể ghi tệp: x/z.bin (Vui lòng chọn thư mục khác)."));
    EXPECT_EQ(slurp(dir() / "WebView2Runtime" / "x"), "a file named x");
    std::vector<std::string> aside;
    for (const auto& e : stdfs::directory_iterator(drive('c') / "Apps")) {
        if (e.path().filename().string().rfind(".vornak_prev_", 0) == 0) aside = files_below(e.path());
    }
    EXPECT_EQ(aside, std::vector<std::string>{"y.bin"});
    expect_no_scratch_files();
}

}  // namespace
}  // namespace vornak::wizard
