// End to end: the real build/Setup.exe installed by the install worker on the real Linux
// platform into a temporary drive map; files compared with their sources, shortcuts read back
// with lnkinfo, registry values read back; damaged bundles, a running terminal in the way, and
// both uninstallers with decoys that must survive.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "vornak/wizard/bundle.hpp"
#include "vornak/wizard/page_hooks.hpp"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Reads the whole file. A file that cannot be opened gives an empty vector.
Bytes read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void write_bytes(const fs::path& p, const Bytes& b) {
    // Parent folders are created first, so tests can write deep paths in a fresh drive map.
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
void write_text(const fs::path& p, std::string_view s) { write_bytes(p, Bytes(s.begin(), s.end())); }

struct ProcResult {
    int code = -1;
    std::string out;
};

// Runs a program with extra environment variables, capturing its standard output.
ProcResult run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    // Only the child's stdout goes into the pipe, and stderr stays with the test. A failed pipe
    // gives code -1 and no output.
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        // DISPLAY is unset after the extra variables are set, so even a DISPLAY passed by the
        // caller is dropped.
        unsetenv("DISPLAY");  // message boxes are answered from the environment, never shown
        dup2(pipe_fds[1], 1);
        close(pipe_fds[0]);
        // The child closes both pipe ends once stdout is duplicated, so its stdout is the only
        // writer left.
        close(pipe_fds[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // argv[0] must be the program's full path. Exit status 127 means that exec failed.
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent closes its write end before reading. Without this, read would never see end of
    // file.
    close(pipe_fds[1]);
    ProcResult r;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal reports 128 plus the signal number, so SIGKILL gives 137.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// Whether data is one whole zlib stream that decodes with a matching checksum (zlib itself
// judges, not the code under test).
bool inflates(std::span<const uint8_t> data) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return false;
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    uint8_t out[16384];
    int ret = Z_OK;
    while (ret == Z_OK) {
        zs.next_out = out;
        zs.avail_out = sizeof out;
        ret = inflate(&zs, Z_NO_FLUSH);
        // Z_BUF_ERROR with output room left means no progress for lack of input: the stream
        // stopped early, and the loop ends without Z_STREAM_END.
        if (ret == Z_BUF_ERROR && zs.avail_out != 0) break;  // input used up before the end
        // With a full output buffer, the same code only means more output is waiting, so the loop
        // goes on.
        if (ret == Z_BUF_ERROR) ret = Z_OK;
    }
    inflateEnd(&zs);
    // Only a complete stream counts. A data error, such as a bad checksum, ends the loop with a
    // code other than Z_STREAM_END.
    return ret == Z_STREAM_END;
}

std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

struct PackedEntry {
    uint32_t index;
    std::string name;
    bool accepted;
};

// Walks the bundle with the installer's own reader. It returns the count the header states along
// with the entries read, and stops at the first entry that fails.
std::pair<uint32_t, std::vector<PackedEntry>> entries_of(const Bytes& setup) {
    const auto loc = vornak::wizard::locate_bundle(setup);
    // EXPECT rather than ASSERT, because gtest's ASSERT needs a function that returns void.
    EXPECT_EQ(loc.kind, vornak::wizard::BundleLocation::Kind::Found);
    std::vector<PackedEntry> out;
    size_t pos = loc.first_entry;
    for (uint32_t i = 0; i < loc.entry_count; ++i) {
        const auto e = vornak::wizard::next_bundle_entry(setup, pos, i);
        if (!e) break;
        out.push_back({e->index, e->name, e->accepted});
    }
    return {loc.entry_count, out};
}

class InstallE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own drive map in a fresh temporary folder.
        char tmpl[] = "/tmp/vornak-install-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // The desktop folder is made up front, so a desktop link has a folder to go into.
        fs::create_directories(host(R"(C:\Users\tester\Desktop)"));
        // VORNAK_WINDOWS_ROOT points the platform layer at the drive map, and the profile
        // variables give it the user folders. Message boxes answer yes unless a test overrides
        // that variable.
        env_ = {{"VORNAK_WINDOWS_ROOT", root_.string()},
                {"USERPROFILE", R"(C:\Users\tester)"},
                {"APPDATA", R"(C:\Users\tester\AppData\Roaming)"},
                {"LOCALAPPDATA", R"(C:\Users\tester\AppData\Local)"},
                {"TEMP", R"(C:\Users\tester\AppData\Local\Temp)"},
                {"VORNAK_MESSAGEBOX_ANSWER", "yes"}};
    }
    void TearDown() override {
        // Kills and reaps the programs started by start_running_program_at before the folder
        // holding their images is removed.
        for (pid_t p : sleepers_) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Where a Windows path of the drive map lies: X:\a\b -> <root>/drive_x/a/b.
    fs::path host(std::string_view win) const {
        // Drops the drive letter, colon and backslash. For example, C:\Users\tester becomes
        // <root>/drive_c/Users/tester.
        std::string rest(win.substr(3));
        for (char& c : rest) {
            if (c == '\\') c = '/';
        }
        return root_ / (std::string("drive_") + static_cast<char>(std::tolower(win[0]))) / rest;
    }

    ProcResult driver(std::vector<std::string> args, std::map<std::string, std::string> extra = {}) {
        args.insert(args.begin(), VK_INSTALL_DRIVER);
        std::map<std::string, std::string> env = env_;
        // Extra variables replace the fixture's values for this run only.
        for (auto& [k, v] : extra) env[k] = v;
        return run_program(args, env);
    }

    std::vector<std::string> install(const fs::path& setup, const std::string& dir, const char* dsk = "1",
                                     const char* sm = "1", const char* rt = "1", const char* reg = "1") {
        // The flags go as the strings 1 or 0, in the driver's order: desktop link, Start Menu,
        // runtime, registration.
        const ProcResult r = driver({"install", setup.string(), dir, dsk, sm, rt, reg});
        EXPECT_EQ(r.code, 0);
        std::vector<std::string> scripts;
        // Each output line is one JSON string, and parsing it gives back the page script.
        for (const std::string& line : lines(r.out)) scripts.push_back(nlohmann::json::parse(line).get<std::string>());
        return scripts;
    }

    // Starts the driver without waiting for it; its output goes nowhere.
    pid_t start_driver(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {VK_INSTALL_DRIVER};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = fork();
        if (pid == 0) {
            for (const auto& [k, v] : env_) setenv(k.c_str(), v.c_str(), 1);
            unsetenv("DISPLAY");
            // The output is thrown away, so the child never blocks on a pipe that no one reads.
            freopen("/dev/null", "w", stdout);
            std::vector<char*> raw;
            for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
            raw.push_back(nullptr);
            execv(raw[0], raw.data());
            _exit(127);
        }
        return pid;
    }

    nlohmann::json reg_get(const std::string& hive, const std::string& key, const std::string& value) {
        const ProcResult r = driver({"reg-get", hive, key, value});
        EXPECT_EQ(r.code, 0);
        // The driver prints one JSON object. key false means the key could not be opened, and
        // value false means the value is absent.
        return nlohmann::json::parse(r.out);
    }

    // Starts a copy of /bin/sleep from the given place: the platform layer then refuses to
    // delete that file, as Windows refuses to delete a running program.
    void start_running_program_at(const fs::path& where) {
        fs::create_directories(where.parent_path());
        // Copying sleep to the target path makes the running image that very file.
        fs::copy_file("/bin/sleep", where, fs::copy_options::overwrite_existing);
        fs::permissions(where, fs::perms::owner_all);
        const pid_t pid = fork();
        if (pid == 0) {
            execl(where.c_str(), where.c_str(), "300", static_cast<char*>(nullptr));
            _exit(127);
        }
        sleepers_.push_back(pid);
        // The program is running once its image is the copied file.
        for (int i = 0; i < 3000; ++i) {  // up to 30 s on a busy machine
            std::error_code ec;
            // /proc/<pid>/exe shows the copied file only after exec succeeds, so the loop waits
            // until the link and the copy are the same file.
            if (fs::equivalent(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec), where, ec)) return;
            usleep(10000);
        }
        // FAIL ends only this helper. The calling test goes on, marked as failed.
        FAIL() << "the stand-in program did not start";
    }

    std::vector<fs::path> files_named_like(const fs::path& folder, std::string_view prefix) {
        std::vector<fs::path> out;
        if (!fs::exists(folder)) return out;
        for (const auto& e : fs::directory_iterator(folder)) {
            // rfind at position 0 can only match at the start, so this is a prefix test. The scan
            // does not recurse.
            if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
        }
        return out;
    }
    std::vector<fs::path> leftovers(const fs::path& folder) {
        std::vector<fs::path> out;
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            // Any file whose name contains .vornak_new_, at any depth, counts as a scratch file
            // left behind.
            if (e.path().filename().string().find(".vornak_new_") != std::string::npos) out.push_back(e.path());
        }
        return out;
    }

    std::string lnkinfo(const fs::path& link) {
        // lnkinfo parses the links without using the code that wrote them.
        const ProcResult r = run_program({"/usr/bin/lnkinfo", link.string()}, {});
        EXPECT_EQ(r.code, 0) << r.out;
        return r.out;
    }

    fs::path root_;
    std::map<std::string, std::string> env_;
    std::vector<pid_t> sleepers_;
};

