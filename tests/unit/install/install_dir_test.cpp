// The install folder's description: the product-folder test, the registration's values and
// how InstallLocation is read back, the shortcut places and the command-line switches.
#include <gtest/gtest.h>

#include "vornak/base/text.hpp"
#include "vornak/install/install_dir.hpp"
#include "vornak/install/terminal_uninstall.hpp"
#include "vornak/win/fake.hpp"

namespace vornak::install {
namespace {

using win::Hive;
using win::RegType;
using win::WinPath;

// Wraps a UTF-16 literal in a WinPath, so the cases can call join on a path and compare paths
// without repeating the conversion.
WinPath P(std::u16string_view s) { return WinPath(std::u16string(s)); }

// The marker is 25 bytes: 24 visible characters followed by a single newline.
TEST(InstallMarker, IsTwentyFiveBytes) {
    EXPECT_EQ(kMarkerContent.size(), 25u);
    EXPECT_EQ(kMarkerContent, std::string_view("VORNAK_INSTALL_MARKER_V1\n"));
}

// The table shows the rules for a product folder. Its last component, trimmed of white space at
// both ends, must pass the product-name test, and a trailing separator is ignored. It must also
// have a parent and hold a regular file named kMarkerFileName. A drive root, a bare name, a path
// ending in "..", and text that is not valid Unicode all fail, whatever files are present.
TEST(IsProductInstallDir, Table) {
    win::fake::FakePlatform sys;
    const char16_t* marked[] = {
        u"C:\\Apps\\Vornak Plotmere",   u"C:\\Apps\\Vornak Plotmere ", u"C:\\Apps\\VORNAKCHART",
        u"C:\\Apps\\vornak-plotmere",   u"C:\\Apps\\ Vornak Plotmere\u00A0", u"C:\\Apps\\Vornak Plotmere 2",
        u"C:\\Apps\\Plotmere",          u"C:\\Vornak Plotmere",        u"C:\\Apps\\VornakChartX",
    };
    // Every marked folder gets the real marker text. The setup after this loop adds the near
    // misses: an empty marker, a folder holding only the executable, a folder named like the
    // marker, and a marker at the drive root.
    for (const char16_t* dir : marked) sys.fs.put_file(P(dir).join(kMarkerFileName), "VORNAK_INSTALL_MARKER_V1\n");
    sys.fs.put_file(u"C:\\Empty\\vornakchart\\.vornak_install_marker", "");
    sys.fs.put_dir(u"C:\\NoMarker\\Vornak Plotmere");
    sys.fs.put_file(u"C:\\NoMarker\\Vornak Plotmere\\vornak-plotmere.exe", "MZ");
    sys.fs.put_dir(u"C:\\AsFolder\\Vornak Plotmere\\.vornak_install_marker");
    sys.fs.put_file(u"C:\\.vornak_install_marker", "");

    struct Case {
        std::u16string dir;
        bool expected;
    };
    const std::vector<Case> cases = {
        {u"C:\\Apps\\Vornak Plotmere", true},
        {u"C:\\Apps\\Vornak Plotmere ", true},          // a trailing blank is trimmed
        {u"C:\\Apps\\VORNAKCHART", true},               // capitals fold
        {u"C:\\Apps\\vornak-plotmere", true},
        {u"C:\\Apps\\ Vornak Plotmere\u00A0", true},    // Unicode white space at both ends
        {u"C:\\Apps\\Vornak Plotmere\\", true},         // a trailing separator changes nothing
        {u"C:\\Apps\\Vornak Plotmere 2", false},
        {u"C:\\Apps\\Plotmere", false},
        {u"C:\\Vornak Plotmere", true},               // directly below a drive root
        {u"C:\\Apps\\VornakChartX", false},
        {u"C:\\Empty\\vornakchart", true},              // the marker's content plays no part
        {u"C:\\NoMarker\\Vornak Plotmere", false},
        {u"C:\\AsFolder\\Vornak Plotmere", false},      // a folder of the marker's name
        {u"C:\\Missing\\Vornak Plotmere", false},
        {u"C:\\", false},                               // a drive root, even with a marker
        {u"C:", false},
        {u"Vornak Plotmere", false},                    // a bare name has no parent
        {u"", false},
        {u"C:\\Apps\\Vornak Plotmere\\..", false},
        {u"C:\\Apps\\Vornak\xD800", false},             // not valid Unicode
    };
    // The current folder is set to the drive root, so the relative entries "C:" and the bare name
    // resolve against a known folder.
    sys.drives.set_current_dir(P(u"C:\\"));
    for (const Case& c : cases) {
        // Traces use the lossy UTF-8 form so the case with an unpaired surrogate can still be
        // printed.
        SCOPED_TRACE(text::utf16_to_utf8_lossy(c.dir));
        EXPECT_EQ(is_product_install_dir(WinPath(c.dir)), c.expected);
    }
    // It only looks.
    EXPECT_TRUE(sys.fs.is_file(P(u"C:\\.vornak_install_marker")));
}

// Only ASCII letters fold, and white space is trimmed at both ends. The two words may be joined by
// a space or a hyphen, but not by an underscore or by nothing. A second spelling, VornakChart, is
// accepted as one word. An absent name is rejected.
TEST(IsProductFolderName, Names) {
    struct Case {
        std::optional<std::u16string> name;
        bool expected;
    };
    const std::vector<Case> cases = {
        {u"vornak plotmere", true}, {u"Vornak-Plotmere", true}, {u"\tVornakChart\n", true},
        {u"vornak_plotmere", false}, {u"vornakplotmere", false}, {u"", false}, {std::nullopt, false},
        {u"V\u00D3RNAKCHART", false},  // only ASCII letters fold
    };
    // The optional string is turned into an optional view of the case's own text, which outlives
    // the call.
    for (const Case& c : cases) {
        EXPECT_EQ(is_product_folder_name(c.name ? std::optional<std::u16string_view>(*c.name) : std::nullopt),
                  c.expected);
    }
}

// The desktop shortcut is built from USERPROFILE and the Start Menu places from APPDATA. The
// profile text is not ASCII, so this case checks that it survives unchanged.
TEST(ShortcutPlaces, FromUserProfileAndAppData) {
    win::fake::FakePlatform sys;
    sys.env.set("USERPROFILE", "E:\\Profiles\\Ngọc");
    sys.env.set("APPDATA", "E:\\Profiles\\Ngọc\\Roaming");
    EXPECT_EQ(desktop_shortcut_path()->to_utf8_lossy(), "E:\\Profiles\\Ngọc\\Desktop\\Vornak Plotmere.lnk");
    EXPECT_EQ(start_menu_folder()->to_utf8_lossy(),
              "E:\\Profiles\\Ngọc\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Vornak Plotmere");
    EXPECT_EQ(start_menu_shortcut_path()->to_utf8_lossy(),
              "E:\\Profiles\\Ngọc\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Vornak Plotmere\\Vornak "
              "Plotmere.lnk");
    // A variable that is missing, or whose value is not valid Unicode, turns the paths built from
    // it into nullopt.
    sys.env.unset("USERPROFILE");
    sys.env.set_not_unicode("APPDATA");
    EXPECT_FALSE(desktop_shortcut_path().has_value());
    EXPECT_FALSE(start_menu_folder().has_value());
    EXPECT_FALSE(start_menu_shortcut_path().has_value());
}

// Order is part of the contract. Later tests read InstallLocation as [3], DisplayIcon as [4] and
// UninstallString as [5] by position. DWORD entries leave their text empty and carry the number.
TEST(RegistrationValues, NineValuesInOrder) {
    win::fake::FakePlatform sys;
    // The path goes into every text as given. Only UninstallString wraps the executable in quotes,
    // which keeps a path with spaces as one command-line argument ahead of the switch.
    const auto values = uninstall_registration_values(P(u"C:\\Users\\O'Neil\\Vornak Plotmere"));
    struct Expected {
        const char16_t* name;
        RegType type;
        const char* text;
        uint32_t number;
    };
    const Expected expected[] = {
        {u"DisplayName", RegType::Sz, "Vornak Plotmere", 0},
        {u"DisplayVersion", RegType::Sz, "1.10.4.0", 0},
        {u"Publisher", RegType::Sz, "Vornak Team", 0},
        {u"InstallLocation", RegType::Sz, "C:\\Users\\O'Neil\\Vornak Plotmere", 0},
        {u"DisplayIcon", RegType::Sz, "C:\\Users\\O'Neil\\Vornak Plotmere\\icon.ico,0", 0},
        {u"UninstallString", RegType::Sz, "\"C:\\Users\\O'Neil\\Vornak Plotmere\\vornak-plotmere.exe\" --uninstall", 0},
        {u"NoModify", RegType::Dword, "", 1},
        {u"NoRepair", RegType::Dword, "", 1},
        {u"EstimatedSize", RegType::Dword, "", 216450},
    };
    ASSERT_EQ(values.size(), std::size(expected));
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(values[i].name, expected[i].name);
        EXPECT_EQ(values[i].type, expected[i].type);
        // Sz entries are compared by text and DWORD entries by number, since each holds only the
        // matching field.
        if (expected[i].type == RegType::Sz) { EXPECT_EQ(text::utf16_to_utf8_lossy(values[i].text), expected[i].text); }
        else EXPECT_EQ(values[i].number, expected[i].number);
    }
}

// A trailing backslash is dropped before the path is stored or joined, so no text gets a doubled
// separator. A lone surrogate becomes U+FFFD in the stored texts.
TEST(RegistrationValues, PathTextsWithoutTrailingBackslashAndWithReplacementCharacters) {
    win::fake::FakePlatform sys;
    const auto trailing = uninstall_registration_values(P(u"D:\\Apps\\Vornak Plotmere\\"));
    EXPECT_EQ(text::utf16_to_utf8_lossy(trailing[3].text), "D:\\Apps\\Vornak Plotmere");
    EXPECT_EQ(text::utf16_to_utf8_lossy(trailing[4].text), "D:\\Apps\\Vornak Plotmere\\icon.ico,0");

    const auto broken = uninstall_registration_values(P(u"D:\\Bad\xDC80Name\\VornakChart"));
    EXPECT_EQ(broken[3].text, u"D:\\Bad\uFFFDName\\VornakChart");
    EXPECT_EQ(broken[5].text, u"\"D:\\Bad\uFFFDName\\VornakChart\\vornak-plotmere.exe\" --uninstall");
}

// Builds raw registry data with each UTF-16 unit written low byte first, plus an optional two-byte
// NUL. For example, u"A" with nul gives {0x41, 0, 0, 0}.
std::vector<uint8_t> utf16le(std::u16string_view s, bool nul) {
    std::vector<uint8_t> out;
    for (char16_t c : s) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    if (nul) out.insert(out.end(), {0, 0});
    return out;
}

// The reader treats the data as UTF-16 units whatever the value's type, and stops at the first
// NUL. It allows 260 units including the terminator: 259 units plus a NUL fit, while 260 units
// fail with or without a NUL. Empty text, no data, no value and no key all give nullopt. Unpaired
// surrogates come back unchanged, unlike in the registration values.
TEST(ReadRegisteredInstallLocation, BufferRules) {
    // These two lengths sit on either side of the buffer limit.
    const std::u16string u259(259, u'a');
    const std::u16string u260(260, u'a');
    struct Case {
        const char* what;
        std::optional<std::pair<RegType, std::vector<uint8_t>>> value;  // none: key without the value
        bool key = true;
        std::optional<std::u16string> expected;
    };
    const std::vector<Case> cases = {
        {"no key", std::nullopt, false, std::nullopt},
        {"no value", std::nullopt, true, std::nullopt},
        {"a folder", {{RegType::Sz, utf16le(u"D:\\Apps\\Vornak Plotmere", true)}}, true, u"D:\\Apps\\Vornak Plotmere"},
        {"empty text", {{RegType::Sz, utf16le(u"", true)}}, true, std::nullopt},
        {"no data at all", {{RegType::Sz, {}}}, true, std::nullopt},
        {"259 units and a NUL fill the buffer", {{RegType::Sz, utf16le(u259, true)}}, true, u259},
        {"260 units and a NUL are too large", {{RegType::Sz, utf16le(u260, true)}}, true, std::nullopt},
        {"260 units without a NUL", {{RegType::Binary, utf16le(u260, false)}}, true, std::nullopt},
        {"stored without a NUL", {{RegType::Sz, utf16le(u"E:\\X", false)}}, true, u"E:\\X"},
        {"text ends at the first NUL", {{RegType::Sz, utf16le(std::u16string(u"E:\\A\0B", 6), true)}}, true, u"E:\\A"},
        {"any type is read", {{RegType::ExpandSz, utf16le(u"F:\\Y", true)}}, true, u"F:\\Y"},
        {"a DWORD read as units", {{RegType::Dword, {0x41, 0, 0, 0}}}, true, u"A"},
        {"unpaired surrogate kept", {{RegType::Sz, utf16le(u"G:\\\xD800", true)}}, true, u"G:\\\xD800"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh fake platform, so no key, value or handle count carries over
        // between cases.
        win::fake::FakePlatform sys;
        if (c.key) sys.registry.put_key(Hive::CurrentUser, kUninstallKey);
        if (c.value) sys.registry.put_value(Hive::CurrentUser, kUninstallKey, u"InstallLocation", c.value->first, c.value->second);
        EXPECT_EQ(read_registered_install_location(), c.expected);
        // Every path through the reader, including each failure, must close the registry handles
        // it opened.
        EXPECT_EQ(sys.registry.open_handles(), 0u);
    }
}

// A switch must match a whole argument, letters in any case, and the first argument is checked as
// well. Uninstall accepts only the "--" or "/" prefix; a single dash, no prefix, an appended value
// or a trailing blank fail. The silent spellings are /S, /quiet and --silent, each tied to its own
// prefix: -s, /silent, --quiet and /ss are not silent.
TEST(Switches, UninstallAndSilent) {
    struct Case {
        std::vector<std::string> args;
        bool uninstall;
        bool silent;
    };
    const std::vector<Case> cases = {
        {{"C:\\x\\vornak-plotmere.exe"}, false, false},
        {{"vp.exe", "--uninstall"}, true, false},
        {{"vp.exe", "--UNINSTALL"}, true, false},
        {{"vp.exe", "--Uninstall", "/S"}, true, true},
        {{"vp.exe", "/quiet", "/UNINSTALL"}, true, true},
        {{"vp.exe", "/uninstall", "--SILENT"}, true, true},
        {{"vp.exe", "/Quiet"}, false, true},
        {{"/uninstall"}, true, false},
        {{"vp.exe", "-uninstall"}, false, false},
        {{"vp.exe", "uninstall"}, false, false},
        {{"vp.exe", "--uninstall=1"}, false, false},
        {{"vp.exe", "/uninstall "}, false, false},
        {{"vp.exe", "--uninstall", "-s", "/silent", "--quiet", "/ss"}, true, false},
    };
    for (const Case& c : cases) {
        // Each case is traced by its last argument.
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(has_uninstall_switch(c.args), c.uninstall);
        EXPECT_EQ(has_silent_switch(c.args), c.silent);
    }
}

}  // namespace
}  // namespace vornak::install
