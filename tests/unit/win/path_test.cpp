// Windows path rules on the product's own examples: drive roots, install folders, bare names,
// trailing and mixed separators, "..", verbatim and UNC prefixes.
#include <gtest/gtest.h>

#include "vornak/win/path.hpp"

using vornak::win::PathComponent;
using vornak::win::WinPath;

namespace {

// Builds a WinPath from UTF-16 text for table rows.
WinPath P(std::u16string s) { return WinPath(std::move(s)); }

// Renders an optional path as quoted lossy UTF-8, or as "none". A failure then prints readable
// text and tells "no parent" apart from the empty parent "".
std::string show(const std::optional<WinPath>& p) { return p ? "\"" + p->to_utf8_lossy() + "\"" : "none"; }

// An empty parent means the parent of a single relative name. nullopt means the path is a root or
// empty and has no parent at all.
struct ParentCase {
    std::u16string path;
    std::optional<std::u16string> parent;
};

class ParentTest : public ::testing::TestWithParam<ParentCase> {};

// The result and expectation are compared through show(), so the check is on the exact text units
// and the presence of a parent, not on any looser path equality.
TEST_P(ParentTest, MatchesWindowsRules) {
    const auto& c = GetParam();
    const auto got = P(c.path).parent();
    const std::optional<WinPath> want = c.parent ? std::optional<WinPath>(P(*c.parent)) : std::nullopt;
    EXPECT_EQ(show(got), show(want)) << "parent of " << P(c.path).to_utf8_lossy();
}

// Roots of every kind have no parent. Trailing, repeated and mixed separators are skipped, and the
// remaining text is kept as written, as in "D:/Apps". "." is dropped, but ".." stays a name, so
// the parent of "D:\\Apps\\.." is "D:\\Apps". Drive-relative "C:x" has parent "C:".
INSTANTIATE_TEST_SUITE_P(
    Table, ParentTest,
    ::testing::Values(ParentCase{u"C:\\", std::nullopt}, ParentCase{u"C:", std::nullopt},
                      ParentCase{u"\\", std::nullopt}, ParentCase{u"", std::nullopt},
                      ParentCase{u"D:\\", std::nullopt}, ParentCase{u"Vornak Plotmere", u""},
                      ParentCase{u"C:\\x", u"C:\\"}, ParentCase{u"D:\\Apps", u"D:\\"},
                      ParentCase{u"D:\\Apps\\", u"D:\\"}, ParentCase{u"D:\\Apps\\\\\\", u"D:\\"},
                      ParentCase{u"D:\\Apps\\Vornak Plotmere", u"D:\\Apps"},
                      ParentCase{u"D:/Apps/Vornak Plotmere/", u"D:/Apps"},
                      ParentCase{u"D:\\Apps/Vornak Plotmere", u"D:\\Apps"},
                      ParentCase{u"D:\\Apps\\..", u"D:\\Apps"}, ParentCase{u"D:\\Apps\\.", u"D:\\"},
                      ParentCase{u"D:\\Apps\\.\\x", u"D:\\Apps"}, ParentCase{u"C:\\a\\\\b", u"C:\\a"},
                      ParentCase{u"\\\\?\\C:\\x", u"\\\\?\\C:\\"}, ParentCase{u"\\\\?\\C:\\", std::nullopt},
                      ParentCase{u"\\\\?\\C:", std::nullopt},
                      ParentCase{u"\\\\server\\share\\x", u"\\\\server\\share\\"},
                      ParentCase{u"\\\\server\\share", std::nullopt}, ParentCase{u"C:x", u"C:"},
                      ParentCase{u"C:x\\y", u"C:x"}, ParentCase{u"./x", u"."}, ParentCase{u".", u""},
                      ParentCase{u"..", u""}, ParentCase{u"a\\b", u"a"}, ParentCase{u"a/./b", u"a"},
                      ParentCase{u"\\x", u"\\"}));

// nullopt means the path ends in a root, a prefix, "." alone or "..", and so has no file name.
struct FileNameCase {
    std::u16string path;
    std::optional<std::u16string> name;
};

class FileNameTest : public ::testing::TestWithParam<FileNameCase> {};

TEST_P(FileNameTest, MatchesWindowsRules) {
    const auto& c = GetParam();
    EXPECT_EQ(P(c.path).file_name(), c.name) << P(c.path).to_utf8_lossy();
}

// A trailing "." is skipped in ordinary paths but not in verbatim ones. In a verbatim path,
// "\\\\?\\C:\\a\\." has no name and "/" is not a separator, so "a/b" is one name. Trailing spaces
// are kept, and ".." never counts as a name.
INSTANTIATE_TEST_SUITE_P(
    Table, FileNameTest,
    ::testing::Values(FileNameCase{u"D:\\Apps", u"Apps"}, FileNameCase{u"D:\\Apps\\", u"Apps"},
                      FileNameCase{u"D:\\Apps\\.", u"Apps"}, FileNameCase{u"D:\\Apps\\..", std::nullopt},
                      FileNameCase{u"C:\\", std::nullopt}, FileNameCase{u"C:", std::nullopt},
                      FileNameCase{u"", std::nullopt}, FileNameCase{u"\\", std::nullopt},
                      FileNameCase{u"Vornak Plotmere", u"Vornak Plotmere"},
                      FileNameCase{u"Vornak Plotmere ", u"Vornak Plotmere "},
                      FileNameCase{u"\\\\?\\C:\\x", u"x"}, FileNameCase{u"\\\\server\\share", std::nullopt},
                      FileNameCase{u"C:x", u"x"}, FileNameCase{u"a/b", u"b"}, FileNameCase{u".", std::nullopt},
                      FileNameCase{u"\\\\?\\C:\\a\\.", std::nullopt}, FileNameCase{u"\\\\?\\C:\\a/b", u"a/b"},
                      FileNameCase{u"C:\\a\\file.name", u"file.name"}));

// The expected result is compared unit by unit, so the separator chosen and its position matter.
struct JoinCase {
    std::u16string base;
    std::u16string arg;
    std::u16string joined;
};

class JoinTest : public ::testing::TestWithParam<JoinCase> {};

// units() is compared directly, which checks the exact separators that join inserts.
TEST_P(JoinTest, MatchesWindowsRules) {
    const auto& c = GetParam();
    EXPECT_EQ(P(c.base).join(P(c.arg)).units(), c.joined)
        << P(c.base).to_utf8_lossy() << " + " << P(c.arg).to_utf8_lossy();
}

// A separator is added only when the base lacks a trailing one. An empty base gives the argument
// alone, and "C:" + "x" gives "C:x". A drive or UNC argument replaces the base, while a rooted
// "\\x" keeps the base's drive or share. A verbatim base resolves ".." and "." and turns "/" into
// "\\". An empty argument adds a trailing separator.
INSTANTIATE_TEST_SUITE_P(
    Table, JoinTest,
    ::testing::Values(JoinCase{u"D:\\Apps", u"Vornak Plotmere", u"D:\\Apps\\Vornak Plotmere"},
                      JoinCase{u"D:\\", u"VornakChart", u"D:\\VornakChart"},
                      JoinCase{u"D:\\Apps\\", u"x", u"D:\\Apps\\x"}, JoinCase{u"D:/Apps/", u"x", u"D:/Apps/x"},
                      JoinCase{u"", u"x", u"x"},
                      JoinCase{u"Vornak Plotmere", u"VornakChart", u"Vornak Plotmere\\VornakChart"},
                      JoinCase{u"C:", u"x", u"C:x"}, JoinCase{u"D:\\Apps", u"C:\\x", u"C:\\x"},
                      JoinCase{u"D:\\Apps", u"C:x", u"C:x"}, JoinCase{u"D:\\Apps", u"\\x", u"D:\\x"},
                      JoinCase{u"\\\\server\\share\\a", u"\\x", u"\\\\server\\share\\x"},
                      JoinCase{u"D:\\Apps", u"\\\\server\\share", u"\\\\server\\share"},
                      JoinCase{u"\\\\?\\C:\\a", u"b", u"\\\\?\\C:\\a\\b"},
                      JoinCase{u"\\\\?\\C:\\a", u"..\\b", u"\\\\?\\C:\\b"},
                      JoinCase{u"\\\\?\\C:\\a", u".\\b/c", u"\\\\?\\C:\\a\\b\\c"},
                      JoinCase{u"\\\\?\\C:\\a", u"\\b", u"\\\\?\\C:\\b"},
                      JoinCase{u"D:\\Apps", u"", u"D:\\Apps\\"},
                      JoinCase{u"C:\\Users\\tester\\AppData\\Local", u"Programs",
                               u"C:\\Users\\tester\\AppData\\Local\\Programs"}));

// Having a root is not enough to be absolute. "\\x" has a root but no prefix, while "C:x" has a
// prefix but no root. Forward-slash UNC paths, verbatim paths and device paths have all three.
TEST(WinPath, RootsAndAbsoluteness) {
    struct Row {
        std::u16string path;
        bool has_root;
        bool absolute;
        bool prefix;
    };
    const Row rows[] = {
        {u"C:\\x", true, true, true},         {u"\\x", true, false, false},
        {u"C:x", false, false, true},          {u"x", false, false, false},
        {u"", false, false, false},            {u"\\\\server\\share", true, true, true},
        {u"//server/share/x", true, true, true}, {u"\\\\?\\C:", true, true, true},
        {u"\\\\?\\C:\\x", true, true, true},   {u"\\\\.\\COM42", true, true, true},
        {u"D:/", true, true, true},
    };
    // SCOPED_TRACE tags every failing expectation with the row's path.
    for (const auto& r : rows) {
        SCOPED_TRACE(P(r.path).to_utf8_lossy());
        EXPECT_EQ(P(r.path).has_root(), r.has_root);
        EXPECT_EQ(P(r.path).is_absolute(), r.absolute);
        EXPECT_EQ(P(r.path).has_prefix(), r.prefix);
    }
}

// The letter comes back in the case it was written in, and a verbatim prefix still yields its
// drive. UNC paths, a digit before the colon and a bare name all give none.
TEST(WinPath, DriveLetterKeepsItsCase) {
    EXPECT_EQ(P(u"e:\\x").drive_letter(), std::optional<char16_t>(u'e'));
    EXPECT_EQ(P(u"D:").drive_letter(), std::optional<char16_t>(u'D'));
    EXPECT_EQ(P(u"\\\\?\\C:\\x").drive_letter(), std::optional<char16_t>(u'C'));
    EXPECT_EQ(P(u"\\\\server\\share").drive_letter(), std::nullopt);
    EXPECT_EQ(P(u"1:\\x").drive_letter(), std::nullopt);
    EXPECT_EQ(P(u"x").drive_letter(), std::nullopt);
}

// Repeated separators and a trailing separator add no component. "." is dropped except as the
// first component or inside a verbatim path, and ".." is never resolved. Each UNC, device or
// verbatim prefix is a single component, and the root always reads "\\". "//server" without a
// share is a root plus a name, not a prefix.
TEST(WinPath, ComponentsAreNormalised) {
    using K = PathComponent::Kind;
    struct Row {
        std::u16string path;
        std::vector<PathComponent> comps;
    };
    const Row rows[] = {
        {u"C:\\a\\\\b\\.\\..\\c\\",
         {{K::Prefix, u"C:"}, {K::RootDir, u"\\"}, {K::Normal, u"a"}, {K::Normal, u"b"}, {K::ParentDir, u".."},
          {K::Normal, u"c"}}},
        {u"./a/./b", {{K::CurDir, u"."}, {K::Normal, u"a"}, {K::Normal, u"b"}}},
        {u"\\\\?\\C:\\a\\.\\b",
         {{K::Prefix, u"\\\\?\\C:"}, {K::RootDir, u"\\"}, {K::Normal, u"a"}, {K::CurDir, u"."}, {K::Normal, u"b"}}},
        {u"\\\\server\\share\\x", {{K::Prefix, u"\\\\server\\share"}, {K::RootDir, u"\\"}, {K::Normal, u"x"}}},
        {u"\\\\.\\COM42", {{K::Prefix, u"\\\\.\\COM42"}, {K::RootDir, u"\\"}}},
        {u"\\\\?\\UNC\\srv\\shr\\x", {{K::Prefix, u"\\\\?\\UNC\\srv\\shr"}, {K::RootDir, u"\\"}, {K::Normal, u"x"}}},
        {u"\\\\?\\pictures\\kittens", {{K::Prefix, u"\\\\?\\pictures"}, {K::RootDir, u"\\"}, {K::Normal, u"kittens"}}},
        {u"//server", {{K::RootDir, u"\\"}, {K::Normal, u"server"}}},
        {u"C:.\\x", {{K::Prefix, u"C:"}, {K::CurDir, u"."}, {K::Normal, u"x"}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(P(r.path).to_utf8_lossy());
        const auto got = P(r.path).components();
        ASSERT_EQ(got.size(), r.comps.size());
        for (size_t i = 0; i < got.size(); ++i) {
            // The kind is cast to int so that a mismatch prints as a number.
            EXPECT_EQ(static_cast<int>(got[i].kind), static_cast<int>(r.comps[i].kind)) << i;
            EXPECT_EQ(got[i].units, r.comps[i].units) << i;
        }
    }
}

// The path holds a lone surrogate, 0xD800. to_utf8 refuses it, and the lossy form puts the
// three-byte U+FFFD in its place. file_name still counts three units ('a', 0xD800, 'b'), and
// parent still works. from_utf8 decodes valid input and turns the invalid 0xFF into U+FFFD.
TEST(WinPath, TextThatIsNotUnicodeSurvives) {
    const WinPath p(std::u16string(u"C:\\a") + char16_t(0xD800) + u"b");
    EXPECT_EQ(p.to_utf8(), std::nullopt);
    EXPECT_EQ(p.to_utf8_lossy(), "C:\\a\xEF\xBF\xBD" "b");
    EXPECT_EQ(p.file_name()->size(), 3u);
    EXPECT_EQ(p.parent()->units(), u"C:\\");
    EXPECT_EQ(WinPath::from_utf8("D:\\Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t").units(), u"D:\\Tiếng Việt");
    EXPECT_EQ(WinPath::from_utf8("a\xFF").units(), u"a\uFFFD");
}

}  // namespace
