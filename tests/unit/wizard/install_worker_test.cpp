// The install worker on the fake platform, with bundles built in memory and appended to a fake
// wizard image; the page is a recording window.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "recording_window.hpp"
#include "vornak/base/text.hpp"
#include "vornak/install/install_dir.hpp"
#include "vornak/pack/bundle_writer.hpp"
#include "vornak/win/fake.hpp"
#include "vornak/wizard/action_lock.hpp"
#include "vornak/wizard/bundle.hpp"
#include "vornak/wizard/install_worker.hpp"
#include "vornak/wizard/page_hooks.hpp"

namespace vornak::wizard {
namespace {

using win::Hive;
using win::WinPath;

// Builds an owning WinPath from a UTF-16 view, so callers can pass the u"" constants below
// straight to the fake file system.
WinPath P(std::u16string_view s) { return WinPath(std::u16string(s)); }
// Views the bytes of `s` without copying them, so the returned span is only valid while the string
// it was made from lives; callers pass it straight to zlib_compress.
std::span<const uint8_t> B(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

constexpr std::u16string_view kSetup = u"C:\\Users\\tester\\Downloads\\Setup.exe";
constexpr std::u16string_view kDir = u"C:\\Users\\tester\\AppData\\Local\\Programs\\Vornak Plotmere";
constexpr std::u16string_view kPrograms = u"C:\\Users\\tester\\AppData\\Local\\Programs";
// The install folder as UTF-8 text, in the form the page scripts carry it; it must spell the same
// folder as kDir.
const std::string kDirText = "C:\\Users\\tester\\AppData\\Local\\Programs\\Vornak Plotmere";

struct Entry {
    std::string name;
    std::string content;
    // When set, these bytes are written to the bundle as they are, which lets a test store an
    // uncompressed zlib stream or a deliberately broken one; when empty, make_setup compresses
    // `content`.
    std::optional<std::vector<uint8_t>> stream;  // raw entry data instead of content's zlib stream
};

std::string progress(uint32_t pct, std::string_view message) { return setup_progress_script(pct, message); }

// The install's scratch files anywhere on the machine.
std::vector<std::u16string> scratch_files(const win::fake::FakePlatform& machine) {
    // Matches the scratch prefix anywhere in each path, with letter case as written, so only
    // lower-case scratch names are found here.
    std::vector<std::u16string> found;
    for (const std::u16string& p : machine.fs.list_all()) {
        if (text::utf16_to_utf8_lossy(p).find(".vornak_new_") != std::string::npos) found.push_back(p);
    }
    return found;
}

// A failed install leaves no scratch file, shortcut or uninstall entry behind.
void expect_no_install_recorded(const win::fake::FakePlatform& machine) {
    // Comparing against an empty vector, rather than checking empty(), makes a failure print the
    // leftover paths.
    EXPECT_EQ(scratch_files(machine), std::vector<std::u16string>{});
    EXPECT_TRUE(machine.shell.saved_links().empty());
    EXPECT_FALSE(machine.registry.key_exists(Hive::CurrentUser, install::kUninstallKey));
}

// Puts `file` on `machine` as Setup.exe and makes it the running program.
void put_setup(win::fake::FakePlatform& machine, const std::vector<uint8_t>& file) {
    // The bytes go in one to one as chars, so the fake file holds exactly the image plus the
    // bundle.
    machine.fs.put_file(P(kSetup), std::string(file.begin(), file.end()));
    machine.process.set_current_exe(P(kSetup));
}

// Writes Setup.exe on `machine` and makes it the running program: a two-byte stand-in image
// followed by a bundle that announces `count` entries (by default as many as it holds), its last
// `cut_from_end` bytes cut off.
void write_setup(win::fake::FakePlatform& machine, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries,
                 std::optional<uint32_t> count = std::nullopt, size_t cut_from_end = 0) {
    std::vector<uint8_t> file = {'M', 'Z'};
    // The announced count may differ from the number of entries appended, which is how a bundle
    // that promises more entries than it holds is made.
    pack::append_bundle_header(file, count.value_or(static_cast<uint32_t>(entries.size())));
    for (const auto& [name, stream] : entries) pack::append_bundle_entry(file, name, stream);
    // Trims the finished file from its end, so a nonzero cut damages the last entry first; it must
    // not exceed the file's size.
    file.resize(file.size() - cut_from_end);
    put_setup(machine, file);
}

class InstallWorker : public ::testing::Test {
protected:
    // Writes Setup.exe: a stand-in wizard image followed by a bundle of the entries.
    void make_setup(const std::vector<Entry>& entries, std::optional<uint32_t> count = std::nullopt) {
        // Only the bundle that follows is read by the worker; a longer image than write_setup's
        // two bytes moves the bundle to a different offset.
        const std::string image = "MZ\x90 stand-in wizard image";
        std::vector<uint8_t> file(image.begin(), image.end());
        pack::append_bundle_header(file, count.value_or(static_cast<uint32_t>(entries.size())));
        for (const Entry& e : entries) {
            // Entries with a given stream keep it; for the rest, content is compressed at the
            // default zlib level.
            pack::append_bundle_entry(file, e.name, e.stream ? *e.stream : pack::zlib_compress(B(e.content)));
        }
        // Resolves to the member below, which forwards to the free function with this fixture's
        // machine.
        put_setup(file);
    }
    // The free function has to be named with its namespace, because the member of the same name
    // hides it inside the class.
    void put_setup(const std::vector<uint8_t>& file) { wizard::put_setup(sys, file); }

    // The four flags are passed to InstallRequest in this order; from the tests, the third alone
    // decides whether the WebView2Runtime folder and the files that go in it are written, and with
    // all four off no shortcut, registry key or shell notification appears.
    std::vector<std::string> install(std::u16string_view dir = kDir, bool dsk = true, bool sm = true, bool rt = true,
                                     bool reg = true) {
        // A new recording window for each call, so the returned scripts belong only to this run;
        // they are read once run_install_worker has returned.
        testing::RecordingWindow w;
        run_install_worker(InstallRequest{w.window, WinPath(std::u16string(dir)), dsk, sm, rt, reg});
        return w.scripts();
    }

    // The lines that follow the last entry when all four flags are on: one progress line for each
    // step, then completion and the page's done call with the terminal's full path.
    std::vector<std::string> tail_lines(std::string_view dir_text = kDirText) {
        return {progress(91, "Đang tạo biểu tượng ngoài Màn hình chính (Desktop Shortcut)..."),
                progress(95, "Đang tạo lối tắt trong Start Menu Programs..."),
                progress(98, "Đang đăng ký Vornak Plotmere vào Windows Installed Apps..."),
                progress(100, "Cài đặt hoàn tất 100%!"),
                setup_done_script(std::string(dir_text) + "\\vornak-plotmere.exe")};
    }

    // Scratch files anywhere on this fixture's machine, not only in the install folder.
    std::vector<std::u16string> leftovers() const { return scratch_files(sys); }

    // gtest builds a fresh fixture for each TEST_F, so every test starts from the fake platform's
    // default machine unless it changes it.
    win::fake::FakePlatform sys;
    // The first line of every run that gets past the action lock, sent even when the install then
    // fails before any entry.
    const std::string kPrep = progress(3, "Đang khởi tạo thư mục đích và kiểm tra chữ ký bộ cài...");
};

TEST_F(InstallWorker, FullInstall) {
    // Two names that stay in the install folder and one path with slashes that is placed under
    // WebView2Runtime with backslashes.
    make_setup({{"vornak-plotmere.exe", "MZ terminal", {}}, {"icon.ico", "ICON", {}}, {"sub/dir/file.bin", "runtime", {}}});
    const auto scripts = install();

    // Entry lines are 8 + n * 80 / count for the n-th of count entries: with three entries, 8 +
    // 26, 8 + 53 and 8 + 80 give 34, 61 and 88.
    std::vector<std::string> expected = {kPrep, progress(34, "Đang giải nén: vornak-plotmere.exe (1/3)"),
                                         progress(61, "Đang giải nén: icon.ico (2/3)"),
                                         progress(88, "Đang giải nén: sub/dir/file.bin (3/3)")};
    for (const std::string& s : tail_lines()) expected.push_back(s);
    EXPECT_EQ(scripts, expected);

    const WinPath dir = P(kDir);
    // The marker is written with its fixed first line even though the bundle does not carry it.
    EXPECT_EQ(sys.fs.file_text(dir.join(u".vornak_install_marker")), "VORNAK_INSTALL_MARKER_V1\n");
    EXPECT_EQ(sys.fs.file_text(dir.join(u"vornak-plotmere.exe")), "MZ terminal");
    EXPECT_EQ(sys.fs.file_text(dir.join(u"icon.ico")), "ICON");
    EXPECT_EQ(sys.fs.file_text(dir.join(u"WebView2Runtime\\sub\\dir\\file.bin")), "runtime");
    // The Installer subfolder is made even though no entry goes into it.
    EXPECT_TRUE(sys.fs.is_dir(dir.join(u"WebView2Runtime\\Installer")));
    // Every scratch file has been renamed into place or removed by the end of a successful
    // install.
    EXPECT_TRUE(leftovers().empty());

    // Shortcuts.
    const auto links = sys.shell.saved_links();
    // The Desktop shortcut is saved before the Start Menu one, and the index checks below depend
    // on that order.
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].path.units(), u"C:\\Users\\tester\\Desktop\\Vornak Plotmere.lnk");
    EXPECT_EQ(links[1].path.units(),
              u"C:\\Users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Vornak Plotmere\\Vornak "
              u"Plotmere.lnk");
    for (const auto& l : links) {
        EXPECT_EQ(l.link.target.units(), dir.join(u"vornak-plotmere.exe").units());
        EXPECT_EQ(l.link.working_directory.units(), dir.units());
        EXPECT_EQ(l.link.icon_location.units(), dir.join(u"icon.ico").units());
        EXPECT_EQ(l.link.icon_index, 0);
        EXPECT_EQ(l.link.description, u"Vornak Plotmere v1.10.4.0 — Multi-Chart Desktop Terminal");
        // The shortcut files themselves exist on disk, not only in the shell's record.
        EXPECT_TRUE(sys.fs.is_file(l.path));
    }

