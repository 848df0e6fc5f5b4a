// The drive map and the environment of the Linux stand-in.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "linux_support.hpp"
#include "vornak/base/text.hpp"
#include "vornak/win/platform.hpp"

using namespace vornak;
using namespace vornak::win;
using vornak::win::testing::LinuxPlatformTest;
using vornak::win::testing::P;
using vornak::win::testing::put;
namespace stdfs = std::filesystem;

namespace {

using DriveMapTest = LinuxPlatformTest;

// Each row maps a Windows path to where it lives under a drive folder. ".." never climbs out of a
// drive: "C:\..\..\etc\passwd" stays inside drive C's folder. The "\\?\" prefix is dropped, and Z:
// maps onto the host root "/" itself.
TEST_F(DriveMapTest, DrivesLiveUnderTheRootAndZIsTheWholeFileSystem) {
    struct Row {
        std::u16string path;
        stdfs::path host;
    };
    const Row rows[] = {
        {u"C:\\Users\\x", drive('c') / "Users" / "x"},
        {u"c:/Users/x/", drive('c') / "Users" / "x"},
        {u"C:\\", drive('c')},
        {u"D:\\Apps\\..\\Vornak Plotmere", drive('d') / "Vornak Plotmere"},
        {u"C:\\..\\..\\etc\\passwd", drive('c') / "etc" / "passwd"},
        {u"\\\\?\\C:\\x", drive('c') / "x"},
        {u"Z:\\usr\\bin", stdfs::path("/usr/bin")},
        {u"Z:\\", stdfs::path("/")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(P(r.path).to_utf8_lossy());
        auto host = drives().to_host(P(r.path));
        ASSERT_TRUE(host.has_value());
        // Both sides go through lexically_normal, so only a difference in the actual path can fail
        // the check, not one in how its parts were joined.
        EXPECT_EQ(host->lexically_normal(), r.host.lexically_normal());
    }
    // A server share has no drive letter, so it has no host path at all, rather than falling back
    // to Z:.
    EXPECT_EQ(drives().to_host(P(u"\\\\server\\share\\x")), std::nullopt);
    EXPECT_TRUE(stdfs::is_directory(drive('c'))) << "drive C: is made on first use";
}

// from_host undoes to_host. A path under a drive folder gets back its letter, and a trailing empty
// part adds no backslash: drive e / "a" / "" gives "E:\a". Any other host path becomes Z: followed
// by the full host path with "/" turned into "\".
TEST_F(DriveMapTest, FromHostIsTheInverse) {
    EXPECT_EQ(drives().from_host(drive('c') / "Users" / "x").units(), u"C:\\Users\\x");
    EXPECT_EQ(drives().from_host(drive('c')).units(), u"C:\\");
    EXPECT_EQ(drives().from_host(drive('e') / "a" / "").units(), u"E:\\a");
    EXPECT_EQ(drives().from_host("/usr/bin").units(), u"Z:\\usr\\bin");
    EXPECT_EQ(drives().from_host("/").units(), u"Z:\\");
    // root_/"registry" is inside the root but is not a drive folder, so it takes the Z: form and
    // not a drive letter.
    std::u16string outside = u"Z:" + text::utf8_to_utf16((root_ / "registry").string());
    std::replace(outside.begin(), outside.end(), u'/', u'\\');
    EXPECT_EQ(drives().from_host(root_ / "registry").units(), outside)
        << "only drive folders are drives";
}

// C: exists because its folder is made on first use. D: has no folder, so the write fails with
// ERROR_PATH_NOT_FOUND_ instead of making the drive. Once the host folder is made by hand, the
// same call succeeds.
TEST_F(DriveMapTest, OnlyDrivesWithAFolderExist) {
    EXPECT_TRUE(fs().is_dir(P(u"C:\\")));
    EXPECT_FALSE(fs().exists(P(u"D:\\")));
    EXPECT_EQ(fs().create_dir_all(P(u"D:\\Vornak Plotmere")).os_code(), ERROR_PATH_NOT_FOUND_);
    EXPECT_FALSE(stdfs::exists(drive('d'))) << "a missing drive must not be created by a write";
    stdfs::create_directories(drive('d'));
    EXPECT_TRUE(fs().is_dir(P(u"d:\\")));
    EXPECT_TRUE(fs().create_dir_all(P(u"D:\\Vornak Plotmere")).ok());
    EXPECT_TRUE(stdfs::is_directory(drive('d') / "Vornak Plotmere"));
}

// Lookups ignore case, and to_host returns the spelling found on disk, not the one written.
TEST_F(DriveMapTest, NamesAreFoundWithoutRegardToCase) {
    stdfs::create_directories(drive('c') / "Users" / "Tester" / "Desktop");
    std::ofstream(drive('c') / "Users" / "Tester" / "Desktop" / "Vornak Plotmere.lnk") << "x";
    EXPECT_TRUE(fs().is_file(P(u"C:\\USERS\\tester\\desktop\\VORNAK PLOTMERE.LNK")));
    EXPECT_EQ(*drives().to_host(P(u"c:\\users\\TESTER\\Desktop")), drive('c') / "Users" / "Tester" / "Desktop");
    // Vietnamese letters fold too.
    stdfs::create_directories(drive('c') / "Tiếng Việt");
    // Folding covers letters beyond ASCII: "TIẾNG VIỆT" finds the folder made as "Tiếng Việt".
    EXPECT_TRUE(fs().is_dir(P(u"C:\\TIẾNG VIỆT")));
    // A new name below an existing folder keeps the folder's spelling and its own.
    ASSERT_TRUE(fs().create_dir_all(P(u"C:\\USERS\\TESTER\\New Folder")).ok());
    // The existing parts take their disk spelling ("Users", "Tester"), while the new part keeps
    // "New Folder" as written.
    EXPECT_TRUE(stdfs::is_directory(drive('c') / "Users" / "Tester" / "New Folder"));
}

TEST_F(DriveMapTest, EachSpellingLeadsToTheNameOnDisk) {
    // Data holds two names that differ only in case (twin and TWIN) and one non-ASCII name, so the
    // rows below can probe ties and folding past ASCII.
    for (const char* file : {"Data/Report.txt", "Data/CAF\xc3\x89.txt", "Data/twin.txt", "Data/TWIN.txt", "ROOT.TXT"}) {
        stdfs::create_directories((drive('c') / file).parent_path());
        std::ofstream(drive('c') / file) << "x";
    }
    struct Row {
        const char16_t* path;
        const char* host;  // below drive C
    };
    // For "Twin.TXT" both twin.txt and TWIN.txt fit. TWIN.txt wins because 'T' (0x54) sorts before
    // 't' (0x74) by byte. A path whose folder is missing keeps that part as written after the
    // known parts are matched: "DATA\Missing" becomes "Data/Missing".
    for (const Row& r : {
             Row{u"C:\\Data\\Report.txt", "Data/Report.txt"},      // spelt as on disk
             Row{u"C:\\Data", "Data"},
             Row{u"C:\\DATA\\report.TXT", "Data/Report.txt"},      // every name in another case
             Row{u"C:\\Data\\REPORT.txt", "Data/Report.txt"},      // the folder spelt right
             Row{u"C:\\Data\\new.txt", "Data/new.txt"},            // a new name keeps its spelling
             Row{u"C:\\data\\NEW.txt", "Data/NEW.txt"},
             Row{u"C:\\Data\\caf\u00e9.TXT", "Data/CAF\xc3\x89.txt"},  // beyond ASCII
             Row{u"C:\\Data\\cafe.txt", "Data/cafe.txt"},          // an accent is not a case
             Row{u"C:\\Data\\Twin.TXT", "Data/TWIN.txt"},          // two fit: the first in byte order
             Row{u"C:\\Data\\Missing\\x.txt", "Data/Missing/x.txt"},
             Row{u"C:\\DATA\\Missing\\x.txt", "Data/Missing/x.txt"},
             Row{u"C:\\root.txt", "ROOT.TXT"},                       // right below the drive
         }) {
        const auto host = drives().to_host(P(r.path));
        ASSERT_TRUE(host) << text::utf16_to_utf8_lossy(r.path);
        EXPECT_EQ(*host, drive('c') / r.host) << text::utf16_to_utf8_lossy(r.path);
    }
}

// A byte that is not valid UTF-8 becomes the unit 0xDC00 plus the byte: 0xFF gives 0xDCFF, 0xFE
// gives 0xDCFE. Such a path has no UTF-8 form, yet to_host restores the raw bytes, and the file is
// still found.
TEST_F(DriveMapTest, NamesThatAreNotUnicodeRoundTrip) {
    stdfs::create_directories(drive('c'));
    const std::string raw = std::string("bad\xFF\xFE") + "name";
    std::ofstream(drive('c') / raw) << "x";
    const WinPath back = drives().from_host(drive('c') / raw);
    EXPECT_EQ(back.units(), std::u16string(u"C:\\bad") + char16_t(0xDCFF) + char16_t(0xDCFE) + u"name");
    EXPECT_EQ(back.to_utf8(), std::nullopt);
    EXPECT_EQ(*drives().to_host(back), drive('c') / raw);
    EXPECT_TRUE(fs().is_file(back));

    // Any lone surrogate can name a file, and reads back as the same units.
    const std::u16string lone = std::u16string(u"C:\\x") + char16_t(0xD800) + u"y" + char16_t(0xDC10);
    // A lone surrogate is written to disk as its own three-byte form: 0xD800 as ED A0 80 and
    // 0xDC10 as ED B0 90. Reading the name back gives the same units.
    auto w = fs().create(P(lone));
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE((*w)->close().ok());
    EXPECT_TRUE(stdfs::exists(drive('c') / "x\xED\xA0\x80y\xED\xB0\x90"));
    EXPECT_EQ(drives().from_host(drive('c') / "x\xED\xA0\x80y\xED\xB0\x90").units(), lone);
}

TEST_F(DriveMapTest, HostBytesRoundTripThroughUnits) {
    // Every byte string maps to units that map back to it.
    const std::string cases[] = {
        "plain", "\xC3\xA9", "\xFF", "\xED\xA0\x80", "\xED\xA0\x80\xED\xB0\x80", "\xED\xA0\x80\xFF",
        "\xED\xB2\x80", "\xF0\x9F\x98\x80", "\xF0\x9F", "a\x80" "b", "\xED\xA0\x80\xED\xA0\x80\x80",
    };
    // The cases include valid sequences, stray bytes, surrogates encoded alone or in pairs, and
    // cut-short sequences. Each must survive the trip from bytes to units and back unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c);
        const WinPath w = drives().from_host(drive('c') / c);
        EXPECT_EQ(drives().to_host(w)->filename().string(), c);
    }
}

// A relative path resolves against the process's current folder, mapped back to C:\Work. A
// drive-relative path ("C:name") and a root-relative path ("\Work\...") reach the same folder.
TEST_F(DriveMapTest, RelativePathsUseTheCurrentFolder) {
    stdfs::create_directories(drive('c') / "Work");
    const stdfs::path before = stdfs::current_path();
    stdfs::current_path(drive('c') / "Work");
    EXPECT_EQ(drives().current_dir().units(), u"C:\\Work");
    EXPECT_TRUE(fs().create_dir_all(P(u"Vornak Plotmere")).ok());
    EXPECT_TRUE(fs().is_dir(P(u"C:Vornak Plotmere")));
    EXPECT_TRUE(fs().is_dir(P(u"\\Work\\Vornak Plotmere")));
    // Restores the current folder so that later tests do not resolve paths from inside this test's
    // drive.
    stdfs::current_path(before);
    EXPECT_TRUE(stdfs::is_directory(drive('c') / "Work" / "Vornak Plotmere"));
}

// With VORNAK_WINDOWS_ROOT unset, the root is XDG_DATA_HOME/vornak-windows. Without that too, it
// is HOME/.local/share/vornak-windows. Drive E lives in that root's drive_e folder.
TEST_F(DriveMapTest, RootComesFromTheEnvironment) {
    env_.unset("VORNAK_WINDOWS_ROOT");
    env_.set("XDG_DATA_HOME", (root_ / "xdg").string());
    EXPECT_EQ(*drives().to_host(P(u"E:\\a")), root_ / "xdg" / "vornak-windows" / "drive_e" / "a");
    env_.unset("XDG_DATA_HOME");
    env_.set("HOME", (root_ / "home").string());
    EXPECT_EQ(*drives().to_host(P(u"E:\\a")), root_ / "home" / ".local" / "share" / "vornak-windows" / "drive_e" / "a");
}

using EnvironmentTest = LinuxPlatformTest;

// By default every profile folder lies inside drive C. temp_dir ends in a backslash, and the Temp
// and Desktop folders exist on the host.
TEST_F(EnvironmentTest, DefaultsInsideTheDriveMap) {
    EXPECT_EQ(env().var("USERPROFILE"), std::optional<std::string>("C:\\Users\\tester"));
    EXPECT_EQ(env().var("APPDATA"), std::optional<std::string>("C:\\Users\\tester\\AppData\\Roaming"));
    EXPECT_EQ(env().var("LOCALAPPDATA"), std::optional<std::string>("C:\\Users\\tester\\AppData\\Local"));
    EXPECT_EQ(env().var("TEMP"), std::optional<std::string>("C:\\Users\\tester\\AppData\\Local\\Temp"));
    EXPECT_EQ(env().temp_dir().units(), u"C:\\Users\\tester\\AppData\\Local\\Temp\\");
    EXPECT_TRUE(stdfs::is_directory(drive('c') / "Users" / "tester" / "AppData" / "Local" / "Temp"));
    EXPECT_TRUE(stdfs::is_directory(drive('c') / "Users" / "tester" / "Desktop"));
    EXPECT_EQ(env().var("VORNAK_NO_SUCH_VARIABLE"), std::nullopt);
}

TEST_F(EnvironmentTest, SetValuesWinAndInvalidOnesAreMissing) {
    // Drive E's folder is made first, because a drive without a folder does not exist for the map.
    stdfs::create_directories(drive('e'));
    env_.set("USERPROFILE", "E:\\Profile");
    // Setting USERPROFILE alone moves APPDATA, which is derived from it.
    EXPECT_EQ(env().var("APPDATA"), std::optional<std::string>("E:\\Profile\\AppData\\Roaming"));
    env_.set("LOCALAPPDATA", "E:\\L\xE1\xBB\x87");
    EXPECT_EQ(env().var("LOCALAPPDATA"), std::optional<std::string>("E:\\L\xE1\xBB\x87"));
    env_.set("APPDATA", "E:\\bad\xFF");
    // A value that is not valid UTF-8 reads as missing rather than falling back to its default.
    EXPECT_EQ(env().var("APPDATA"), std::nullopt);
    env_.set("TEMP", "E:\\T");
    EXPECT_EQ(env().temp_dir().units(), u"E:\\T\\");
    EXPECT_TRUE(stdfs::is_directory(drive('e') / "T")) << "the temporary folder is made on first use";
}

}  // namespace
