// Install location and free space on the fake platform.
#include <gtest/gtest.h>

#include "vornak/base/text.hpp"
#include "vornak/install/install_dir.hpp"
#include "vornak/win/fake.hpp"
#include "vornak/wizard/install_location.hpp"

namespace vornak::wizard {
namespace {

using win::Hive;
using win::WinPath;

WinPath P(std::u16string_view s) { return WinPath(std::u16string(s)); }

// Expected rule: text must be non-empty, at most 240 bytes of UTF-8, free of "..", NUL and the
// shell-meaningful characters added below; single dots are fine.
TEST(IsSafePathText, Table) {
    struct Case {
        std::string text;
        bool safe;
    };
    // The limit counts UTF-8 bytes, not characters: 238 'a' plus the two-byte "ư" is 240 and
    // passes, 239 plus it is 241 and fails.
    std::vector<Case> cases = {
        {"C:\\Users\\tester\\AppData\\Local\\Programs\\Vornak Plotmere", true},
        {"D:/Apps/file.name", true},
        {"C:\\Người dùng\\Vornak", true},
        {"a", true},
        {"", false},
        {std::string(240, 'a'), true},
        {std::string(241, 'a'), false},
        {std::string(238, 'a') + "ư", true},   // 240 bytes of UTF-8
        {std::string(239, 'a') + "ư", false},  // 241 bytes
        {"C:\\a..b", false},
        {"C:\\..\\x", false},
        {"..", false},
        {"C:\\a.b.c", true},
        {std::string("C:\\a\0b", 5), false},
    };
    // Each of newline, carriage return, double quote, dollar, ampersand, single quote, semicolon,
    // pipe and backtick, inside an otherwise safe path, must make it unsafe.
    for (char c : std::string("\n\r\"$&';|`")) cases.push_back({std::string("C:\\a") + c + "b", false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_safe_path_text(c.text), c.safe);
    }
}

TEST(NormalizeInstallDir, Examples) {
    win::fake::FakePlatform sys;
    struct Case {
        std::u16string in, out;
    };
    // Paths already ending in the product folder name (any letter case, hyphen or space, even with
    // a trailing space) stay as given; a drive root, a bare relative name, "..", a suffixed name
    // such as "Vornak Plotmere 2" and an unpaired surrogate all gain \VornakChart.
    const std::vector<Case> cases = {
        {u"D:\\Apps\\vornak-plotmere", u"D:\\Apps\\vornak-plotmere"},
        {u"D:\\Apps\\VORNAKCHART", u"D:\\Apps\\VORNAKCHART"},
        {u"D:\\Apps\\Vornak Plotmere", u"D:\\Apps\\Vornak Plotmere"},
        {u"D:\\Apps\\Vornak Plotmere ", u"D:\\Apps\\Vornak Plotmere "},
        {u"D:\\Apps", u"D:\\Apps\\VornakChart"},
        {u"D:\\", u"D:\\VornakChart"},
        {u"Vornak Plotmere", u"Vornak Plotmere\\VornakChart"},
        {u"foo", u"foo\\VornakChart"},
        {u"D:\\Apps\\Vornak Plotmere 2", u"D:\\Apps\\Vornak Plotmere 2\\VornakChart"},
        {u"D:\\Apps\\..", u"D:\\Apps\\..\\VornakChart"},
        {u"D:\\Apps\\Vornak\xD800", u"D:\\Apps\\Vornak\xD800\\VornakChart"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text::utf16_to_utf8_lossy(c.in));
        const WinPath once = normalize_install_dir(WinPath(c.in));
        EXPECT_EQ(once.units(), c.out);
        // Normalizing must be idempotent, so the appended \VornakChart must itself be recognized
        // as a finished folder name.
        EXPECT_EQ(normalize_install_dir(once).units(), c.out);  // a second application changes nothing
    }
}

// Free bytes are shown in GiB (2^30) with one decimal, and an exact half rounds to the even digit.
TEST(FormatFreeSpace, OneDecimalTiesToEven) {
    const uint64_t gib = 1ull << 30;
    struct Case {
        uint64_t bytes;
        const char* text;
    };
    // The last case is 2^64-1 bytes, just under 2^34 GiB; it must round to 17179869184.0 without
    // overflowing.
    const std::vector<Case> cases = {
        {0, "0.0"},
        {gib / 4, "0.2"},          // 0.25 exactly: the tie goes to the even digit
        {gib / 4 * 3, "0.8"},      // 0.75 exactly
        {gib + gib / 2, "1.5"},
        {gib * 2000, "2000.0"},
        {gib / 20, "0.0"},          // 0.04999... (1/20 GiB is not a whole number of bytes)
        {gib / 20 + 1, "0.1"},      // just over 0.05
        {gib * 5 / 4 + gib * 1, "2.2"},  // 2.25 exactly
        {gib * 11 / 4, "2.8"},       // 2.75 exactly
        {~uint64_t{0}, "17179869184.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(format_gib_one_decimal(c.bytes), c.text);
    }
}

TEST(FormatFreeSpace, DriveAsWrittenAndFailureText) {
    win::fake::FakePlatform sys;
    sys.fs.add_drive(u'E');
    // 3 << 29 is 1.5 * 2^30 bytes; 1 << 28 is a quarter GiB, which ties to "0.2".
    sys.fs.set_free_bytes(u'C', 3ull << 29);   // 1.5 GiB
    sys.fs.set_free_bytes(u'E', 1ull << 28);   // 0.25 GiB
    struct Case {
        std::u16string folder;
        std::string text;
    };
    // The drive letter is echoed as typed ("e:"); UNC, relative and bare "E:" paths fall back to
    // C:, and a drive with no record gives the text without a figure.
    const std::vector<Case> cases = {
        {u"C:\\Users\\tester\\Vornak Plotmere", "1.5 GB khả dụng trên C: (Đủ điều kiện cài đặt)"},
        {u"e:\\Apps\\VornakChart", "0.2 GB khả dụng trên e: (Đủ điều kiện cài đặt)"},
        {u"\\\\server\\share\\Vornak", "1.5 GB khả dụng trên C: (Đủ điều kiện cài đặt)"},
        {u"relative\\folder", "1.5 GB khả dụng trên C: (Đủ điều kiện cài đặt)"},
        {u"E:", "1.5 GB khả dụng trên C: (Đủ điều kiện cài đặt)"},  // two bytes only: C:
        {u"Q:\\Missing drive", "Đủ dung lượng trống (Đủ điều kiện cài đặt)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text::utf16_to_utf8_lossy(c.folder));
        EXPECT_EQ(format_free_space_text(WinPath(c.folder)), c.text);
    }
    // A failed free-space query also yields the figure-free text instead of an error.
    sys.fs.set_free_bytes_error(u'C', win::ERROR_NOT_READY_);
    EXPECT_EQ(format_free_space_text(P(u"C:\\x")), "Đủ dung lượng trống (Đủ điều kiện cài đặt)");
}

// Expected order: the registered InstallLocation if that folder exists, otherwise D:\Vornak
// Plotmere if anything, file or folder, exists there, otherwise nothing.
TEST(FindExistingInstallDir, RegistrationThenDriveD) {
    struct Case {
        const char* what;
        std::optional<std::u16string> registered;
        bool registered_exists;
        bool d_exists_as_file;
        bool d_exists_as_folder;
        std::optional<std::u16string> expected;
    };
    const std::vector<Case> cases = {
        {"nothing", std::nullopt, false, false, false, std::nullopt},
        {"registered and there", u"E:\\Apps\\Vornak Plotmere", true, false, true, u"E:\\Apps\\Vornak Plotmere"},
        {"registered but gone, D: there", u"E:\\Gone", false, false, true, u"D:\\Vornak Plotmere"},
        {"registered but gone", u"E:\\Gone", false, false, false, std::nullopt},
        {"D: folder even empty", std::nullopt, false, false, true, u"D:\\Vornak Plotmere"},
        {"D: as a file", std::nullopt, false, true, false, u"D:\\Vornak Plotmere"},
        {"260 units registered", std::u16string(260, u'x'), false, false, false, std::nullopt},
        {"empty registration", u"", false, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fake platform per case, so registry values and files do not carry over between
        // cases.
        win::fake::FakePlatform sys;
        sys.fs.add_drive(u'D');
        sys.fs.add_drive(u'E');
        // The registration lives under the current user's uninstall key as the InstallLocation
        // string.
        if (c.registered) sys.registry.put_string(Hive::CurrentUser, install::kUninstallKey, u"InstallLocation", *c.registered);
        if (c.registered_exists) sys.fs.put_dir(WinPath(*c.registered));
        if (c.d_exists_as_folder) sys.fs.put_dir(u"D:\\Vornak Plotmere");
        if (c.d_exists_as_file) sys.fs.put_file(u"D:\\Vornak Plotmere", "x");
        const std::optional<WinPath> found = find_existing_install_dir();
        EXPECT_EQ(found ? std::optional<std::u16string>(found->units()) : std::nullopt, c.expected);
    }
}

// The default comes from LOCALAPPDATA\Programs, falls back to C:\Vornak Plotmere when LOCALAPPDATA
// is unset or not valid Unicode, and yields to an existing install.
TEST(ResolveDefaultInstallDir, Sources) {
    {
        win::fake::FakePlatform sys;
        EXPECT_EQ(resolve_default_install_dir().units(), u"C:\\Users\\tester\\AppData\\Local\\Programs\\Vornak Plotmere");
        sys.env.unset("LOCALAPPDATA");
        EXPECT_EQ(resolve_default_install_dir().units(), u"C:\\Vornak Plotmere");
        sys.env.set_not_unicode("LOCALAPPDATA");
        EXPECT_EQ(resolve_default_install_dir().units(), u"C:\\Vornak Plotmere");
        // Once D:\Vornak Plotmere exists it is chosen, even though LOCALAPPDATA is still unusable.
        sys.fs.add_drive(u'D');
        sys.fs.put_dir(u"D:\\Vornak Plotmere");
        EXPECT_EQ(resolve_default_install_dir().units(), u"D:\\Vornak Plotmere");
    }
    {
        win::fake::FakePlatform sys;
        sys.fs.put_dir(u"C:\\Tools\\VornakChart");
        sys.registry.put_string(Hive::CurrentUser, install::kUninstallKey, u"InstallLocation", u"C:\\Tools\\VornakChart");
        // A registered folder that exists is returned exactly as stored, with no product name
        // appended.
        EXPECT_EQ(resolve_default_install_dir().units(), u"C:\\Tools\\VornakChart");
    }
}

}  // namespace
}  // namespace vornak::wizard