const std::string kDefault = R"(C:\Users\tester\AppData\Local\Programs\Vornak Plotmere)";
const std::string kUninstallKey = R"(Software\Microsoft\Windows\CurrentVersion\Uninstall\com.vornak.plotmere)";

Bytes source_of(const std::string& name) {
    if (name == "vornak-plotmere.exe") return read_bytes(VK_TERMINAL);
    if (name == "icon.ico") return read_bytes(VK_ICON);
    return read_bytes(fs::path(VK_RUNTIME_DIR) / name);
}

std::string progress(uint32_t pct, const std::string& m) { return vornak::wizard::setup_progress_script(pct, m); }

TEST_F(InstallE2E, InstallFromTheBuiltSetupExe) {
    const Bytes setup = read_bytes(VK_SETUP_EXE);
    const auto [count, entries] = entries_of(setup);
    ASSERT_GE(entries.size(), 1u);
    const auto scripts = install(VK_SETUP_EXE, kDefault);

    // The first script comes at 3 percent, before any entry.
    std::vector<std::string> expected = {progress(3, "Đang khởi tạo thư mục đích và kiểm tra chữ ký bộ cài...")};
    for (const PackedEntry& e : entries) {
        // For each entry the percentage is 8 plus its share of 80. With 10 entries the first gives
        // 8 + 1*80/10 = 16 and the last gives 88; with 3 entries integer division gives 34, 61,
        // 88.
        expected.push_back(progress(8 + (e.index + 1) * 80 / count, "Đang giải nén: " + e.name + " (" +
                                                                        std::to_string(e.index + 1) + "/" +
                                                                        std::to_string(count) + ")"));
    }
    expected.push_back(progress(91, "Đang tạo biểu tượng ngoài Màn hình chính (Desktop Shortcut)..."));
    expected.push_back(progress(95, "Đang tạo lối tắt trong Start Menu Programs..."));
    expected.push_back(progress(98, "Đang đăng ký Vornak Plotmere vào Windows Installed Apps..."));
    expected.push_back(progress(100, "Cài đặt hoàn tất 100%!"));
    // The done script carries the terminal's full path inside the install folder.
    expected.push_back(vornak::wizard::setup_done_script(kDefault + "\\vornak-plotmere.exe"));
    EXPECT_EQ(scripts, expected);

    // Every file equals its source.
    const fs::path dir = host(kDefault);
    for (const PackedEntry& e : entries) {
        SCOPED_TRACE(e.name);
        // These three names go at the top of the folder; every other entry goes under
        // WebView2Runtime.
        const bool fixed = e.name == "vornak-plotmere.exe" || e.name == "VornakChart.exe" || e.name == "icon.ico";
        const fs::path placed = fixed ? dir / e.name : dir / "WebView2Runtime" / e.name;
        EXPECT_TRUE(read_bytes(placed) == source_of(e.name));
    }
    // The marker file must hold exactly these bytes, newline included.
    EXPECT_EQ(read_bytes(dir / ".vornak_install_marker"), Bytes({'V', 'O', 'R', 'N', 'A', 'K', '_', 'I', 'N', 'S', 'T',
                                                                 'A', 'L', 'L', '_', 'M', 'A', 'R', 'K', 'E', 'R', '_',
                                                                 'V', '1', '\n'}));
    EXPECT_TRUE(fs::is_directory(dir / "WebView2Runtime" / "Installer"));
    // No scratch file is left once an install succeeds.
    EXPECT_TRUE(leftovers(dir).empty());

    // The shortcuts, read back by a peer.
    for (const fs::path& link : {host(R"(C:\Users\tester\Desktop\Vornak Plotmere.lnk)"),
                                 host(R"(C:\Users\tester\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\Vornak Plotmere\Vornak Plotmere.lnk)")}) {
        SCOPED_TRACE(link.string());
        const std::string info = lnkinfo(link);
        EXPECT_NE(info.find(kDefault + "\\vornak-plotmere.exe"), std::string::npos) << info;
        // The tabs match lnkinfo's aligned output.
        EXPECT_NE(info.find("Working directory\t\t: " + kDefault), std::string::npos) << info;
        EXPECT_NE(info.find("Icon location\t\t\t: " + kDefault + "\\icon.ico"), std::string::npos) << info;
        EXPECT_NE(info.find("Description\t\t\t: Vornak Plotmere v1.10.4.0 — Multi-Chart Desktop Terminal"),
                  std::string::npos)
            << info;
    }

    // The registration, read back through the registry.
    const std::map<std::string, std::string> texts = {
        {"DisplayName", "Vornak Plotmere"},
        {"DisplayVersion", "1.10.4.0"},
        {"Publisher", "Vornak Team"},
        {"InstallLocation", kDefault},
        {"DisplayIcon", kDefault + "\\icon.ico,0"},
        {"UninstallString", "\"" + kDefault + "\\vornak-plotmere.exe\" --uninstall"},
    };
    for (const auto& [name, value] : texts) {
        SCOPED_TRACE(name);
        const auto v = reg_get("HKCU", kUninstallKey, name);
        // Type 1 is a string value, and its units include the terminating zero character.
        EXPECT_EQ(v.value("type", 0u), 1u);
        EXPECT_EQ(v.value("units", std::string()), value + std::string(1, '\0'));
    }
    for (const auto& [name, number] : std::map<std::string, uint32_t>{{"NoModify", 1}, {"NoRepair", 1}, {"EstimatedSize", 216450}}) {
        SCOPED_TRACE(name);
        const auto v = reg_get("HKCU", kUninstallKey, name);
        // Type 4 is a 32-bit number.
        EXPECT_EQ(v.value("type", 0u), 4u);
        EXPECT_EQ(v.value("number", 0u), number);
    }
}

