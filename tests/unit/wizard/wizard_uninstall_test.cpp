// The wizard's own uninstaller on the fake platform, with decoys that must survive.
#include <gtest/gtest.h>

#include "vornak/base/text.hpp"
#include "vornak/install/install_dir.hpp"
#include "vornak/win/fake.hpp"
#include "vornak/wizard/action_lock.hpp"
#include "vornak/wizard/wizard_uninstall.hpp"

namespace vornak::wizard {
namespace {

using win::Hive;
using win::WinPath;

// Wraps a UTF-16 view in an owned WinPath so the constants below can be joined and compared as
// paths.
WinPath P(std::u16string_view s) { return WinPath(std::u16string(s)); }

// The default folder under the fake LOCALAPPDATA; it stops being a candidate once that variable is
// unset, as the LOCALAPPDATA test shows.
constexpr std::u16string_view kLocal = u"C:\\Users\\tester\\AppData\\Local\\Programs\\Vornak Plotmere";
// The fixed D: candidate, looked at whether or not anything is registered.
constexpr std::u16string_view kDriveD = u"D:\\Vornak Plotmere";
// Found only through the registry: E: is neither the default nor the D: folder.
constexpr std::u16string_view kOther = u"E:\\Apps\\Vornak Plotmere";
constexpr std::u16string_view kDesktopLink = u"C:\\Users\\tester\\Desktop\\Vornak Plotmere.lnk";
constexpr std::u16string_view kStartMenu =
    u"C:\\Users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Vornak Plotmere";

// Each decoy sits beside or near a product path and must still read "decoy" after every confirmed
// uninstall, so removal stays inside the product folders. The F: pair carries both a marker and
// the executable, yet no candidate points there, so it must survive too.
const std::vector<std::u16string> kDecoys = {
    u"C:\\Users\\tester\\AppData\\Local\\Programs\\keep.txt",
    u"C:\\Users\\tester\\Desktop\\Other.lnk",
    u"C:\\Users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Other\\Other.lnk",
    u"E:\\Apps\\notes.txt",
    u"F:\\Unregistered\\Vornak Plotmere\\vornak-plotmere.exe",  // an installation nobody names
    u"F:\\Unregistered\\Vornak Plotmere\\.vornak_install_marker",
};

// run_wizard_uninstall takes no arguments, so every test reads its effects back from the
// filesystem, registry, dialogs, shell and process records of a fresh sys.
class WizardUninstall : public ::testing::Test {
protected:
    // Shortcuts and decoys exist in every test, even one with no installation, so
    // expect_common_removals can check the same things everywhere.
    void SetUp() override {
        for (char16_t d : {u'D', u'E', u'F'}) sys.fs.add_drive(d);
        sys.fs.put_file(P(kDesktopLink), "lnk");
        sys.fs.put_file(P(kStartMenu).join(u"Vornak Plotmere.lnk"), "lnk");
        for (const std::u16string& d : kDecoys) sys.fs.put_file(WinPath(d), "decoy");
    }
    // The marker with its expected content marks the folder as a product installation. The nested
    // runtime file means the folder can only go if deletion recurses.
    void install_into(std::u16string_view dir) {
        const WinPath d = P(dir);
        sys.fs.put_file(d.join(install::kMarkerFileName), "VORNAK_INSTALL_MARKER_V1\n");
        sys.fs.put_file(d.join(u"vornak-plotmere.exe"), "MZ terminal");
        sys.fs.put_file(d.join(u"icon.ico"), "icon");
        sys.fs.put_file(d.join(u"WebView2Runtime\\x.dll"), "rt");
    }
    // The registered InstallLocation is the one candidate that can point anywhere, such as
    // E:\Apps\Tools.
    void register_at(std::u16string_view dir) {
        sys.registry.put_string(Hive::CurrentUser, install::kUninstallKey, u"InstallLocation", dir);
    }
    // A confirmed uninstall ends the process with exit code 0.
    void run_confirmed() {
        sys.dialogs.push_message_box_answer(win::IDYES_);
        try {
            run_wizard_uninstall();
            ADD_FAILURE() << "returned after a confirmed uninstall";
        } catch (const win::fake::ProcessExit& e) {
            EXPECT_EQ(e.code, 0);
        }
        const auto boxes = sys.dialogs.boxes();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].caption, u"Gỡ cài đặt Vornak Plotmere / Uninstall");
        EXPECT_EQ(boxes[0].text,
                  u"Bạn có chắc chắn muốn gỡ cài đặt Vornak Plotmere khỏi máy tính không?\n\nDo you want to "
                  u"completely uninstall Vornak Plotmere?");
        EXPECT_EQ(boxes[0].flags, 0x1024u);
        EXPECT_EQ(boxes[1].caption, u"Vornak Plotmere");
        EXPECT_EQ(boxes[1].text,
                  u"Đã gỡ cài đặt Vornak Plotmere thành công!\n\nVornak Plotmere has been uninstalled successfully.");
        EXPECT_EQ(boxes[1].flags, 0x1040u);
    }
    // These hold even when no installation folder was found. Shortcuts and the uninstall key go,
    // the shell is notified exactly once, and every decoy keeps its content.
    void expect_common_removals() {
        EXPECT_FALSE(sys.fs.exists(P(kDesktopLink)));
        EXPECT_FALSE(sys.fs.exists(P(kStartMenu)));
        EXPECT_FALSE(sys.registry.key_exists(Hive::CurrentUser, install::kUninstallKey));
        EXPECT_EQ(sys.shell.notify_count(), 1);
        for (const std::u16string& d : kDecoys) EXPECT_EQ(sys.fs.file_text(WinPath(d)), "decoy") << text::utf16_to_utf8_lossy(d);
    }

