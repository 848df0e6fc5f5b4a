// Names looked up without regard to case in large folders, whose names are indexed: every change
// to such a folder, by this process through the drive map or directly, by a child, or by the
// folder being made anew, shows in the next lookup exactly as a fresh read of the folder would.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "linux_support.hpp"
#include "name_index.hpp"
#include "vornak/win/platform.hpp"

using namespace vornak;
using namespace vornak::win;
using vornak::win::testing::LinuxPlatformTest;
using vornak::win::testing::P;
using vornak::win::testing::put;
namespace stdfs = std::filesystem;

namespace {

void touch(const stdfs::path& p) { std::ofstream(p, std::ios::binary) << "x"; }

// A folder with more entries than the index threshold: Entry000.txt, Entry001.txt, ...
void fill(const stdfs::path& dir, size_t count = detail::kIndexedFolderEntries + 20) {
    stdfs::create_directories(dir);
    for (size_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Entry%03zu.txt", i);
        touch(dir / name);
    }
}

// Runs fn in a forked child; its exit code (0 when fn returned true).
int in_child(const std::function<bool()>& fn) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(fn() ? 0 : 1);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

using DriveMapLargeFolderTest = LinuxPlatformTest;

TEST_F(DriveMapLargeFolderTest, EveryChangeShowsInTheNextLookup) {
    const stdfs::path dir = drive('c') / "Big";
    fill(dir);
    ASSERT_TRUE(fs().is_file(P(u"C:\\BIG\\entry000.TXT")));
    ASSERT_FALSE(fs().exists(P(u"C:\\Big\\not there yet")));
    ASSERT_GE(detail::indexed_folder_count(), 1u) << "the folder is large enough to be indexed";

    // Each step changes the folder, then looks names up: a name found maps to that host name,
    // one not found is absent.
    struct Found {
        std::u16string name;
        std::string host;  // empty: absent (names of absent files are ASCII here)
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<Found> expect;
    };
    const std::string bad = std::string("bad\xFF") + "Name";
    const std::u16string bad_units = std::u16string(u"BAD") + char16_t(0xDCFF) + u"name";
    const Step steps[] = {
        {"created directly", [&] { touch(dir / "NewName.bin"); }, {{u"newname.BIN", "NewName.bin"}}},
        {"removed directly", [&] { stdfs::remove(dir / "Entry005.txt"); }, {{u"ENTRY005.txt", ""}}},
        {"renamed directly", [&] { stdfs::rename(dir / "Entry006.txt", dir / "Moved.txt"); },
         {{u"entry006.txt", ""}, {u"MOVED.TXT", "Moved.txt"}}},
        {"renamed over another", [&] { stdfs::rename(dir / "Entry008.txt", dir / "Entry009.txt"); },
         {{u"entry008.txt", ""}, {u"entry009.txt", "Entry009.txt"}}},
        {"a second spelling, first in byte order wins", [&] { touch(dir / "entry007.txt"); },
         {{u"ENTRY007.TXT", "Entry007.txt"}}},
        {"the first spelling goes", [&] { stdfs::remove(dir / "Entry007.txt"); }, {{u"ENTRY007.TXT", "entry007.txt"}}},
        {"a name that is not UTF-8", [&] { touch(dir / bad); }, {{bad_units, bad}}},
        {"created and renamed through the drive map",
         [&] {
             auto w = fs().create(P(u"C:\\BIG\\viaFs.tmp"));
             ASSERT_TRUE(w.ok());
             ASSERT_TRUE((*w)->close().ok());
             ASSERT_TRUE(fs().rename(P(u"C:\\big\\VIAFS.TMP"), P(u"C:\\Big\\ViaFs.dat")).ok());
         },
         {{u"viafs.tmp", ""}, {u"VIAFS.DAT", "ViaFs.dat"}}},
        {"removed through the drive map", [&] { ASSERT_TRUE(fs().remove_file(P(u"c:\\big\\ENTRY010.TXT")).ok()); },
         {{u"Entry010.txt", ""}}},
        {"changed by another process",
         [&] {
             ASSERT_EQ(in_child([&] {
                           touch(dir / "FromChild.txt");
                           return ::unlink((dir / "Entry012.txt").c_str()) == 0;
                       }),
                       0);
         },
         {{u"fromchild.TXT", "FromChild.txt"}, {u"entry012.txt", ""}}},
        {"a child that looks names up and changes the folder through the drive map",
         [&] {
             ASSERT_EQ(in_child([] {
                           return fs().exists(P(u"c:\\big\\ENTRY013.txt")) && !fs().exists(P(u"c:\\big\\entry012.txt")) &&
                                  fs().remove_file(P(u"C:\\BIG\\ENTRY013.TXT")).ok() &&
                                  !fs().exists(P(u"c:\\big\\entry013.txt"));
                       }),
                       0);
             touch(dir / "AfterChild.txt");
         },
         {{u"ENTRY013.TXT", ""}, {u"afterchild.txt", "AfterChild.txt"}, {u"entry014.txt", "Entry014.txt"}}},
        {"the folder made anew",
         [&] {
             stdfs::remove_all(dir);
             stdfs::create_directories(dir);
             touch(dir / "Other.txt");
         },
         {{u"entry000.txt", ""}, {u"OTHER.txt", "Other.txt"}, {u"newname.bin", ""}}},
        {"and filled again", [&] { fill(dir); }, {{u"ENTRY000.TXT", "Entry000.txt"}, {u"other.TXT", "Other.txt"}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        for (const auto& f : step.expect) {
            const WinPath path = P(u"C:\\bIG\\" + f.name);
            SCOPED_TRACE(path.to_utf8_lossy());
            EXPECT_EQ(fs().exists(path), !f.host.empty());
            // A name that is not there keeps its written spelling (a file made under it gets it).
            EXPECT_EQ(drives().to_host(path), dir / (f.host.empty() ? WinPath(f.name).to_utf8_lossy() : f.host));
        }
    }
}

TEST_F(DriveMapLargeFolderTest, ManyLargeFoldersStayRight) {
    // More large folders than are indexed at once: the least recently used are read again.
    constexpr int kFolders = 70;
    for (int i = 0; i < kFolders; ++i) fill(drive('c') / ("F" + std::to_string(i)), detail::kIndexedFolderEntries);
    // Round 0 finds Gone.txt absent and makes it, round 1 finds it and removes it, round 2 finds
    // it absent again; each change is made while the folder may have lost its index.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < kFolders; ++i) {
            const stdfs::path host = drive('c') / ("F" + std::to_string(i));
            const std::u16string folder = u"C:\\f" + WinPath::from_utf8(std::to_string(i)).units();
            SCOPED_TRACE(WinPath(folder).to_utf8_lossy());
            ASSERT_TRUE(fs().is_file(P(folder + u"\\ENTRY001.TXT")));
            ASSERT_EQ(fs().exists(P(folder + u"\\gone.TXT")), round == 1);
            if (round == 0) touch(host / "Gone.txt");
            if (round == 1) stdfs::remove(host / "Gone.txt");
        }
    }
    EXPECT_LE(detail::indexed_folder_count(), static_cast<size_t>(kFolders));
}

}  // namespace