TEST_F(InstallE2E, RunningTerminalInTheWayIsSetAside) {
    // A first install puts the real terminal in place, and a running program then takes its path.
    ASSERT_EQ(install(VK_SETUP_EXE, kDefault).back(), vornak::wizard::setup_done_script(kDefault + "\\vornak-plotmere.exe"));
    const fs::path dir = host(kDefault);
    start_running_program_at(dir / "vornak-plotmere.exe");
    // The running program's bytes, used to recognise the moved file after the second install.
    const Bytes running = read_bytes("/bin/sleep");

    const auto scripts = install(VK_SETUP_EXE, kDefault);
    EXPECT_EQ(scripts.back(), vornak::wizard::setup_done_script(kDefault + "\\vornak-plotmere.exe"));
    EXPECT_TRUE(read_bytes(dir / "vornak-plotmere.exe") == read_bytes(VK_TERMINAL));

    // The running file is moved into the install folder's parent, under a name starting
    // .vornak_prev_0_.
    const auto aside = files_named_like(dir.parent_path(), ".vornak_prev_0_");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(read_bytes(aside[0]) == running);
    const std::string win_name = R"(C:\Users\tester\AppData\Local\Programs\)" + aside[0].filename().string();
    const ProcResult attributes = driver({"attributes", win_name});
    ASSERT_EQ(attributes.code, 0);
    // Bit 0x2 is the hidden attribute.
    EXPECT_EQ(std::stoul(attributes.out, nullptr, 16) & 0x2u, 0x2u);
    // The moved file is queued for deletion at restart through PendingFileRenameOperations.
    const auto pending = reg_get("HKLM", R"(SYSTEM\CurrentControlSet\Control\Session Manager)", "PendingFileRenameOperations");
    ASSERT_TRUE(pending.value("value", false)) << pending.dump();
    const auto strings = pending["strings"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(strings.begin(), strings.end(), "\\??\\" + win_name), strings.end()) << pending.dump();
}