    win::fake::FakePlatform sys;
};

// Nothing is in use here, so nothing is queued for deletion at reboot.
TEST_F(WizardUninstall, UsualInstallationInTheDefaultFolder) {
    install_into(kLocal);
    register_at(kLocal);
    run_confirmed();
    EXPECT_FALSE(sys.fs.exists(P(kLocal)));
    EXPECT_TRUE(sys.fs.reboot_deletes().empty());
    expect_common_removals();
}

// Only kOther is registered, yet all three marked folders go: the registration adds a candidate
// and does not replace the other two.
TEST_F(WizardUninstall, EveryProductInstallationAmongTheThreeCandidates) {
    install_into(kOther);
    install_into(kDriveD);
    install_into(kLocal);
    register_at(kOther);
    run_confirmed();
    EXPECT_FALSE(sys.fs.exists(P(kOther)));
    EXPECT_FALSE(sys.fs.exists(P(kDriveD)));
    EXPECT_FALSE(sys.fs.exists(P(kLocal)));
    expect_common_removals();
}

// The D: folder lacks a marker. The registered E:\Apps\Tools has one, but its folder name is not
// the product name. Both must be left as they are, so a candidate needs the marker and the product
// folder name.
TEST_F(WizardUninstall, FoldersThatFailTheTestAreLeftAlone) {
    sys.fs.put_file(P(kDriveD).join(u"vornak-plotmere.exe"), "no marker here");
    sys.fs.put_file(P(u"E:\\Apps\\Tools\\.vornak_install_marker"), "");
    sys.fs.put_file(P(u"E:\\Apps\\Tools\\vornak-plotmere.exe"), "wrong folder name");
    register_at(u"E:\\Apps\\Tools");
    run_confirmed();
    EXPECT_EQ(sys.fs.file_text(P(kDriveD).join(u"vornak-plotmere.exe")), "no marker here");
    EXPECT_EQ(sys.fs.file_text(P(u"E:\\Apps\\Tools\\vornak-plotmere.exe")), "wrong folder name");
    expect_common_removals();
}

// The in-use executable is renamed to a hidden .tmp file in the folder's parent, E:\Apps, and
// queued for deletion at reboot. That lets the install folder itself be removed.
TEST_F(WizardUninstall, RunningTerminalIsSetAsideBesideTheFolderOnly) {
    install_into(kOther);
    register_at(kOther);
    const WinPath exe = P(kOther).join(u"vornak-plotmere.exe");
    sys.fs.set_in_use(exe);
    run_confirmed();
    const WinPath aside = P(u"E:\\Apps\\.vornak_uninstalled_1700000000000.tmp");
    EXPECT_EQ(sys.fs.file_text(aside), "MZ terminal");
    EXPECT_EQ(sys.fs.attributes(aside).value_or(0) & win::FILE_ATTRIBUTE_HIDDEN_, win::FILE_ATTRIBUTE_HIDDEN_);
    ASSERT_EQ(sys.fs.reboot_deletes().size(), 1u);
    EXPECT_EQ(sys.fs.reboot_deletes()[0].units(), aside.units());
    EXPECT_FALSE(sys.fs.exists(P(kOther)));
    expect_common_removals();
}