    // Registration: nine values in order, with their types and data.
    const std::u16string key(install::kUninstallKey);
    // Values are listed in the order they were written, so this also pins the order in which the
    // worker writes them.
    EXPECT_EQ(sys.registry.value_names(Hive::CurrentUser, key),
              (std::vector<std::u16string>{u"DisplayName", u"DisplayVersion", u"Publisher", u"InstallLocation",
                                           u"DisplayIcon", u"UninstallString", u"NoModify", u"NoRepair",
                                           u"EstimatedSize"}));
    // Fails the test, not only the comparison, when a value is missing or has another type, and
    // returns a marker text if it cannot be read as text.
    auto text_of = [&](std::u16string_view name) {
        const auto v = sys.registry.value(Hive::CurrentUser, key, name);
        EXPECT_TRUE(v.has_value());
        EXPECT_EQ(v->type, win::RegType::Sz);
        return v->text().value_or(u"<not text>");
    };
    EXPECT_EQ(text_of(u"DisplayName"), u"Vornak Plotmere");
    EXPECT_EQ(text_of(u"DisplayVersion"), u"1.10.4.0");
    EXPECT_EQ(text_of(u"Publisher"), u"Vornak Team");
    EXPECT_EQ(text_of(u"InstallLocation"), dir.units());
    EXPECT_EQ(text_of(u"DisplayIcon"), dir.units() + u"\\icon.ico,0");
    EXPECT_EQ(text_of(u"UninstallString"), u"\"" + dir.units() + u"\\vornak-plotmere.exe\" --uninstall");
    const auto size = sys.registry.value(Hive::CurrentUser, key, u"InstallLocation");
    // The data holds UTF-16 units plus a terminating NUL: kDir has 54 units, so the stored data is
    // (54 + 1) * 2 = 110 bytes.
    EXPECT_EQ(size->data.size(), (dir.units().size() + 1) * 2);  // the stated size includes the NUL
    // The two flags and the size are DWORDs, not strings.
    for (auto [name, number] : {std::pair{u"NoModify", 1u}, {u"NoRepair", 1u}, {u"EstimatedSize", 216450u}}) {
        const auto v = sys.registry.value(Hive::CurrentUser, key, name);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->type, win::RegType::Dword);
        EXPECT_EQ(v->dword(), number);
    }
    // Exactly one shell notification, and every registry handle opened along the way has been
    // closed again.
    EXPECT_EQ(sys.shell.notify_count(), 1);
    EXPECT_EQ(sys.registry.open_handles(), 0u);
}