TEST_F(InstallE2E, DamagedBundlesLeaveTheEarlierInstallIntact) {
    const Bytes setup = read_bytes(VK_SETUP_EXE);
    ASSERT_EQ(install(VK_SETUP_EXE, kDefault).back(), vornak::wizard::setup_done_script(kDefault + "\\vornak-plotmere.exe"));
    const fs::path dir = host(kDefault);

    // Where the terminal's stream lies in the file.
    const auto loc = vornak::wizard::locate_bundle(setup);
    // Walks every entry to find the terminal's stream and the start of the last entry.
    size_t pos = loc.first_entry;
    std::optional<vornak::wizard::BundleEntry> terminal;
    size_t last_start = 0;
    for (uint32_t i = 0; i < loc.entry_count; ++i) {
        last_start = pos;
        auto e = vornak::wizard::next_bundle_entry(setup, pos, i);
        ASSERT_TRUE(e.has_value());
        if (e->name == "vornak-plotmere.exe") terminal = e;
    }
    ASSERT_TRUE(terminal.has_value());
    // The entry's data points into setup, so the pointer difference is its offset in the file.
    const size_t terminal_offset = static_cast<size_t>(terminal->data.data() - setup.data());
    const size_t marker_offset = loc.first_entry - 35;

    // A flipped bit inside a deflate stream can leave it decoding to the very same bytes (a
    // flipped bit in an unused part of a code, say), and whether it does depends on the build's
    // bytes: the damage is placed where zlib itself refuses the stream.
    ASSERT_TRUE(inflates(terminal->data));
    // Starting in the middle, bit 0x10 of each byte is flipped in turn. It is kept only once zlib
    // refuses the stream; otherwise it is flipped back.
    Bytes flipped = setup;
    bool refused = false;
    for (size_t at = terminal->data.size() / 2; at < terminal->data.size() && !refused; ++at) {
        flipped[terminal_offset + at] ^= 0x10;
        refused = !inflates(std::span<const uint8_t>(flipped.data() + terminal_offset, terminal->data.size()));
        if (!refused) flipped[terminal_offset + at] ^= 0x10;
    }
    ASSERT_TRUE(refused) << "no flipped bit past the middle of the terminal's stream makes it undecodable";
    Bytes checksum = setup;
    // Flipping the low bit of the last byte changes the stream's trailing checksum.
    checksum[terminal_offset + terminal->data.size() - 1] ^= 0x01;
    // Keeps the file up to halfway through its last entry. For example, with the last entry at
    // byte 1000 of a 3000-byte file, 2000 bytes remain.
    const Bytes cut_last(setup.begin(), setup.begin() + static_cast<std::ptrdiff_t>(last_start + (setup.size() - last_start) / 2));
    const Bytes cut_marker(setup.begin(), setup.begin() + static_cast<std::ptrdiff_t>(marker_offset + 31 + 2));
    const std::string not_found = "Không tìm thấy gói dữ liệu nén trong Setup.exe (Vui lòng tải lại bản Full Setup).";
    const std::string damaged = "Gói dữ liệu nén trong Setup.exe bị hỏng (Vui lòng tải lại bản Full Setup).";
    const std::string bad_entry = "Lỗi giải nén: vornak-plotmere.exe (Vui lòng tải lại bản Full Setup).";
    const std::vector<std::tuple<const char*, Bytes, std::string>> variants = {
        {"a flipped byte inside the terminal's stream", flipped, bad_entry},
        {"a wrong checksum of the terminal's stream", checksum, bad_entry},
        {"the file cut inside its last entry", cut_last, damaged},
        {"the file cut right after the marker", cut_marker, not_found},
    };
    // Each variant is installed over the good install, which must stay the same byte for byte.
    for (const auto& [what, bytes, message] : variants) {
        SCOPED_TRACE(what);
        const fs::path variant = root_ / "Setup-variant.exe";
        write_bytes(variant, bytes);
        const auto scripts = install(variant, kDefault);
        ASSERT_FALSE(scripts.empty());
        // The failure line is reported at 100 percent, and no done script follows it.
        EXPECT_EQ(scripts.back(), progress(100, message));
        for (const std::string& s : scripts) EXPECT_EQ(s.find("__onSetupDone"), std::string::npos);
        EXPECT_TRUE(read_bytes(dir / "vornak-plotmere.exe") == read_bytes(VK_TERMINAL));
        EXPECT_TRUE(read_bytes(dir / "icon.ico") == read_bytes(VK_ICON));
        EXPECT_TRUE(leftovers(dir).empty());
    }
}