// With every rename failing, the locked file cannot be set aside in the parent or in Temp. It
// stays, no reboot record is made, and the other files are still removed.
TEST_F(WizardUninstall, LockedExecutableThatCannotMoveStays) {
    install_into(kOther);
    register_at(kOther);
    const WinPath exe = P(kOther).join(u"VornakChart.exe");
    sys.fs.put_file(exe, "MZ legacy");
    sys.fs.set_in_use(exe);
    sys.fs.fail_all_renames();
    run_confirmed();
    // No second place and no reboot record: the file stays, with the folders that hold it.
    EXPECT_EQ(sys.fs.file_text(exe), "MZ legacy");
    EXPECT_TRUE(sys.fs.reboot_deletes().empty());
    EXPECT_FALSE(sys.fs.exists(P(kOther).join(u"vornak-plotmere.exe")));
    EXPECT_FALSE(sys.fs.exists(P(u"C:\\Users\\tester\\AppData\\Local\\Temp\\vornak_uninstalled_1700000000000.tmp")));
    expect_common_removals();
}

// With nothing found, the uninstall still asks, reports success and does the common removals.
TEST_F(WizardUninstall, InstallationNobodyNamesIsNotFound) {
    run_confirmed();  // the F: installation among the decoys is neither registered nor on D: nor default
    expect_common_removals();
}

// The folder is unregistered, and without LOCALAPPDATA its path cannot be derived, so its marker
// survives.
TEST_F(WizardUninstall, WithoutLocalAppDataTheThirdCandidateIsSkipped) {
    install_into(kLocal);
    sys.env.unset("LOCALAPPDATA");
    run_confirmed();
    EXPECT_TRUE(sys.fs.is_file(P(kLocal).join(install::kMarkerFileName)));
}

// Declining shows one box and changes no file or key. It makes no exit and no shell notification,
// and run_wizard_uninstall returns normally.
TEST_F(WizardUninstall, DeclinedRemovesNothingAndReturns) {
    install_into(kLocal);
    register_at(kLocal);
    const auto before = sys.fs.list_all();
    sys.dialogs.push_message_box_answer(win::IDNO_);
    run_wizard_uninstall();
    EXPECT_EQ(sys.dialogs.boxes().size(), 1u);
    EXPECT_EQ(sys.fs.list_all(), before);
    EXPECT_TRUE(sys.registry.key_exists(Hive::CurrentUser, install::kUninstallKey));
    EXPECT_TRUE(sys.process.exits().empty());
    EXPECT_EQ(sys.shell.notify_count(), 0);

    // The page's uninstall action runs the same; declined, its thread simply ends.
    sys.dialogs.push_message_box_answer(win::IDNO_);
    run_uninstall_worker();
    EXPECT_EQ(sys.dialogs.boxes().size(), 2u);
    EXPECT_EQ(sys.fs.list_all(), before);
}

// While the test holds the ActionLock, the worker shows no dialog and touches nothing. After the
// scope ends, a declined uninstall must release the lock it takes, or the final try_acquire would
// fail.
TEST_F(WizardUninstall, RefusedWhileAnInstallRuns) {
    install_into(kLocal);
    const auto before = sys.fs.list_all();
    {
        const ActionLock install_running = ActionLock::try_acquire();
        ASSERT_TRUE(install_running);
        run_uninstall_worker();
        EXPECT_TRUE(sys.dialogs.boxes().empty());
        EXPECT_EQ(sys.fs.list_all(), before);
    }
    // And the lock is free again after a declined uninstall.
    sys.dialogs.push_message_box_answer(win::IDNO_);
    run_wizard_uninstall();
    EXPECT_TRUE(ActionLock::try_acquire());
}

}  // namespace
}  // namespace vornak::wizard
