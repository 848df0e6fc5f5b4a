// Read-only file mappings and folder listings, on the Linux stand-in and on the fake.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "linux_support.hpp"
#include "vornak/base/text.hpp"
#include "vornak/win/fake.hpp"
#include "vornak/win/platform.hpp"

using namespace vornak;
using namespace vornak::win;
using vornak::win::testing::LinuxPlatformTest;
using vornak::win::testing::P;
using vornak::win::testing::put;
namespace stdfs = std::filesystem;

namespace {

// Copies the bytes into a std::string so that EXPECT_EQ can compare them with the file's text and
// print both sides readably when they differ.
std::string text_of(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// Takes its argument by value and sorts that copy. list_dir promises no order, so both the listing
// and the expected names are sorted before they are compared.
std::vector<std::u16string> sorted(std::vector<std::u16string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

using MappingTest = LinuxPlatformTest;

// The mapping must hold every byte of the file. release() on any range, whether aligned,
// unaligned, far too long, empty at the end or wholly past it, must leave bytes() unchanged.
TEST_F(MappingTest, MapsTheWholeFileAndReleasedRangesStayReadable) {
    // More than a few pages, with a tail that does not fill its page.
    std::string content;
    // Appends numbered lines until the text first reaches 5 * 4096 + 123 bytes. The file therefore
    // spans six 4096-byte units, and the last one is only partly filled.
    for (int i = 0; content.size() < 5 * 4096 + 123; ++i) content += "line " + std::to_string(i) + "\n";
    put(drive('c') / "Apps" / "Setup.exe", content);
    // On the host the file is stored as "Apps/Setup.exe" under drive_c, but it is asked for as
    // "apps\\setup.EXE". The lookup must match each name without regard to letter case.
    auto mapped = fs().map_read_only(P(u"C:\\apps\\setup.EXE"));  // found whatever the letter case
    ASSERT_TRUE(mapped.ok()) << mapped.error();
    EXPECT_EQ(text_of((*mapped)->bytes()), content);
    // The ranges, in order: the first unit exactly; a range starting mid-unit and crossing several
    // units; a length of 2^30 from 8192, far past the end; the whole file; an empty-ended range
    // starting exactly at the end; a range starting 5000 bytes past the end.
    for (auto [offset, length] : {std::pair<size_t, size_t>{0, 4096}, {100, 9000}, {8192, 1u << 30}, {0, content.size()},
                                  {content.size(), 10}, {content.size() + 5000, 10}}) {
        (*mapped)->release(offset, length);
        // Names the offset and length of the release that spoiled the bytes.
        EXPECT_EQ(text_of((*mapped)->bytes()), content) << offset << "+" << length;
    }
}

// read_at fills the whole span or fails. It never returns a short read.
TEST_F(MappingTest, ReadsAtAnOffsetUpToTheEnd) {
    put(drive('c') / "Setup.exe", "0123456789");
    auto mapped = fs().map_read_only(P(u"C:\\Setup.exe"));
    ASSERT_TRUE(mapped.ok());
    std::vector<uint8_t> out(4);
    // Offset 6 plus 4 bytes ends exactly at the tenth byte, so the read succeeds.
    ASSERT_TRUE((*mapped)->read_at(6, out).ok());
    EXPECT_EQ(text_of(out), "6789");
    ASSERT_TRUE((*mapped)->read_at(0, std::span<uint8_t>(out.data(), 0)).ok());
    // 7 + 4 = 11 runs one byte past the end. The read fails with an end-of-file error instead of
    // returning the three bytes that exist.
    EXPECT_EQ((*mapped)->read_at(7, out).os_code(), ERROR_HANDLE_EOF_);
    // An empty span still fails when its offset, 11, lies past the end of the file.
    EXPECT_EQ((*mapped)->read_at(11, std::span<uint8_t>(out.data(), 0)).os_code(), ERROR_HANDLE_EOF_);
}

// An empty file maps to an empty span, and releasing a range from it is harmless. Each failure
// reports a distinct Windows error code.
TEST_F(MappingTest, EmptyFilesAndFailures) {
    put(drive('c') / "empty.bin", "");
    stdfs::create_directories(drive('c') / "folder");
    auto empty = fs().map_read_only(P(u"C:\\empty.bin"));
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_TRUE((*empty)->bytes().empty());
    (*empty)->release(0, 100);
    struct Row {
        const char16_t* path;
        uint32_t code;
    };
    // The rows test, in turn: a missing file in an existing folder; a missing parent folder; a
    // folder opened as a file; and a drive letter with no drive_q folder under the root.
    for (const Row& r : {Row{u"C:\\none.bin", ERROR_FILE_NOT_FOUND_}, Row{u"C:\\none\\x.bin", ERROR_PATH_NOT_FOUND_},
                         Row{u"C:\\folder", ERROR_ACCESS_DENIED_}, Row{u"Q:\\x.bin", ERROR_PATH_NOT_FOUND_}}) {
        auto m = fs().map_read_only(P(r.path));
        ASSERT_FALSE(m.ok());
        // The path is converted lossily only to label the failing row.
        EXPECT_EQ(m.os_code(), r.code) << text::utf16_to_utf8_lossy(r.path);
    }
}

// Lists direct children only. "sub" appears but its "deeper.txt" does not, and each name can be
// joined back onto the folder to reach an existing entry.
TEST_F(MappingTest, ListsTheNamesOfAFolder) {
    put(drive('c') / "Dir" / "One.txt", "1");
    put(drive('c') / "Dir" / "sub" / "deeper.txt", "2");
    put(drive('c') / "Dir" / "t\xc3\xaan.txt", "3");
    put(drive('c') / "Dir" / "raw\xff.bin", "4");  // not UTF-8: the byte maps to U+DCFF
    const auto names = fs().list_dir(P(u"c:\\dir"));
    ASSERT_TRUE(names.ok()) << names.error();
    // The UTF-8 host name comes back as its UTF-16 form. The invalid byte comes back as the lone
    // surrogate the earlier comment names, so no name is lost or merged.
    EXPECT_EQ(sorted(*names), sorted({u"One.txt", u"sub", u"t\u00ean.txt", std::u16string(u"raw") + char16_t(0xDCFF) + u".bin"}));
    // A listed name leads back to its file.
    for (const std::u16string& n : *names) EXPECT_TRUE(fs().exists(P(u"C:\\Dir\\" + n)));

    stdfs::create_directories(drive('c') / "Empty");
    // An empty folder lists as an empty success, not as an error.
    EXPECT_TRUE(fs().list_dir(P(u"C:\\Empty"))->empty());
    EXPECT_EQ(fs().list_dir(P(u"C:\\None")).os_code(), ERROR_FILE_NOT_FOUND_);
    // Listing a file gives ERROR_DIRECTORY_, not a not-found error.
    EXPECT_EQ(fs().list_dir(P(u"C:\\Dir\\One.txt")).os_code(), ERROR_DIRECTORY_);
    // A UNC server path has no host folder behind it, so it reports ERROR_BAD_NETPATH_.
    EXPECT_EQ(fs().list_dir(P(u"\\\\server\\share\\Apps")).os_code(), ERROR_BAD_NETPATH_);
}

// The fake's mapping keeps the bytes it saw when mapped, so replacing the file afterwards does not
// change them. Releases are tallied on the fake filesystem.
TEST(FakeMapping, CopiesTheBytesAndCountsReleases) {
    fake::FakePlatform sys;
    sys.fs.put_file(u"C:\\Setup.exe", "0123456789");
    auto mapped = fs().map_read_only(P(u"c:\\setup.exe"));
    ASSERT_TRUE(mapped.ok());
    sys.fs.put_file(u"C:\\Setup.exe", "changed");
    EXPECT_EQ(text_of((*mapped)->bytes()), "0123456789");
    (*mapped)->release(0, 4);
    (*mapped)->release(8, 100);  // only what lies in the file counts
    (*mapped)->release(20, 1);
    // The three releases count 4 bytes (0..4), then 2 bytes (8..10, with the rest clipped at the
    // ten-byte end), then 0 bytes (20 lies wholly past the end). The total is 6.
    EXPECT_EQ(sys.fs.released_bytes(), 6u);
    std::vector<uint8_t> out(3);
    ASSERT_TRUE((*mapped)->read_at(7, out).ok());
    EXPECT_EQ(text_of(out), "789");
    // Offset 8 with a three-byte span would need bytes 8..10 of a ten-byte file, so it fails as
    // end-of-file.
    EXPECT_EQ((*mapped)->read_at(8, out).os_code(), ERROR_HANDLE_EOF_);
    // An injected failure on the Read operation for this path makes mapping it fail with that
    // code, so mapping goes through the fake's read path.
    sys.fs.fail(fake::FsOp::Read, P(u"C:\\Setup.exe"), ERROR_SHARING_VIOLATION_);
    EXPECT_EQ(fs().map_read_only(P(u"C:\\Setup.exe")).os_code(), ERROR_SHARING_VIOLATION_);
    EXPECT_EQ(fs().map_read_only(P(u"C:\\none")).os_code(), ERROR_FILE_NOT_FOUND_);
}

// A listing gives each child's name as stored, not as queried. It counts folders implied by deeper
// files, and does not treat "Dirx" as inside "Dir" just because it shares the prefix.
TEST(FakeListing, DirectChildrenInTheirOwnSpelling) {
    fake::FakePlatform sys;
    sys.fs.put_file(u"C:\\Dir\\One.TXT", "1");
    sys.fs.put_file(u"C:\\Dir\\Sub\\deeper.txt", "2");
    sys.fs.put_file(u"C:\\Dirx\\other.txt", "3");
    sys.fs.put_dir(u"C:\\Empty");
    EXPECT_EQ(sorted(*fs().list_dir(P(u"c:\\DIR"))), sorted({u"One.TXT", u"Sub"}));
    EXPECT_TRUE(fs().list_dir(P(u"C:\\Empty"))->empty());
    EXPECT_EQ(fs().list_dir(P(u"C:\\None")).os_code(), ERROR_FILE_NOT_FOUND_);
    EXPECT_EQ(fs().list_dir(P(u"C:\\Dir\\One.TXT")).os_code(), ERROR_DIRECTORY_);
    // The drive root lists both folders, because the prefix test must not hide "Dirx" there
    // either.
    const auto root = fs().list_dir(P(u"C:\\"));
    ASSERT_TRUE(root.ok());
    EXPECT_NE(std::find(root->begin(), root->end(), u"Dir"), root->end());
    EXPECT_NE(std::find(root->begin(), root->end(), u"Dirx"), root->end());
}

}  // namespace