TEST_F(InstallE2E, RuntimeFilesOfAPackedSetup) {
    const fs::path runtime = root_ / "runtime-src";
    write_text(runtime / "sub" / "dir" / "file.bin", "runtime file");
    write_text(runtime / "Icon.ico", "a runtime entry, not the program icon");
    write_text(runtime / "tên có dấu" / "ư.txt", "non-ASCII names");
    const fs::path setup = root_ / "Setup-runtime.exe";
    // Packs a Setup.exe from the wizard program, the terminal, the icon and a runtime folder. The
    // folder holds a nested path, a name that differs from icon.ico only in case, and non-ASCII
    // names.
    const ProcResult packed = run_program({VK_PACK, VK_WIZARD, setup.string(), "--file", std::string("vornak-plotmere.exe=") + VK_TERMINAL,
                            "--file", std::string("icon.ico=") + VK_ICON, "--runtime-dir", runtime.string()},
                           {});
    ASSERT_EQ(packed.code, 0) << packed.out;

    const std::string with_rt = R"(C:\Apps\With)";
    // Here the files land in a VornakChart folder under the chosen one, as the done path shows.
    EXPECT_EQ(install(setup, with_rt, "0", "0", "1", "0").back(),
              vornak::wizard::setup_done_script(with_rt + "\\VornakChart\\vornak-plotmere.exe"));
    const fs::path d = host(with_rt) / "VornakChart";
    EXPECT_EQ(read_bytes(d / "WebView2Runtime" / "sub" / "dir" / "file.bin"), read_bytes(runtime / "sub" / "dir" / "file.bin"));
    // The runtime's Icon.ico stays under WebView2Runtime and does not replace the program icon at
    // the top.
    EXPECT_EQ(read_bytes(d / "WebView2Runtime" / "Icon.ico"), read_bytes(runtime / "Icon.ico"));
    EXPECT_EQ(read_bytes(d / "WebView2Runtime" / "tên có dấu" / "ư.txt"), read_bytes(runtime / "tên có dấu" / "ư.txt"));
    EXPECT_TRUE(read_bytes(d / "icon.ico") == read_bytes(VK_ICON));

    const std::string without_rt = R"(C:\Apps\Without)";
    install(setup, without_rt, "0", "0", "0", "0");
    // With the runtime flag at 0, no runtime entry is written at all.
    EXPECT_FALSE(fs::exists(host(without_rt) / "VornakChart" / "WebView2Runtime"));
    EXPECT_TRUE(read_bytes(host(without_rt) / "VornakChart" / "vornak-plotmere.exe") == read_bytes(VK_TERMINAL));
}

