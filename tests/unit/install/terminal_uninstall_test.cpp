// The terminal's built-in uninstaller on the fake platform: a user's machine with an
// installation, its shortcuts and registration, and decoys that must survive.
#include <gtest/gtest.h>

#include <algorithm>

#include "vornak/base/text.hpp"
#include "vornak/install/install_dir.hpp"
#include "vornak/install/terminal_uninstall.hpp"
#include "vornak/win/fake.hpp"

namespace vornak::install {
namespace {

using win::Hive;
using win::WinPath;

WinPath P(std::u16string_view s) { return WinPath(std::u16string(s)); }

// Install folder of the running terminal; the set-aside names expected below sit in its parent,
// kPrograms.
constexpr std::u16string_view kOwn = u"C:\\Users\\tester\\AppData\\Local\\Programs\\Vornak Plotmere";
constexpr std::u16string_view kOwnExe = u"C:\\Users\\tester\\AppData\\Local\\Programs\\Vornak Plotmere\\vornak-plotmere.exe";
constexpr std::u16string_view kPrograms = u"C:\\Users\\tester\\AppData\\Local\\Programs";
constexpr std::u16string_view kDesktopLink = u"C:\\Users\\tester\\Desktop\\Vornak Plotmere.lnk";
constexpr std::u16string_view kStartMenu =
    u"C:\\Users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Vornak Plotmere";
// Per-user graphics preference key; SetUp stores a value here whose name is the running
// executable's full path.
constexpr std::u16string_view kGpuKey = u"Software\\Microsoft\\DirectX\\UserGpuPreferences";
// Same number as the stamp in the expected set-aside names, such as
// .vornak_uninstalled_1700000000000.tmp.
constexpr int64_t kNow = 1'700'000'000'000;

// What must survive every run: things that only look like the product, and files beside it.
const std::vector<std::u16string> kDecoys = {
    u"D:\\Vornak Plotmere\\notes.txt",                         // product name, no marker
    u"C:\\Other\\VornakChart\\vornak-plotmere.exe",            // product name, no marker
    u"C:\\Users\\tester\\AppData\\Local\\Programs\\keep.txt",  // beside the install folder
    u"C:\\Users\\tester\\Desktop\\Other.lnk",                  // beside the desktop shortcut
    u"C:\\Users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Other\\Other.lnk",
};

// Each test starts from the machine SetUp builds: the terminal installed under kOwn and running
// from there, with shortcuts, registration, a graphics preference and the decoys. The helpers then
// check what the uninstaller left behind.
class TerminalUninstall : public ::testing::Test {
protected:
    // Drive D is added first because one decoy lives on it. The executable is marked in use, so
    // the uninstaller cannot delete it outright and has to set it aside.
    void SetUp() override {
        sys.fs.add_drive(u'D');
        install_into(P(kOwn));
        sys.process.set_current_exe(P(kOwnExe));
        sys.fs.set_in_use(P(kOwnExe));
        sys.fs.put_file(P(kDesktopLink), "lnk");
        sys.fs.put_file(P(kStartMenu).join(u"Vornak Plotmere.lnk"), "lnk");
        // A file that is not a shortcut sits in the Start Menu folder, yet
        // expect_shortcuts_and_registration_gone still requires the whole folder to be gone.
        sys.fs.put_file(P(kStartMenu).join(u"readme.txt"), "x");
        register_at(kOwn);
        // expect_decoys_survive requires this value to remain after every run.
        sys.registry.put_string(Hive::CurrentUser, kGpuKey, kOwnExe, u"GpuPreference=2;");
        for (const std::u16string& d : kDecoys) sys.fs.put_file(WinPath(d), "decoy");
    }

    // Writes the marker and a nested WebView2Runtime tree, so removal has to recurse. Other tests
    // write an empty marker and the folder still goes, so the marker's text is not needed for
    // removal.
    void install_into(const WinPath& dir) {
        sys.fs.put_file(dir.join(kMarkerFileName), "VORNAK_INSTALL_MARKER_V1\n");
        sys.fs.put_file(dir.join(u"vornak-plotmere.exe"), "MZ terminal");
        sys.fs.put_file(dir.join(u"icon.ico"), "icon");
        sys.fs.put_file(dir.join(u"WebView2Runtime\\Installer\\setup.bin"), "rt");
        sys.fs.put_file(dir.join(u"WebView2Runtime\\msedge.dll"), "rt");
    }