TEST_F(InstallWorker, EntryPercentages) {
    // count is how many one-byte entries the bundle holds; index_pct picks out the entry lines
    // checked, and the other lines are not compared.
    struct Case {
        uint32_t count;
        std::vector<std::pair<uint32_t, uint32_t>> index_pct;  // (index + 1, percentage) checked
    };
    // The percentage is 8 + n * 80 / count with integer division of the product: for count 7,
    // entry 3 gives 8 + 240 / 7 = 8 + 34 = 42, and for count 80, entry 40 gives 8 + 40 = 48; the
    // last entry always reaches 88.
    const std::vector<Case> cases = {
        {1, {{1, 88}}},
        {3, {{1, 34}, {2, 61}, {3, 88}}},
        {80, {{1, 9}, {2, 10}, {40, 48}, {79, 87}, {80, 88}}},
        {7, {{1, 19}, {2, 30}, {3, 42}, {7, 88}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<Entry> entries;
        for (uint32_t i = 0; i < c.count; ++i) entries.push_back({"f" + std::to_string(i), "x", {}});
        // Each case rewrites Setup.exe on the same fixture machine and installs again into the
        // same folder.
        make_setup(entries);
        // Only the third flag is on, so no shortcut or registration lines are sent between the
        // last entry and completion.
        const auto scripts = install(kDir, false, false, true, false);
        ASSERT_EQ(scripts.size(), c.count + 3);  // preparing, one per entry, completion, done
        for (auto [n, pct] : c.index_pct) {
            // scripts[n] is the n-th entry's line because the preparing line sits at index 0.
            EXPECT_EQ(scripts[n], progress(pct, "Đang giải nén: f" + std::to_string(n - 1) + " (" + std::to_string(n) +
                                                    "/" + std::to_string(c.count) + ")"));
        }
    }
}

TEST_F(InstallWorker, RefusedFirstEntryHasNoLineAndCountsForTheNext) {
    // The first name climbs out of the folder; it is refused, gets no line, and still counts, so
    // the next entry is reported as 2 of 3.
    make_setup({{"../escape.exe", "evil", {}}, {"vornak-plotmere.exe", "MZ", {}}, {"icon.ico", "I", {}}});
    const auto scripts = install(kDir, false, false, true, false);
    EXPECT_EQ(scripts, (std::vector<std::string>{kPrep, progress(61, "Đang giải nén: vornak-plotmere.exe (2/3)"),
                                                 progress(88, "Đang giải nén: icon.ico (3/3)"),
                                                 progress(100, "Cài đặt hoàn tất 100%!"),
                                                 setup_done_script(kDirText + "\\vornak-plotmere.exe")}));
    // Neither the folder above the install folder nor the install folder itself gets the refused
    // file.
    EXPECT_FALSE(sys.fs.exists(P(kPrograms).join(u"escape.exe")));
    EXPECT_FALSE(sys.fs.exists(P(kDir).join(u"escape.exe")));
}

TEST_F(InstallWorker, TargetsByName) {
    struct Case {
        std::string name;
        bool rt;
        // A path relative to the install folder; std::nullopt means the entry leaves no file at
        // all.
        std::optional<std::u16string> target;  // relative to the install folder; none: no file
    };
    const std::vector<Case> cases = {
        {"vornak-plotmere.exe", true, u"vornak-plotmere.exe"},
        {"VornakChart.exe", false, u"VornakChart.exe"},
        {"icon.ico", false, u"icon.ico"},
        {"Icon.ico", true, u"WebView2Runtime\\Icon.ico"},              // letter case counts
        {"VORNAK-PLOTMERE.EXE", true, u"WebView2Runtime\\VORNAK-PLOTMERE.EXE"},
        {"sub/dir/file.bin", true, u"WebView2Runtime\\sub\\dir\\file.bin"},
        {"a\\b.txt", true, u"WebView2Runtime\\a\\b.txt"},
        {".vornak_new_0.tmp", true, u"WebView2Runtime\\.vornak_new_0.tmp"},  // the worker's own scratch name
        {"sub/dir/file.bin", false, std::nullopt},                     // rt off: no file
        {"Icon.ico", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + (c.rt ? " rt" : " no rt"));
        // A machine of its own for each case, so files from earlier cases do not mix into the
        // listing below.
        win::fake::FakePlatform fresh;
        write_setup(fresh, {{c.name, pack::zlib_compress(B("content"))}});
        testing::RecordingWindow w;
        run_install_worker(InstallRequest{w.window, P(kDir), false, false, c.rt, false});
        // The line is sent whether or not a file is written.
        EXPECT_EQ(w.scripts()[1], progress(88, "Đang giải nén: " + c.name + " (1/1)"));
        std::vector<std::u16string> files;
        for (const std::u16string& p : fresh.fs.list_all()) {
            // Only files directly or indirectly under the install folder count; folders are left
            // out by the is_file check.
            const std::u16string prefix = std::u16string(kDir) + u"\\";
            if (p.rfind(prefix, 0) == 0 && fresh.fs.is_file(WinPath(p))) files.push_back(p.substr(prefix.size()));
        }
        // The marker is always present, so a case with no target expects just that one file.
        std::vector<std::u16string> expected = {u".vornak_install_marker"};
        if (c.target) expected.push_back(*c.target);
        // list_all order is not compared, so both sides are sorted before the check.
        std::sort(files.begin(), files.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files, expected);
        if (c.target) { EXPECT_EQ(fresh.fs.file_text(P(kDir).join(*c.target)), "content"); }
        // The WebView2Runtime folder exists exactly when the third flag is on, even when nothing
        // is written into it.
        EXPECT_EQ(fresh.fs.exists(P(kDir).join(u"WebView2Runtime")), c.rt);
    }
}

TEST_F(InstallWorker, EntryNamedLikeALaterScratchFileIsKept) {
    // The second entry decodes into a scratch file beside its target; an earlier entry of the
    // same install that carries that scratch name must not be overwritten by it.
    make_setup({{".vornak_new_1.tmp", "first", std::nullopt}, {"second.bin", "second", std::nullopt}, {"third.bin", "third", std::nullopt}});
    // Only the third flag is on, so all three names go under WebView2Runtime.
    install(kDir, false, false, true, false);
    EXPECT_EQ(sys.fs.file_text(P(kDir).join(u"WebView2Runtime\\.vornak_new_1.tmp")), "first");
    EXPECT_EQ(sys.fs.file_text(P(kDir).join(u"WebView2Runtime\\second.bin")), "second");
    EXPECT_EQ(sys.fs.file_text(P(kDir).join(u"WebView2Runtime\\third.bin")), "third");
}

TEST_F(InstallWorker, ScratchFilesOfAStoppedInstallAreRemovedFromTheFoldersItWritesInto) {
    // What a killed install leaves: its scratch files (any index, a numbered second choice, any
    // letter case) in the folders the entries go to. Names that only look alike, folders, and
    // folders this install does not write into are left alone.
    const std::vector<std::u16string> stale = {
        u"\\.vornak_new_0.tmp", u"\\.vornak_new_12_3.tmp", u"\\WebView2Runtime\\sub\\.VORNAK_NEW_2.TMP",
        u"\\WebView2Runtime\\.vornak_new_1.tmp"};
    // Each of these breaks that pattern in one way (no number, a letter, an extra suffix, no
    // leading dot, a trailing underscore, three numbers), or lies in a folder no entry of this
    // bundle goes to.
    const std::vector<std::u16string> kept = {
        u"\\.vornak_new_.tmp", u"\\.vornak_new_x.tmp", u"\\.vornak_new_1.tmp.bak", u"\\vornak_new_1.tmp",
        u"\\.vornak_new_1_.tmp", u"\\.vornak_new_1_2_3.tmp", u"\\notes.txt", u"\\WebView2Runtime\\other\\.vornak_new_0.tmp"};
    // The stale files are given content so that removing them cannot be mistaken for an empty file
    // being skipped.
    for (const auto& f : stale) sys.fs.put_file(P(std::u16string(kDir) + f), std::string(1000, 's'));
    for (const auto& f : kept) sys.fs.put_file(P(std::u16string(kDir) + f), "keep");
    // A folder with a stale-looking name must survive; only files are removed.
    sys.fs.put_dir(P(std::u16string(kDir) + u"\\.vornak_new_7.tmp"));
    // The folder above the install folder is not swept even though set-aside files are placed
    // there.
    sys.fs.put_file(P(kPrograms).join(u".vornak_new_0.tmp"), "beside the install folder");
    // These entries write into the install folder, WebView2Runtime and WebView2Runtime\sub, which
    // are exactly the three folders swept.
    make_setup({{"vornak-plotmere.exe", "MZ", {}}, {"sub/a.bin", "a", {}}, {"b.bin", "b", {}}});
    // The done line shows the sweep did not end the install.
    EXPECT_EQ(install().back(), setup_done_script(kDirText + "\\vornak-plotmere.exe"));
    for (const auto& f : stale) EXPECT_FALSE(sys.fs.exists(P(std::u16string(kDir) + f))) << text::utf16_to_utf8_lossy(f);
    for (const auto& f : kept) EXPECT_EQ(sys.fs.file_text(P(std::u16string(kDir) + f)), "keep") << text::utf16_to_utf8_lossy(f);
    EXPECT_TRUE(sys.fs.is_dir(P(std::u16string(kDir) + u"\\.vornak_new_7.tmp")));
    EXPECT_EQ(sys.fs.file_text(P(kPrograms).join(u".vornak_new_0.tmp")), "beside the install folder");
    EXPECT_EQ(sys.fs.file_text(P(kDir).join(u"WebView2Runtime\\sub\\a.bin")), "a");
}

TEST_F(InstallWorker, AllOptionsOff) {
    make_setup({{"vornak-plotmere.exe", "MZ", {}}});
    // With every flag off only the preparing line, the entry line, completion and the done call
    // remain.
    const auto scripts = install(kDir, false, false, false, false);
    EXPECT_EQ(scripts, (std::vector<std::string>{kPrep, progress(88, "Đang giải nén: vornak-plotmere.exe (1/1)"),
                                                 progress(100, "Cài đặt hoàn tất 100%!"),
                                                 setup_done_script(kDirText + "\\vornak-plotmere.exe")}));
    EXPECT_TRUE(sys.shell.saved_links().empty());
    EXPECT_FALSE(sys.registry.key_exists(Hive::CurrentUser, install::kUninstallKey));
    // No shell notification is sent when there is nothing to announce.
    EXPECT_EQ(sys.shell.notify_count(), 0);
    EXPECT_FALSE(sys.fs.exists(P(kDir).join(u"WebView2Runtime")));
}

TEST_F(InstallWorker, BundleWithoutTheTerminalStillPointsAtIt) {
    // The bundle has no terminal entry, yet the done call, the shortcuts and the uninstall command
    // still name vornak-plotmere.exe in the install folder.
    make_setup({{"icon.ico", "I", {}}});
    const auto scripts = install();
    EXPECT_EQ(scripts.back(), setup_done_script(kDirText + "\\vornak-plotmere.exe"));
    for (const auto& l : sys.shell.saved_links()) EXPECT_EQ(l.link.target.units(), P(kDir).join(u"vornak-plotmere.exe").units());
    EXPECT_EQ(sys.registry.value(Hive::CurrentUser, install::kUninstallKey, u"UninstallString")->text(),
              u"\"" + std::u16string(kDir) + u"\\vornak-plotmere.exe\" --uninstall");
}

TEST_F(InstallWorker, EmptyBundleGoesOnToTheLaterSteps) {
    // A bundle that announces zero entries is accepted: no entry lines, and the install goes on to
    // the later steps as if entries had been written.
    make_setup({});
    const auto scripts = install();
    std::vector<std::string> expected = {kPrep};
    for (const std::string& s : tail_lines()) expected.push_back(s);
    EXPECT_EQ(scripts, expected);
}

TEST_F(InstallWorker, NormalizedFolderAndEscapedCompletion) {
    // The fake machine has only drive C: until D: is added here.
    sys.fs.add_drive(u'D');
    make_setup({{"vornak-plotmere.exe", "MZ", {}}});
    // A folder not ending in the product's own name gains a VornakChart component, while kDir and
    // the path below are used as given.
    const auto scripts = install(u"D:\\Apps", false, false, false, false);
    EXPECT_EQ(sys.fs.file_text(P(u"D:\\Apps\\VornakChart\\vornak-plotmere.exe")), "MZ");
    EXPECT_EQ(scripts.back(), setup_done_script("D:\\Apps\\VornakChart\\vornak-plotmere.exe"));

    // Runs a second install on the same machine, into a folder whose name holds a single quote.
    const auto quoted = install(u"C:\\Users\\O'Neil\\Vornak Plotmere", false, false, false, false);
    // Inside the script's single-quoted string each backslash is doubled and the quote is escaped
    // with a backslash, so the path cannot end the string early.
    EXPECT_EQ(quoted.back(),
              "if(window.__onSetupDone) window.__onSetupDone('C:\\\\Users\\\\O\\'Neil\\\\Vornak "
              "Plotmere\\\\vornak-plotmere.exe');");
}

TEST_F(InstallWorker, FailuresBeforeTheEntries) {
    struct Case {
        const char* what;
        std::function<void(win::fake::FakePlatform&)> arrange;
        // Only the start of the last line is compared, since the rest may carry a system error
        // description.
        std::string last_line_prefix;
    };
    const std::string not_found = "Không tìm thấy gói dữ liệu nén trong Setup.exe (Vui lòng tải lại bản Full Setup).";
    const std::vector<Case> cases = {
        {"no bundle", [](win::fake::FakePlatform& s) { s.fs.put_file(P(kSetup), "MZ just the wizard"); }, not_found},
        {"file shorter than the marker", [](win::fake::FakePlatform& s) { s.fs.put_file(P(kSetup), "MZ"); }, not_found},
        {"marker without its count",
         [](win::fake::FakePlatform& s) {
             // Cutting two bytes from the header leaves the marker without a complete count, which
             // is reported as no bundle at all rather than as a damaged one.
             std::vector<uint8_t> file = {'M', 'Z'};
             pack::append_bundle_header(file, 5);
             file.resize(file.size() - 2);
             s.fs.put_file(P(kSetup), std::string(file.begin(), file.end()));
         },
         not_found},
        {"executable path unknown", [](win::fake::FakePlatform& s) { s.process.set_current_exe_error(win::ERROR_FILE_NOT_FOUND_); },
         "Lỗi đọc file Setup: "},
        {"executable unreadable",
         [](win::fake::FakePlatform& s) {
             s.fs.put_file(P(kSetup), "MZ");
             // The file exists but reading it fails with a sharing violation, which gives a
             // different message than an unknown path.
             s.fs.fail(win::fake::FsOp::Read, P(kSetup), win::ERROR_SHARING_VIOLATION_);
         },
         "Lỗi nạp bộ nhớ đệm Setup: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        win::fake::FakePlatform fresh;
        fresh.process.set_current_exe(P(kSetup));
        c.arrange(fresh);
        testing::RecordingWindow w;
        run_install_worker(InstallRequest{w.window, P(kDir), true, true, true, true});
        const auto scripts = w.scripts();
        ASSERT_EQ(scripts.size(), 2u);
        EXPECT_EQ(scripts[0], kPrep);
        // Both the message start and the script around it are checked, with the prefix escaped the
        // way the worker escapes page text.
        const std::string head = "if(window.__onSetupProgress) window.__onSetupProgress(100, '" + escape_page_text(c.last_line_prefix);
        EXPECT_EQ(scripts[1].rfind(head, 0), 0u) << scripts[1];
        // The two error prefixes end in a colon and space, so more than three further characters
        // show an error description was appended; the not-found message is complete as it is.
        if (c.last_line_prefix != not_found) { EXPECT_GT(scripts[1].size(), head.size() + 3); }  // a description follows
        // The folder and the marker come first, before the bundle is looked at; nothing else.
        EXPECT_TRUE(fresh.fs.is_file(P(kDir).join(u".vornak_install_marker")));
        EXPECT_TRUE(fresh.shell.saved_links().empty());
        EXPECT_FALSE(fresh.registry.key_exists(Hive::CurrentUser, install::kUninstallKey));
    }
}

// A zlib stream at the default level whose content decodes back to `s`.
std::vector<uint8_t> good_stream(std::string_view s) { return pack::zlib_compress(B(s)); }

TEST_F(InstallWorker, DamagedEntryKeepsTheEarlierInstallAndReportsTheError) {
    std::vector<uint8_t> bad_checksum = good_stream("NEW TERMINAL");
    // The last byte of a zlib stream belongs to its Adler-32 checksum, so the data still decodes
    // but no longer matches it.
    bad_checksum.back() ^= 0x5A;
    std::vector<uint8_t> cut = good_stream(std::string(5000, 'n'));
    // Half of a stream for 5000 bytes ends in the middle of its compressed data.
    cut.resize(cut.size() / 2);
    std::vector<uint8_t> raw = {0x4B, 0x04, 0x00};  // raw deflate of "a" without the zlib header
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> damaged = {
        {"wrong checksum", bad_checksum}, {"cut stream", cut}, {"empty data", {}}, {"no zlib header", raw}};
    for (const auto& [what, stream] : damaged) {
        SCOPED_TRACE(what);
        win::fake::FakePlatform fresh;
        // An earlier installation with a terminal and an icon, which the failed install must leave
        // in place except for what it already replaced.
        fresh.fs.put_file(P(kDir).join(u"vornak-plotmere.exe"), "GOOD OLD TERMINAL");
        fresh.fs.put_file(P(kDir).join(u"icon.ico"), "OLD ICON");
        write_setup(fresh, {{"icon.ico", good_stream("NEW ICON")},
                            {"vornak-plotmere.exe", stream},
                            {"VornakChart.exe", good_stream("never reached")}});

        testing::RecordingWindow w;
        run_install_worker(InstallRequest{w.window, P(kDir), true, true, true, true});
        // The damaged second entry still gets its own line before the error; the third entry gets
        // none.
        EXPECT_EQ(w.scripts(),
                  (std::vector<std::string>{
                      kPrep, progress(34, "Đang giải nén: icon.ico (1/3)"),
                      progress(61, "Đang giải nén: vornak-plotmere.exe (2/3)"),
                      progress(100, "Lỗi giải nén: vornak-plotmere.exe (Vui lòng tải lại bản Full Setup).")}));
        // The damaged entry never replaces the file already in place.
        EXPECT_EQ(fresh.fs.file_text(P(kDir).join(u"vornak-plotmere.exe")), "GOOD OLD TERMINAL");
        // The first entry, decoded before the damage, stays replaced.
        EXPECT_EQ(fresh.fs.file_text(P(kDir).join(u"icon.ico")), "NEW ICON");
        EXPECT_FALSE(fresh.fs.exists(P(kDir).join(u"VornakChart.exe")));
        // A failure after the entries also means no shortcut or registration was made and no
        // scratch file stays.
        expect_no_install_recorded(fresh);
    }
}

TEST_F(InstallWorker, BundleThatEndsBeforeItsCountIsReportedDamaged) {
    struct Case {
        const char* what;
        size_t cut_from_end;
    };
    // The first case announces two entries and cuts three bytes off the last one's data; the
    // second announces three entries but holds two.
    for (const Case c : {Case{"last entry's data cut", 3}, Case{"last entry missing", 0}}) {
        SCOPED_TRACE(c.what);
        win::fake::FakePlatform fresh;
        write_setup(fresh, {{"vornak-plotmere.exe", good_stream("MZ")}, {"icon.ico", good_stream("ICON")}},
                    c.cut_from_end ? 2u : 3u, c.cut_from_end);
        testing::RecordingWindow w;
        run_install_worker(InstallRequest{w.window, P(kDir), true, true, true, true});
        const auto scripts = w.scripts();
        EXPECT_EQ(scripts.back(),
                  progress(100, "Gói dữ liệu nén trong Setup.exe bị hỏng (Vui lòng tải lại bản Full Setup)."));
        // The page must not be told the install finished.
        EXPECT_EQ(std::count_if(scripts.begin(), scripts.end(),
                                [](const std::string& s) { return s.find("__onSetupDone") != std::string::npos; }),
                  0);
        // The first entry had already landed before the bundle ran out.
        EXPECT_EQ(fresh.fs.file_text(P(kDir).join(u"vornak-plotmere.exe")), "MZ");
        EXPECT_TRUE(fresh.shell.saved_links().empty());
    }
}

TEST_F(InstallWorker, RunningTerminalIsSetAsideBesideTheFolder) {
    sys.fs.put_file(P(kDir).join(u"vornak-plotmere.exe"), "RUNNING");
    // A file marked in use cannot be replaced, so the worker has to move it out of the way before
    // renaming the new one into place.
    sys.fs.set_in_use(P(kDir).join(u"vornak-plotmere.exe"));
    make_setup({{"icon.ico", "I", {}}, {"vornak-plotmere.exe", "NEW", {}}});
    const auto scripts = install();
    EXPECT_EQ(scripts.back(), setup_done_script(kDirText + "\\vornak-plotmere.exe"));
    EXPECT_EQ(sys.fs.file_text(P(kDir).join(u"vornak-plotmere.exe")), "NEW");
    // The set-aside name carries the entry's index, 1 here because the terminal is the second
    // entry, and is placed beside the install folder rather than in it.
    const WinPath aside = P(kPrograms).join(u".vornak_prev_1_1700000000000.tmp");
    EXPECT_EQ(sys.fs.file_text(aside), "RUNNING");
    // The set-aside copy is hidden and scheduled for removal at the next reboot, since a running
    // program cannot be deleted now.
    EXPECT_EQ(sys.fs.attributes(aside).value_or(0) & win::FILE_ATTRIBUTE_HIDDEN_, win::FILE_ATTRIBUTE_HIDDEN_);
    const auto reboot = sys.fs.reboot_deletes();
    ASSERT_EQ(reboot.size(), 1u);
    EXPECT_EQ(reboot[0].units(), aside.units());
}

TEST_F(InstallWorker, SetAsideFallsBackToTheTemporaryFolder) {
    sys.fs.put_file(P(kDir).join(u"vornak-plotmere.exe"), "RUNNING");
    sys.fs.set_in_use(P(kDir).join(u"vornak-plotmere.exe"));
    // Blocks the rename beside the install folder, so the worker must try its second place.
    sys.fs.fail(win::fake::FsOp::Rename, P(kPrograms).join(u".vornak_prev_0_1700000000000.tmp"));
    make_setup({{"vornak-plotmere.exe", "NEW", {}}});
    install();
    EXPECT_EQ(sys.fs.file_text(P(kDir).join(u"vornak-plotmere.exe")), "NEW");
    // In the temporary folder the set-aside name has no leading dot.
    EXPECT_EQ(sys.fs.file_text(P(u"C:\\Users\\tester\\AppData\\Local\\Temp\\vornak_prev_0_1700000000000.tmp")), "RUNNING");
}

TEST_F(InstallWorker, TargetThatCannotBeReplacedEndsTheInstall) {
    sys.fs.put_file(P(kDir).join(u"vornak-plotmere.exe"), "RUNNING");
    sys.fs.set_in_use(P(kDir).join(u"vornak-plotmere.exe"));
    make_setup({{"vornak-plotmere.exe", "NEW", {}}, {"icon.ico", "I", {}}});
    // With both places blocked, the running file cannot be moved at all.
    sys.fs.fail(win::fake::FsOp::Rename, P(kPrograms).join(u".vornak_prev_0_1700000000000.tmp"));
    sys.fs.fail(win::fake::FsOp::Rename, P(u"C:\\Users\\tester\\AppData\\Local\\Temp\\vornak_prev_0_1700000000000.tmp"));
    const auto scripts = install();
    // The first of two entries shows 8 + 80 / 2 = 48; the failure line follows with no line for
    // the second entry.
    EXPECT_EQ(scripts, (std::vector<std::string>{
                           kPrep, progress(48, "Đang giải nén: vornak-plotmere.exe (1/2)"),
                           progress(100, "Không thể ghi tệp: vornak-plotmere.exe (Vui lòng chọn thư mục khác).")}));
    // The running file stays untouched and the icon, the entry after the failure, is never
    // written.
    EXPECT_EQ(sys.fs.file_text(P(kDir).join(u"vornak-plotmere.exe")), "RUNNING");
    EXPECT_FALSE(sys.fs.exists(P(kDir).join(u"icon.ico")));
    // The scratch file made for the new terminal is removed when it cannot be renamed into place.
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(sys.shell.saved_links().empty());
    EXPECT_FALSE(sys.registry.key_exists(Hive::CurrentUser, install::kUninstallKey));
}

TEST_F(InstallWorker, FolderInTheWayIsSetAside) {
    // A folder at the icon's path, with a file inside, stands where the icon must go.
    sys.fs.put_file(P(kDir).join(u"icon.ico\\inside.txt"), "a folder named icon.ico");
    make_setup({{"icon.ico", "I", {}}, {"VornakChart.exe", "V", {}}});
    const auto scripts = install();
    EXPECT_EQ(sys.fs.file_text(P(kDir).join(u"icon.ico")), "I");
    // The whole folder is moved aside under the entry's index, 0, with its contents intact.
    EXPECT_EQ(sys.fs.file_text(P(kPrograms).join(u".vornak_prev_0_1700000000000.tmp\\inside.txt")),
              "a folder named icon.ico");
    EXPECT_EQ(sys.fs.file_text(P(kDir).join(u"VornakChart.exe")), "V");
    EXPECT_EQ(scripts.back(), setup_done_script(kDirText + "\\vornak-plotmere.exe"));
}

TEST_F(InstallWorker, AFileThatCannotBeWrittenEndsTheInstallNamingIt) {
    // Each way a file can fail to land: its scratch file cannot be made, a write fails (a full
    // disk), its folder cannot be made, or it cannot be renamed into place. The entries before
    // it stay; nothing after it is done, and the page is not told the install completed.
    struct Case {
        const char* what;
        std::function<void(win::fake::FakePlatform&)> arrange;
    };
    const WinPath runtime = P(kDir).join(u"WebView2Runtime");
    // The first three cases target the second entry's scratch file or its folder; the last blocks
    // the final rename onto sub\file.bin.
    const std::vector<Case> cases = {
        {"scratch file refused", [&](auto& s) { s.fs.fail(win::fake::FsOp::Create, runtime.join(u"sub\\.vornak_new_1.tmp")); }},
        {"disk full", [&](auto& s) { s.fs.fail(win::fake::FsOp::Write, runtime.join(u"sub\\.vornak_new_1.tmp"), win::ERROR_DISK_FULL_); }},
        {"folder refused", [&](auto& s) { s.fs.fail(win::fake::FsOp::CreateDir, runtime.join(u"sub")); }},
        {"a file where the folder goes", [&](auto& s) { s.fs.put_file(runtime.join(u"sub"), "a file"); }},
        {"move into place refused", [&](auto& s) { s.fs.fail(win::fake::FsOp::Rename, runtime.join(u"sub\\file.bin")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        win::fake::FakePlatform fresh;
        write_setup(fresh, {{"icon.ico", pack::zlib_compress(B("ICON"))},
                            {"sub/file.bin", pack::zlib_compress(B(std::string(50000, 'r')))},
                            {"vornak-plotmere.exe", pack::zlib_compress(B("MZ"))}});
        c.arrange(fresh);
        testing::RecordingWindow w;
        run_install_worker(InstallRequest{w.window, P(kDir), true, true, true, true});
        // The failing entry's line is sent before the failure; the terminal after it gets no line.
        EXPECT_EQ(w.scripts(), (std::vector<std::string>{
                                   kPrep, progress(34, "Đang giải nén: icon.ico (1/3)"),
                                   progress(61, "Đang giải nén: sub/file.bin (2/3)"),
                                   progress(100, "Không thể ghi tệp: sub/file.bin (Vui lòng chọn thư mục khác).")}));
        // The entry before the failure stays in place.
        EXPECT_EQ(fresh.fs.file_text(P(kDir).join(u"icon.ico")), "ICON");
        // Nothing under the failed entry's name; a folder may be left where it was blocked, hence
        // is_file rather than exists.
        EXPECT_FALSE(fresh.fs.is_file(runtime.join(u"sub\\file.bin")));
        EXPECT_FALSE(fresh.fs.exists(P(kDir).join(u"vornak-plotmere.exe")));
        expect_no_install_recorded(fresh);
    }
}

TEST_F(InstallWorker, AFailureEndsTheInstallThoughLaterEntriesWereDecodedMeanwhile) {
    // Files are written while the next entries are decoded: when one of them fails, the entries
    // after it may already be decoded. None of them lands and none has a line; the failed file
    // leaves nothing under its name. The files are several pieces long, so that the decoder is
    // waiting for pieces when the failure comes.
    const std::string big(2 * kDecodeOutputPiece + 4321, 'b');
    const WinPath runtime = P(kDir).join(u"WebView2Runtime");
    struct Case {
        const char* what;
        std::function<void(win::fake::FakePlatform&)> arrange;
        std::optional<std::vector<uint8_t>> stream;  // of big.bin, when not its good one
        std::string line;
    };
    // Damaging the checksum lets the whole big file decode before the mismatch is found at its
    // end.
    std::vector<uint8_t> bad_checksum = good_stream(big);
    bad_checksum.back() ^= 0x5A;
    const std::string not_written = "Không thể ghi tệp: big.bin (Vui lòng chọn thư mục khác).";
    const std::vector<Case> cases = {
        {"its scratch file refused", [&](auto& s) { s.fs.fail(win::fake::FsOp::Create, runtime.join(u".vornak_new_1.tmp")); },
         std::nullopt, not_written},
        {"disk full", [&](auto& s) { s.fs.fail(win::fake::FsOp::Write, runtime.join(u".vornak_new_1.tmp"), win::ERROR_DISK_FULL_); },
         std::nullopt, not_written},
        {"move into place refused", [&](auto& s) { s.fs.fail(win::fake::FsOp::Rename, runtime.join(u"big.bin")); }, std::nullopt,
         not_written},
        {"damaged", [](auto&) {}, bad_checksum, "Lỗi giải nén: big.bin (Vui lòng tải lại bản Full Setup)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        win::fake::FakePlatform fresh;
        std::vector<std::pair<std::string, std::vector<uint8_t>>> entries = {{"first.bin", good_stream(big)},
                                                                             {"big.bin", c.stream.value_or(good_stream(big))}};
        // Twelve more entries alternate between a small file and a big one (odd i is big), so the
        // decoder can run ahead while big.bin is being written.
        for (int i = 0; i < 12; ++i) entries.emplace_back("later" + std::to_string(i) + ".bin", good_stream(i % 2 ? big : "small"));
        write_setup(fresh, entries);
        c.arrange(fresh);
        testing::RecordingWindow w;
        run_install_worker(InstallRequest{w.window, P(kDir), true, true, true, true});
        // 14 entries: 8 + 80 / 14 = 13 for the first line and 8 + 160 / 14 = 19 for the second.
        const uint32_t count = static_cast<uint32_t>(entries.size());
        EXPECT_EQ(w.scripts(), (std::vector<std::string>{
                                   kPrep, progress(8 + 80 / count, "Đang giải nén: first.bin (1/" + std::to_string(count) + ")"),
                                   progress(8 + 2 * 80 / count, "Đang giải nén: big.bin (2/" + std::to_string(count) + ")"),
                                   progress(100, c.line)}));
        // The first file, finished before the failure, stays complete.
        EXPECT_EQ(fresh.fs.file_text(runtime.join(u"first.bin")), big);
        EXPECT_FALSE(fresh.fs.exists(runtime.join(u"big.bin")));
        // No later entry, nor a scratch file for one, appears anywhere on the machine.
        for (const std::u16string& p : fresh.fs.list_all()) {
            EXPECT_EQ(text::utf16_to_utf8_lossy(p).find("later"), std::string::npos) << text::utf16_to_utf8_lossy(p);
        }
        expect_no_install_recorded(fresh);
    }
}

TEST_F(InstallWorker, AnInstallFolderThatCannotBeMadeEndsTheInstallNamingIt) {
    struct Case {
        std::u16string dir;
        // The folder as the failure line names it, after the product component is added where it
        // is missing.
        std::string shown;  // the folder as the line names it (after normalisation)
        std::function<void(win::fake::FakePlatform&)> arrange;
    };
    const std::vector<Case> cases = {
        {u"\\\\server\\share\\Apps", "\\\\server\\share\\Apps\\VornakChart", [](auto&) {}},
        {u"Q:\\Apps", "Q:\\Apps\\VornakChart", [](auto&) {}},  // a drive that does not exist
        {u"C:\\Apps", "C:\\Apps\\VornakChart", [](auto& s) { s.fs.put_file(u"C:\\Apps", "a file"); }},
        {u"C:\\Locked\\Vornak Plotmere", "C:\\Locked\\Vornak Plotmere",
         [](auto& s) { s.fs.fail(win::fake::FsOp::CreateDir, P(u"C:\\Locked")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        win::fake::FakePlatform fresh;
        write_setup(fresh, {{"vornak-plotmere.exe", pack::zlib_compress(B("MZ"))}});
        c.arrange(fresh);
        // The full listing before the run, so that not even the marker or a partial folder may
        // appear afterwards.
        const std::vector<std::u16string> before = fresh.fs.list_all();
        testing::RecordingWindow w;
        run_install_worker(InstallRequest{w.window, WinPath(c.dir), true, true, true, true});
        // Only the preparing line and the failure line; Setup.exe is not read once the folder
        // fails.
        EXPECT_EQ(w.scripts(),
                  (std::vector<std::string>{
                      kPrep, progress(100, "Không thể tạo thư mục cài đặt: " + c.shown + " (Vui lòng chọn thư mục khác).")}));
        EXPECT_EQ(fresh.fs.list_all(), before);
        EXPECT_TRUE(fresh.shell.saved_links().empty());
        EXPECT_FALSE(fresh.registry.key_exists(Hive::CurrentUser, install::kUninstallKey));
    }
}

TEST_F(InstallWorker, AMarkerFileThatCannotBeWrittenEndsTheInstall) {
    // Without its marker the folder is no installation of the product: neither Finish nor an
    // uninstaller would treat it as one.
    for (const bool folder_in_the_way : {true, false}) {
        // Either a folder stands at the marker's path, or writing the marker is refused.
        SCOPED_TRACE(folder_in_the_way ? "a folder named like the marker" : "writing refused");
        win::fake::FakePlatform fresh;
        write_setup(fresh, {{"vornak-plotmere.exe", pack::zlib_compress(B("MZ"))}});
        if (folder_in_the_way) {
            fresh.fs.put_dir(P(kDir).join(u".vornak_install_marker"));
        } else {
            fresh.fs.fail(win::fake::FsOp::Write, P(kDir).join(u".vornak_install_marker"));
        }
        testing::RecordingWindow w;
        run_install_worker(InstallRequest{w.window, P(kDir), true, true, true, true});
        // The marker failure is reported like any file that cannot be written, under the marker's
        // own name.
        EXPECT_EQ(w.scripts(),
                  (std::vector<std::string>{
                      kPrep, progress(100, "Không thể ghi tệp: .vornak_install_marker (Vui lòng chọn thư mục khác).")}));
        // No entry is written once the marker fails.
        EXPECT_FALSE(fresh.fs.exists(P(kDir).join(u"vornak-plotmere.exe")));
    }
}

TEST_F(InstallWorker, TheSetupIsGivenBackAsTheWorkerGoesThroughIt) {
    // A Setup several release steps long: the worker hands back at least all of it but the last
    // step, whether the bytes lay behind the marker search or behind the extraction.
    std::vector<Entry> entries;
    // 3 MiB per part; eight parts stored uncompressed make the Setup larger than 24 MiB.
    std::string big(3 * 1024 * 1024, 'x');
    for (int i = 0; i < 8; ++i) {
        // Every 4096th byte is changed for each part, so the parts differ: for part 0, byte 0
        // becomes 'a' and byte 4096 becomes 'o', since 4096 % 26 is 14.
        for (size_t j = 0; j < big.size(); j += 4096) big[j] = static_cast<char>('a' + (i * 7 + j) % 26);
        // Level 0 stores the data uncompressed, so the bundle is as large as the files it carries.
        std::vector<uint8_t> stored = pack::zlib_compress(B(big), 0);  // stored: the Setup is as large as the files
        entries.push_back({"part" + std::to_string(i) + ".bin", big, stored});
    }
    make_setup(entries);
    // The size is read after make_setup so that it covers the image, the header and every entry.
    const uint64_t setup_size = sys.fs.file_text(P(kSetup))->size();
    ASSERT_GT(setup_size, 24u * 1024 * 1024);
    EXPECT_EQ(install(kDir, false, false, true, false).back(), setup_done_script(kDirText + "\\vornak-plotmere.exe"));
    // After the loop `big` holds the last part's content, which is what part7.bin must contain.
    EXPECT_EQ(sys.fs.file_text(P(kDir).join(u"WebView2Runtime\\part7.bin")), big);
    // At most 8 MiB of the Setup may remain unreleased once the install has finished.
    EXPECT_GE(sys.fs.released_bytes(), setup_size - 8 * 1024 * 1024);
}

TEST_F(InstallWorker, MissingEnvironmentAndRegistryFailures) {
    make_setup({{"vornak-plotmere.exe", "MZ", {}}});
    // Without these variables the Desktop and Start Menu folders cannot be found, and creating the
    // uninstall key is made to fail.
    sys.env.unset("USERPROFILE");
    sys.env.set_not_unicode("APPDATA");
    sys.registry.fail(win::fake::RegOp::CreateKey);
    const auto scripts = install();
    std::vector<std::string> expected = {kPrep, progress(88, "Đang giải nén: vornak-plotmere.exe (1/1)")};
    // Each later step still sends its progress line even though the step itself achieved nothing.
    for (const std::string& s : tail_lines()) expected.push_back(s);
    EXPECT_EQ(scripts, expected);
    EXPECT_TRUE(sys.shell.saved_links().empty());
    EXPECT_FALSE(sys.registry.key_exists(Hive::CurrentUser, install::kUninstallKey));
    EXPECT_EQ(sys.shell.notify_count(), 1);  // notified all the same
}

TEST_F(InstallWorker, MissingDesktopFolderLosesOnlyThatShortcut) {
    make_setup({{"vornak-plotmere.exe", "MZ", {}}});
    // The removal must succeed for the test to mean anything, hence ASSERT.
    ASSERT_TRUE(sys.fs.remove_dir_all(P(u"C:\\Users\\tester\\Desktop")).ok());
    install();
    EXPECT_FALSE(sys.fs.exists(P(u"C:\\Users\\tester\\Desktop")));  // not created
    const auto links = sys.shell.saved_links();
    // At least one shortcut file exists, the one that does not go to the Desktop.
    EXPECT_TRUE(std::any_of(links.begin(), links.end(), [&](const auto& l) { return sys.fs.is_file(l.path); }));
    // Registration still happens after the lost Desktop shortcut.
    EXPECT_TRUE(sys.registry.key_exists(Hive::CurrentUser, install::kUninstallKey));
}

TEST_F(InstallWorker, ReinstallKeepsOtherRegistrationValues) {
    // A value the worker does not write, and one it does, already sit in the key.
    sys.registry.put_string(Hive::CurrentUser, install::kUninstallKey, u"Comments", u"kept");
    sys.registry.put_string(Hive::CurrentUser, install::kUninstallKey, u"InstallLocation", u"E:\\Old");
    make_setup({{"vornak-plotmere.exe", "MZ", {}}});
    install();
    EXPECT_EQ(sys.registry.value(Hive::CurrentUser, install::kUninstallKey, u"Comments")->text(), u"kept");
    // The worker's own values are overwritten; others are left as they were.
    EXPECT_EQ(sys.registry.value(Hive::CurrentUser, install::kUninstallKey, u"InstallLocation")->text(),
              std::u16string(kDir));
}

TEST_F(InstallWorker, ASecondActionWhileOneRunsIsRefusedWithoutATrace) {
    make_setup({{"vornak-plotmere.exe", "MZ", {}}});
    {
        // Held for the whole block, so any action started inside it finds the lock taken.
        const ActionLock running = ActionLock::try_acquire();
        ASSERT_TRUE(running);
        // A refused run sends no script at all, not even the preparing line, and creates no
        // install folder.
        EXPECT_TRUE(install().empty());
        EXPECT_FALSE(sys.fs.exists(P(kDir)));
        // The refused run did not take or free the lock; it is still held by `running`.
        EXPECT_FALSE(ActionLock::try_acquire());
    }
    // Once the first has finished, the next run goes ahead.
    EXPECT_EQ(install().back(), setup_done_script(kDirText + "\\vornak-plotmere.exe"));
}

}  // namespace
}  // namespace vornak::wizard