// A zlib stream of `size` zero bytes, made a piece at a time: large entries that are quick to
// build and take a while to write.
Bytes zero_stream(size_t size) {
    z_stream zs{};
    // Level 1 is zlib's fastest setting.
    deflateInit(&zs, 1);
    Bytes out;
    // Input comes 1 MiB at a time from one buffer of zeros. For example, 96 MiB takes 96 rounds,
    // the last one with Z_FINISH; a size of 0 finishes on the first round.
    const Bytes zeros(1 << 20, 0);
    uint8_t buf[1 << 16];
    for (size_t left = size;;) {
        const size_t take = std::min(left, zeros.size());
        zs.next_in = const_cast<Bytef*>(zeros.data());
        zs.avail_in = static_cast<uInt>(take);
        left -= take;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int ret;
        do {
            zs.next_out = buf;
            zs.avail_out = sizeof buf;
            ret = deflate(&zs, flush);
            out.insert(out.end(), buf, buf + (sizeof buf - zs.avail_out));
        } while (zs.avail_out == 0);
        // Z_STREAM_END comes only after Z_FINISH, and it ends the outer loop.
        if (ret == Z_STREAM_END) break;
    }
    deflateEnd(&zs);
    return out;
}

// A Setup.exe of a stand-in image and the given entries (name, zlib stream).
void write_setup(const fs::path& setup, const std::vector<std::pair<std::string, Bytes>>& entries) {
    // The layout is MZ, then the marker, a 4-byte entry count, and for each entry a 2-byte name
    // length, the name, an 8-byte stream length and the stream, all little-endian.
    Bytes file = {'M', 'Z'};
    const auto marker = vornak::wizard::bundle_marker();
    file.insert(file.end(), marker.begin(), marker.end());
    // Appends the low width bytes of v, lowest first.
    const auto le = [&](uint64_t v, int width) {
        for (int i = 0; i < width; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    le(entries.size(), 4);
    for (const auto& [name, stream] : entries) {
        le(name.size(), 2);
        file.insert(file.end(), name.begin(), name.end());
        le(stream.size(), 8);
        file.insert(file.end(), stream.begin(), stream.end());
    }
    write_bytes(setup, file);
}

TEST_F(InstallE2E, AnInstallKilledInTheMiddleOfAnEntryLeavesNothingOnceRunAgain) {
    // Three large entries in three folders. Each cycle kills the real worker while it writes
    // the cycle's entry (its scratch file holds bytes), then the next run goes on; a last run
    // completes. Nothing of the scratch files may be left anywhere in the install folder.
    const size_t kEntry = 96u << 20;
    const fs::path setup = root_ / "Setup-big.exe";
    write_setup(setup, {{"vornak-plotmere.exe", zero_stream(kEntry)}, {"a/big1.bin", zero_stream(kEntry)},
                        {"b/c/big2.bin", zero_stream(kEntry)}});
    const fs::path dir = host(kDefault);
    const std::vector<fs::path> folders = {dir, dir / "WebView2Runtime" / "a", dir / "WebView2Runtime" / "b" / "c"};
    std::vector<std::string> caught;
    for (size_t cycle = 0; cycle < folders.size(); ++cycle) {
        SCOPED_TRACE(cycle);
        // The scratch name carries the entry's index, so cycle n watches .vornak_new_n.tmp in that
        // entry's folder.
        const fs::path scratch = folders[cycle] / (".vornak_new_" + std::to_string(cycle) + ".tmp");
        // The scratch file may be finished and renamed before it is seen holding bytes; such a
        // run is simply repeated.
        for (int attempt = 0; attempt < 10 && caught.size() == cycle; ++attempt) {
            // The runtime flag is 1, so the two entries under WebView2Runtime are written too.
            const pid_t pid = start_driver({"install", setup.string(), kDefault, "0", "0", "1", "0"});
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            bool seen = false;
            int status = 0;
            // Polls every millisecond until the scratch file holds bytes, the driver exits, or two
            // minutes pass.
            while (!seen && waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < give_up) {
                std::error_code ec;
                seen = fs::file_size(scratch, ec) > 0 && !ec;
                if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // SIGKILL gives the worker no chance to clean up.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            // A cycle counts only if the scratch file is still there after the kill.
            if (seen && fs::exists(scratch)) caught.push_back(scratch.filename().string());
        }
        ASSERT_EQ(caught.size(), cycle + 1) << "the worker was never caught writing entry " << cycle;
    }
    EXPECT_EQ(caught, (std::vector<std::string>{".vornak_new_0.tmp", ".vornak_new_1.tmp", ".vornak_new_2.tmp"}));

    // A last full run must finish and leave nothing of the killed runs behind.
    const auto scripts = install(setup, kDefault, "0", "0", "1", "0");
    ASSERT_FALSE(scripts.empty());
    EXPECT_EQ(scripts.back(), vornak::wizard::setup_done_script(kDefault + "\\vornak-plotmere.exe"));
    // The leftover sizes are summed, so a failure also shows how many bytes remained.
    uintmax_t left_bytes = 0;
    for (const fs::path& p : leftovers(dir)) left_bytes += fs::file_size(p);
    EXPECT_EQ(leftovers(dir), std::vector<fs::path>{});
    EXPECT_EQ(left_bytes, 0u);
    // The last entry is whole: 96 MiB.
    EXPECT_EQ(fs::file_size(dir / "WebView2Runtime" / "b" / "c" / "big2.bin"), kEntry);
}

TEST_F(InstallE2E, FailuresToWriteEndTheInstallWithTheirLineAndNoCompletion) {
    const std::string choose_another = " (Vui lòng chọn thư mục khác).";
    struct Case {
        std::string what, dir, line;
        std::function<void()> arrange;
    };
    // The first three cases fail before any folder is made. The fourth puts a file where a runtime
    // subfolder must go, so writing sub/file.bin fails after icon.ico has been written.
    const std::vector<Case> cases = {
        {"a network share", R"(\\server\share\Apps)",
         "Không thể tạo thư mục cài đặt: " + std::string(R"(\\server\share\Apps\VornakChart)") + choose_another, [] {}},
        {"a drive that does not exist", R"(Q:\Apps)", "Không thể tạo thư mục cài đặt: " + std::string(R"(Q:\Apps\VornakChart)") + choose_another,
         [] {}},
        {"a file where the folder goes", R"(C:\Apps\Taken)",
         "Không thể tạo thư mục cài đặt: " + std::string(R"(C:\Apps\Taken\VornakChart)") + choose_another,
         [this] { write_text(host(R"(C:\Apps\Taken\VornakChart)"), "a file"); }},
        {"a file that cannot be created", R"(C:\Apps\Blocked)", "Không thể ghi tệp: sub/file.bin" + choose_another,
         [this] { write_text(host(R"(C:\Apps\Blocked\VornakChart\WebView2Runtime\sub)"), "a file, not a folder"); }},
    };
    const fs::path setup = root_ / "Setup-small.exe";
    write_setup(setup, {{"icon.ico", zero_stream(1000)}, {"sub/file.bin", zero_stream(5000)}, {"vornak-plotmere.exe", zero_stream(3000)}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one drive map and run in order, each setting up its own obstacle first.
        c.arrange();
        const auto listing = [&] {
            std::vector<std::string> all;
            for (const auto& e : fs::recursive_directory_iterator(root_)) {
                // Paths containing registry are left out, so only the drive contents are compared.
                if (e.path().string().find("registry") == std::string::npos) all.push_back(e.path().string());
            }
            std::sort(all.begin(), all.end());
            return all;
        };
        const std::vector<std::string> before = listing();
        const auto scripts = install(setup, c.dir);
        ASSERT_FALSE(scripts.empty());
        EXPECT_EQ(scripts.back(), progress(100, c.line));
        for (const std::string& s : scripts) EXPECT_EQ(s.find("__onSetupDone"), std::string::npos) << s;
        // No registration was made, so the key cannot be opened.
        EXPECT_EQ(reg_get("HKCU", kUninstallKey, "InstallLocation").value("key", true), false);
        if (c.line.rfind("Không thể tạo", 0) == 0) {
            EXPECT_EQ(listing(), before);  // nothing was written anywhere
        } else {
            // The entry before the failing one was written in full: 1000 zero bytes.
            EXPECT_EQ(read_bytes(host(R"(C:\Apps\Blocked\VornakChart\icon.ico)")), Bytes(1000, 0));
            EXPECT_FALSE(fs::exists(host(R"(C:\Apps\Blocked\VornakChart\vornak-plotmere.exe)")));
            EXPECT_TRUE(leftovers(host(R"(C:\Apps\Blocked)")).empty());
        }
    }
    // The missing drive Q: was never created in the drive map.
    EXPECT_FALSE(fs::exists(root_ / "drive_q"));
}

// Things that look like the product or lie beside it; no uninstaller may touch them.
void make_decoys(InstallE2E& t, const std::function<fs::path(std::string_view)>& host) {
    (void)t;
    // A product-named folder on another drive, the terminal's name in another VornakChart folder,
    // a file beside the install folder, and another desktop link.
    write_text(host(R"(D:\Vornak Plotmere\notes.txt)"), "decoy");
    write_text(host(R"(C:\Other\VornakChart\vornak-plotmere.exe)"), "decoy");
    write_text(host(R"(C:\Users\tester\AppData\Local\Programs\keep.txt)"), "decoy");
    write_text(host(R"(C:\Users\tester\Desktop\Other.lnk)"), "decoy");
}
void expect_decoys(const std::function<fs::path(std::string_view)>& host) {
    for (const char* p : {R"(D:\Vornak Plotmere\notes.txt)", R"(C:\Other\VornakChart\vornak-plotmere.exe)",
                          R"(C:\Users\tester\AppData\Local\Programs\keep.txt)", R"(C:\Users\tester\Desktop\Other.lnk)"}) {
        // A decoy that was deleted reads as an empty string and fails the check.
        std::ifstream in(host(p));
        std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(s, "decoy") << p;
    }
}

TEST_F(InstallE2E, WizardUninstallerWithDecoysAndARunningTerminal) {
    const auto hostf = [this](std::string_view p) { return host(p); };
    install(VK_SETUP_EXE, kDefault);
    make_decoys(*this, hostf);
    const fs::path dir = host(kDefault);

    // A no answer makes the uninstaller return, so the driver prints declined and nothing is
    // removed.
    const ProcResult declined = driver({"wizard-uninstall"}, {{"VORNAK_MESSAGEBOX_ANSWER", "no"}});
    EXPECT_EQ(declined.code, 0);
    EXPECT_EQ(declined.out, "declined\n");
    EXPECT_TRUE(fs::exists(dir / ".vornak_install_marker"));
    EXPECT_TRUE(reg_get("HKCU", kUninstallKey, "InstallLocation").value("value", false));

    // A running program now holds the terminal's path, so its file cannot be deleted and has to be
    // set aside.
    start_running_program_at(dir / "vornak-plotmere.exe");
    const ProcResult confirmed = driver({"wizard-uninstall"});
    EXPECT_EQ(confirmed.code, 0);
    // The confirmed path ends the process inside the uninstaller, so declined is never printed.
    EXPECT_EQ(confirmed.out, "");
    EXPECT_FALSE(fs::exists(dir));
    const auto aside = files_named_like(dir.parent_path(), ".vornak_uninstalled_");
    // The set-aside file lies in the install folder's parent.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(read_bytes(aside[0]) == read_bytes("/bin/sleep"));
    EXPECT_FALSE(fs::exists(host(R"(C:\Users\tester\Desktop\Vornak Plotmere.lnk)")));
    EXPECT_FALSE(fs::exists(host(R"(C:\Users\tester\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\Vornak Plotmere)")));
    EXPECT_FALSE(reg_get("HKCU", kUninstallKey, "InstallLocation").value("key", true));
    expect_decoys(hostf);
}

TEST_F(InstallE2E, TerminalUninstallerRunFromTheInstallFolder) {
    const auto hostf = [this](std::string_view p) { return host(p); };
    install(VK_SETUP_EXE, kDefault);
    make_decoys(*this, hostf);
    const fs::path dir = host(kDefault);
    // The uninstaller runs from the installed executable's place, as the registration starts it.
    fs::copy_file(VK_INSTALL_DRIVER, dir / "vornak-plotmere.exe", fs::copy_options::overwrite_existing);
    const Bytes program = read_bytes(dir / "vornak-plotmere.exe");
    // The silent argument reaches run_terminal_uninstall as true.
    const ProcResult r = run_program({(dir / "vornak-plotmere.exe").string(), "terminal-uninstall", "silent"}, env_);
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(fs::exists(dir));
    const auto aside = files_named_like(dir.parent_path(), ".vornak_uninstalled_");
    ASSERT_EQ(aside.size(), 1u);
    // The file set aside is the running copy of the driver, which could not be deleted while it
    // ran.
    EXPECT_TRUE(read_bytes(aside[0]) == program);
    EXPECT_FALSE(fs::exists(host(R"(C:\Users\tester\Desktop\Vornak Plotmere.lnk)")));
    EXPECT_FALSE(reg_get("HKCU", kUninstallKey, "InstallLocation").value("key", true));
    expect_decoys(hostf);
}

}  // namespace