    // Writes the two values the uninstaller reads from its key. A later call with another location
    // overwrites InstallLocation, which is how a test points it at the decoy folder.
    void register_at(std::u16string_view location) {
        sys.registry.put_string(Hive::CurrentUser, kUninstallKey, u"DisplayName", u"Vornak Plotmere");
        sys.registry.put_string(Hive::CurrentUser, kUninstallKey, u"InstallLocation", location);
    }

    // Runs the uninstaller, which must end the process with exit code 0.
    void run(bool silent) {
        // The fake ends the process by throwing ProcessExit, so a normal return counts as a
        // failure. Afterwards, exactly one exit with code 0 must be recorded.
        try {
            run_terminal_uninstall(silent);
            ADD_FAILURE() << "the uninstaller returned";
        } catch (const win::fake::ProcessExit& e) {
            EXPECT_EQ(e.code, 0);
        }
        EXPECT_EQ(sys.process.exits(), std::vector<int>{0});
    }

    // Each decoy must keep its exact text, whether it shares the product name or sits right beside
    // an installed item.
    void expect_decoys_survive() {
        for (const std::u16string& d : kDecoys) {
            EXPECT_EQ(sys.fs.file_text(WinPath(d)), "decoy") << text::utf16_to_utf8_lossy(d);
        }
        // The graphics preference value is not the uninstaller's.
        EXPECT_TRUE(sys.registry.value(Hive::CurrentUser, kGpuKey, kOwnExe).has_value());
    }

    // Both shortcuts, the whole Start Menu folder and the uninstall key must be gone, and the
    // shell must have been notified at least once.
    void expect_shortcuts_and_registration_gone() {
        EXPECT_FALSE(sys.fs.exists(P(kDesktopLink)));
        EXPECT_FALSE(sys.fs.exists(P(kStartMenu)));
        EXPECT_FALSE(sys.registry.key_exists(Hive::CurrentUser, kUninstallKey));
        EXPECT_GE(sys.shell.notify_count(), 1);
    }

    bool scheduled_for_reboot(const WinPath& path) {
        const auto all = sys.fs.reboot_deletes();
        return std::any_of(all.begin(), all.end(), [&](const WinPath& p) {
            return text::ascii_iequals(p.to_utf8_lossy(), path.to_utf8_lossy());
        });
    }

    // A set-aside executable keeps its bytes and carries the hidden bit; the mask ignores any
    // other attribute bits. It must also be scheduled for deletion at the next restart.
    void expect_set_aside(const WinPath& where) {
        EXPECT_EQ(sys.fs.file_text(where), "MZ terminal");
        const std::optional<uint32_t> attributes = sys.fs.attributes(where);
        // ASSERT returns from the helper before *attributes is read from an empty optional.
        ASSERT_TRUE(attributes.has_value());
        EXPECT_EQ(*attributes & win::FILE_ATTRIBUTE_HIDDEN_, win::FILE_ATTRIBUTE_HIDDEN_);
        EXPECT_TRUE(scheduled_for_reboot(where));
    }

    win::fake::FakePlatform sys;
};

TEST_F(TerminalUninstall, RegisteredFolderIsTheOwnFolder) {
    // One queued Yes for the question, because the non-silent run asks before it removes anything.
    sys.dialogs.push_message_box_answer(win::IDYES_);
    run(false);

    const auto boxes = sys.dialogs.boxes();
    // Exactly two boxes are shown: the question first, then the success notice.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, u"Gỡ cài đặt Vornak Plotmere / Uninstall");
    EXPECT_EQ(boxes[0].text,
              u"Bạn có chắc chắn muốn gỡ cài đặt Vornak Plotmere khỏi máy tính không?\n\n"
              u"Do you want to completely uninstall Vornak Plotmere?");
    // Flags are compared as raw bits. Both boxes share 0x1000; the question adds 0x4 | 0x20 and
    // the notice adds 0x40.
    EXPECT_EQ(boxes[0].flags, 0x4u | 0x20u | 0x1000u);
    EXPECT_EQ(boxes[1].caption, u"Vornak Plotmere");
    EXPECT_EQ(boxes[1].text,
              u"Đã gỡ cài đặt Vornak Plotmere thành công!\n\nVornak Plotmere has been uninstalled successfully.");
    EXPECT_EQ(boxes[1].flags, 0x0u | 0x40u | 0x1000u);

    EXPECT_FALSE(sys.fs.exists(P(kOwn)));
    // The in-use executable lands beside the install folder under a dot-prefixed name that carries
    // the clock stamp, while the folder itself is gone.
    expect_set_aside(P(kPrograms).join(u".vornak_uninstalled_1700000000000.tmp"));
    expect_shortcuts_and_registration_gone();
    expect_decoys_survive();
}

TEST_F(TerminalUninstall, RegisteredFolderElsewhereThenTheOwnFolder) {
    // Each case pairs a registered InstallLocation with the place where the running executable is
    // expected to end up.
    struct Case {
        std::u16string registered;
        std::u16string set_aside;  // where the running executable goes
    };
    // In the first case the set-aside file goes into the registered folder's parent, C:\Apps, not
    // into kPrograms beside the executable's own folder.
    const std::vector<Case> cases = {
        {u"C:\\Apps\\Vornak Plotmere", u"C:\\Apps\\.vornak_uninstalled_1700000000000.tmp"},
        // A rename cannot cross drives, so the temporary folder takes it.
        {u"E:\\Apps\\Vornak Plotmere", u"C:\\Users\\tester\\AppData\\Local\\Temp\\vornak_uninstalled_1700000000000.tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text::utf16_to_utf8_lossy(c.registered));
        // A fresh platform is built per case, with drive E added so the second registered folder
        // can exist. Every check below reads fresh, not the fixture's sys.
        win::fake::FakePlatform fresh;
        fresh.fs.add_drive(u'D');
        fresh.fs.add_drive(u'E');
        fresh.fs.put_file(P(kOwn).join(kMarkerFileName), "");
        fresh.fs.put_file(P(kOwnExe), "MZ terminal");
        fresh.fs.set_in_use(P(kOwnExe));
        fresh.process.set_current_exe(P(kOwnExe));
        for (const std::u16string& d : kDecoys) fresh.fs.put_file(WinPath(d), "decoy");
        const WinPath other(c.registered);
        // The registered folder carries a marker and a user file, and the whole folder goes, user
        // file included.
        fresh.fs.put_file(other.join(kMarkerFileName), "");
        fresh.fs.put_file(other.join(u"vornak-plotmere.exe"), "MZ other");
        fresh.fs.put_file(other.join(u"user-notes.txt"), "goes with the folder");
        fresh.registry.put_string(Hive::CurrentUser, kUninstallKey, u"InstallLocation", c.registered);

        // The run is silent, so no box is shown and none needs an answer; the exit still arrives
        // as ProcessExit.
        EXPECT_THROW(run_terminal_uninstall(true), win::fake::ProcessExit);
        EXPECT_FALSE(fresh.fs.exists(other));
        // Only the registered folder itself is removed; its parent stays.
        EXPECT_TRUE(fresh.fs.exists(other.parent().value()));
        // The running executable left its own folder for the hidden set-aside name, and then
        // the own folder went as well.
        const WinPath aside(c.set_aside);
        EXPECT_EQ(fresh.fs.file_text(aside), "MZ terminal");
        EXPECT_EQ(fresh.fs.attributes(aside).value_or(0) & win::FILE_ATTRIBUTE_HIDDEN_, win::FILE_ATTRIBUTE_HIDDEN_);
        const auto reboot = fresh.fs.reboot_deletes();
        // Unlike the case-insensitive scheduled_for_reboot, this check requires the exact path,
        // case included, in the reboot list.
        EXPECT_TRUE(std::any_of(reboot.begin(), reboot.end(), [&](const WinPath& p) { return p.units() == aside.units(); }));
        EXPECT_FALSE(fresh.fs.exists(P(kOwn)));
        EXPECT_FALSE(fresh.registry.key_exists(Hive::CurrentUser, kUninstallKey));
        for (const std::u16string& d : kDecoys) EXPECT_EQ(fresh.fs.file_text(WinPath(d)), "decoy");
    }
}

// A registered folder without a marker is skipped, while the own folder, the shortcuts and the
// registration are still removed.
TEST_F(TerminalUninstall, RegisteredFolderThatFailsTheTestIsLeftAlone) {
    register_at(u"D:\\Vornak Plotmere");  // a decoy: product name, no marker
    run(true);
    EXPECT_FALSE(sys.fs.exists(P(kOwn)));
    expect_set_aside(P(kPrograms).join(u".vornak_uninstalled_1700000000000.tmp"));
    expect_shortcuts_and_registration_gone();
    expect_decoys_survive();
}

// Whatever the registration holds, only the folder of the running executable is removed, the
// uninstall key ends up absent, and exactly one shell notice is sent.
TEST_F(TerminalUninstall, EmptyOrMissingInstallLocationLeavesOnlyTheOwnFolder) {
    struct Case {
        const char* what;
        std::function<void(win::fake::FakePlatform&)> registration;
        // Whether the uninstall key exists before the run. The no-InstallLocation case writes
        // DisplayName only so that the key exists.
        bool key_before;
    };
    const std::vector<Case> cases = {
        {"empty InstallLocation",
         [](win::fake::FakePlatform& s) {
             s.registry.put_string(Hive::CurrentUser, kUninstallKey, u"InstallLocation", u"");
         },
         true},
        {"no InstallLocation",
         [](win::fake::FakePlatform& s) { s.registry.put_string(Hive::CurrentUser, kUninstallKey, u"DisplayName", u"x"); },
         true},
        {"no registration at all", [](win::fake::FakePlatform&) {}, false},
        {"InstallLocation of a folder that is gone",
         [](win::fake::FakePlatform& s) {
             // F is never added as a drive, so this location cannot exist.
             s.registry.put_string(Hive::CurrentUser, kUninstallKey, u"InstallLocation", u"F:\\Gone\\Vornak Plotmere");
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        win::fake::FakePlatform fresh;
        fresh.fs.add_drive(u'D');
        fresh.fs.put_file(P(kOwn).join(kMarkerFileName), "");
        fresh.fs.put_file(P(kOwnExe), "MZ terminal");
        fresh.fs.set_in_use(P(kOwnExe));
        fresh.process.set_current_exe(P(kOwnExe));
        for (const std::u16string& d : kDecoys) fresh.fs.put_file(WinPath(d), "decoy");
        c.registration(fresh);
        // Confirms that each setup produced the intended key state before the run.
        EXPECT_EQ(fresh.registry.key_exists(Hive::CurrentUser, kUninstallKey), c.key_before);
        // Counted before the run, so the later check sees exactly one notice from the uninstaller,
        // even when there was no key to delete.
        const int notified = fresh.shell.notify_count();

        // ProcessExit ends the run, and its code must be 0.
        try {
            run_terminal_uninstall(true);
        } catch (const win::fake::ProcessExit& e) {
            EXPECT_EQ(e.code, 0);
        }
        EXPECT_FALSE(fresh.registry.key_exists(Hive::CurrentUser, kUninstallKey));
        EXPECT_EQ(fresh.shell.notify_count(), notified + 1);
        EXPECT_FALSE(fresh.fs.exists(P(kOwn)));
        // The executable still goes to kPrograms under the default stamp, whatever the
        // registration held.
        EXPECT_EQ(fresh.fs.file_text(P(kPrograms).join(u".vornak_uninstalled_1700000000000.tmp")), "MZ terminal");
        for (const std::u16string& d : kDecoys) EXPECT_EQ(fresh.fs.file_text(WinPath(d)), "decoy");
    }
}

TEST_F(TerminalUninstall, FirstSetAsideFailsSoTheTemporaryFolderIsUsed) {
    // Only the rename onto the dot-prefixed name in kPrograms fails. The fallback name in the
    // user's Temp folder has no leading dot.
    sys.fs.fail(win::fake::FsOp::Rename, P(kPrograms).join(u".vornak_uninstalled_1700000000000.tmp"));
    run(true);
    expect_set_aside(P(u"C:\\Users\\tester\\AppData\\Local\\Temp\\vornak_uninstalled_1700000000000.tmp"));
    EXPECT_FALSE(sys.fs.exists(P(kOwn)));
}

TEST_F(TerminalUninstall, BothRenamesFailSoTheExecutableStaysAndGoesAtRestart) {
    // Every rename fails, so neither set-aside place can be reached.
    sys.fs.fail_all_renames();
    run(true);
    // Everything else of the folder is gone; the running executable stays where it is and is
    // recorded for deletion at the next restart.
    EXPECT_EQ(sys.fs.file_text(P(kOwnExe)), "MZ terminal");
    // The executable is recorded for deletion at restart under its own path.
    EXPECT_TRUE(scheduled_for_reboot(P(kOwnExe)));
    EXPECT_FALSE(sys.fs.exists(P(kOwn).join(kMarkerFileName)));
    EXPECT_FALSE(sys.fs.exists(P(kOwn).join(u"icon.ico")));
    EXPECT_FALSE(sys.fs.exists(P(kOwn).join(u"WebView2Runtime")));
    // No set-aside file appears when its rename failed.
    EXPECT_FALSE(sys.fs.exists(P(kPrograms).join(u".vornak_uninstalled_1700000000000.tmp")));
    expect_shortcuts_and_registration_gone();
    expect_decoys_survive();
}

TEST_F(TerminalUninstall, DeclinedQuestionRemovesNothing) {
    // Snapshots of all files and of the whole current-user hive, compared after the run, show that
    // a No answer changes nothing.
    const auto files_before = sys.fs.list_all();
    const std::string hive_before = sys.registry.export_hive(Hive::CurrentUser);
    sys.dialogs.push_message_box_answer(win::IDNO_);
    // A declined run still ends the process with code 0, as run() requires, and only the question
    // box is shown.
    run(false);
    EXPECT_EQ(sys.dialogs.boxes().size(), 1u);
    EXPECT_EQ(sys.fs.list_all(), files_before);
    EXPECT_EQ(sys.registry.export_hive(Hive::CurrentUser), hive_before);
    EXPECT_TRUE(sys.fs.reboot_deletes().empty());
    EXPECT_EQ(sys.shell.notify_count(), 0);
}

TEST_F(TerminalUninstall, SilentSwitchesInAnyCaseShowNoBox) {
    // Switches match without regard to case and in either order: /S, /QUIET and --Silent count as
    // silent, and --uninstall, /Uninstall and --UNINSTALL count as the uninstall switch.
    const std::vector<std::vector<std::string>> silent_command_lines = {
        {"vornak-plotmere.exe", "--uninstall", "/S"},
        {"vornak-plotmere.exe", "/QUIET", "/Uninstall"},
        {"vornak-plotmere.exe", "--UNINSTALL", "--Silent"},
    };
    for (const auto& args : silent_command_lines) {
        // args[1] and args[2] name the case in failure output.
        SCOPED_TRACE(args[1] + " " + args[2]);
        win::fake::FakePlatform fresh;
        fresh.fs.put_file(P(kOwn).join(kMarkerFileName), "");
        fresh.fs.put_file(P(kOwnExe), "MZ terminal");
        fresh.process.set_current_exe(P(kOwnExe));
        ASSERT_TRUE(has_uninstall_switch(args));
        // No dialog answer is queued, and a silent run must show no box at all.
        EXPECT_THROW(run_terminal_uninstall(has_silent_switch(args)), win::fake::ProcessExit);
        EXPECT_TRUE(fresh.dialogs.boxes().empty());
        EXPECT_FALSE(fresh.fs.exists(P(kOwn)));
    }
}

TEST_F(TerminalUninstall, MissingEnvironmentSkipsOnlyTheShortcuts) {
    // USERPROFILE is removed and APPDATA is made unreadable as Unicode. Both shortcuts then stay,
    // yet the folder and the registration still go.
    sys.env.unset("USERPROFILE");
    sys.env.set_not_unicode("APPDATA");
    run(true);
    EXPECT_TRUE(sys.fs.exists(P(kDesktopLink)));
    EXPECT_TRUE(sys.fs.exists(P(kStartMenu).join(u"Vornak Plotmere.lnk")));
    EXPECT_FALSE(sys.fs.exists(P(kOwn)));
    EXPECT_FALSE(sys.registry.key_exists(Hive::CurrentUser, kUninstallKey));
}

TEST_F(TerminalUninstall, ClockBeforeTheEpochGivesStampZero) {
    // A time five seconds before the epoch gives the stamp 0 rather than a negative number in the
    // name.
    sys.clock.set_system_time_ms(-5000);
    run(true);
    expect_set_aside(P(kPrograms).join(u".vornak_uninstalled_0.tmp"));
}

TEST_F(TerminalUninstall, ExecutableOutsideAnyInstallationRemovesNoFolder) {
    // The running executable sits in Downloads, outside kOwn, and InstallLocation is empty. The
    // marked kOwn folder therefore stays, and the executable is neither moved nor scheduled.
    sys.process.set_current_exe(P(u"C:\\Downloads\\vornak-plotmere.exe"));
    sys.fs.put_file(P(u"C:\\Downloads\\vornak-plotmere.exe"), "MZ terminal");
    register_at(u"");
    run(true);
    EXPECT_TRUE(sys.fs.is_file(P(kOwn).join(kMarkerFileName)));
    EXPECT_EQ(sys.fs.file_text(P(u"C:\\Downloads\\vornak-plotmere.exe")), "MZ terminal");
    EXPECT_TRUE(sys.fs.reboot_deletes().empty());
}

// A marker alone is not enough: a folder named Vornak Plotmere 2, with a marker and an executable,
// keeps its executable and nothing is scheduled.
TEST(RemoveProductInstallDir, NotAProductInstallationIsLeftAlone) {
    win::fake::FakePlatform sys;
    sys.fs.put_file(u"C:\\Apps\\Vornak Plotmere 2\\.vornak_install_marker", "");
    sys.fs.put_file(u"C:\\Apps\\Vornak Plotmere 2\\vornak-plotmere.exe", "MZ");
    remove_product_install_dir(P(u"C:\\Apps\\Vornak Plotmere 2"), P(u"C:\\Apps\\Vornak Plotmere 2\\vornak-plotmere.exe"));
    EXPECT_EQ(sys.fs.file_text(P(u"C:\\Apps\\Vornak Plotmere 2\\vornak-plotmere.exe")), "MZ");
    EXPECT_TRUE(sys.fs.reboot_deletes().empty());
}

// With no executable given, the folder and its subfolder are deleted outright. The parent C:\Apps
// stays and no restart deletion is recorded.
TEST(RemoveProductInstallDir, WithoutAnExecutableNothingIsSetAside) {
    win::fake::FakePlatform sys;
    sys.fs.put_file(u"C:\\Apps\\Vornak Plotmere\\.vornak_install_marker", "");
    sys.fs.put_file(u"C:\\Apps\\Vornak Plotmere\\vornak-plotmere.exe", "MZ");
    sys.fs.put_file(u"C:\\Apps\\Vornak Plotmere\\sub\\file.txt", "x");
    remove_product_install_dir(P(u"C:\\Apps\\Vornak Plotmere"), std::nullopt);
    EXPECT_FALSE(sys.fs.exists(P(u"C:\\Apps\\Vornak Plotmere")));
    EXPECT_TRUE(sys.fs.exists(P(u"C:\\Apps")));
    EXPECT_TRUE(sys.fs.reboot_deletes().empty());
}

}  // namespace
}  // namespace vornak::install
