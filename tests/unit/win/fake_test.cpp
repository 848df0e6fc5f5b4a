// The in-memory platform that product tests run against: it must answer like the Windows calls
// it replaces, or product tests would pass against behaviour Windows does not have.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "vornak/base/text.hpp"
#include "vornak/win/fake.hpp"

using namespace vornak;
using namespace vornak::win;
using namespace vornak::win::fake;

namespace {

// Shorthand that wraps a UTF-16 literal as a path.
WinPath P(std::u16string s) { return WinPath(std::move(s)); }

// Encodes text as UTF-16LE with its terminating NUL, the byte form that string registry values are
// written in.
std::vector<uint8_t> sz(std::u16string_view s) {
    const std::string b = text::utf16le_bytes_with_nul(s);
    return std::vector<uint8_t>(b.begin(), b.end());
}

// While the fake lives, the global accessors return its members, and the environment holds a user
// profile with Desktop and Temp folders. When it is destroyed, the accessors return to what they
// were before.
TEST(FakePlatform, InstallsItselfForItsLifetime) {
    Platform before = platform();
    {
        FakePlatform sys;
        EXPECT_EQ(&fs(), &sys.fs);
        EXPECT_EQ(&registry(), &sys.registry);
        EXPECT_EQ(&win::clock(), &sys.clock);
        EXPECT_EQ(env().var("USERPROFILE"), std::optional<std::string>("C:\\Users\\tester"));
        EXPECT_TRUE(fs().is_dir(P(u"C:\\Users\\tester\\Desktop")));
        EXPECT_TRUE(fs().is_dir(P(u"C:\\Users\\tester\\AppData\\Local\\Temp")));
    }
    EXPECT_EQ(platform().fs, before.fs);
}

// Lookups ignore case, accept forward slashes and a trailing separator, and resolve `.` and `..`.
// `put_file` creates the missing parent folders. Listings keep the spelling a name was stored
// with.
TEST(FakeFileSystem, NamesIgnoreCaseAndKeepTheirSpelling) {
    FakePlatform sys;
    sys.fs.put_file(u"C:\\Apps\\Vornak Plotmere\\.vornak_install_marker", "VORNAK_INSTALL_MARKER_V1\n");
    EXPECT_TRUE(sys.fs.is_file(P(u"c:\\APPS\\vornak plotmere\\.VORNAK_INSTALL_MARKER")));
    EXPECT_TRUE(sys.fs.is_dir(P(u"C:/apps/VORNAK PLOTMERE/")));
    EXPECT_TRUE(sys.fs.exists(P(u"C:\\Apps\\x\\..\\Vornak Plotmere\\.\\.vornak_install_marker")));
    EXPECT_FALSE(sys.fs.is_file(P(u"C:\\Apps\\Vornak Plotmere")));
    const auto all = sys.fs.list_all();
    // The folder made implicitly by `put_file` is listed under its own spelling.
    EXPECT_NE(std::find(all.begin(), all.end(), u"C:\\Apps\\Vornak Plotmere"), all.end());
    // A rename that only changes case takes the new spelling.
    ASSERT_TRUE(sys.fs.rename(P(u"C:\\apps\\vornak plotmere"), P(u"C:\\Apps\\VORNAK PLOTMERE")).ok());
    // After the rename, the child path carries the folder's new spelling.
    const auto after = sys.fs.list_all();
    EXPECT_NE(std::find(after.begin(), after.end(), u"C:\\Apps\\VORNAK PLOTMERE\\.vornak_install_marker"), after.end());
}

// Relative paths resolve against the drive's current folder. A path starting with a backslash is
// rooted on the current drive, and `D:name` is relative to drive D's current folder. Drive C has
// no such folder, and UNC paths never exist.
TEST(FakeFileSystem, RelativePathsFollowTheCurrentFolder) {
    FakePlatform sys;
    sys.fs.put_dir(u"D:\\Work");
    sys.drives.set_current_dir(P(u"D:\\Work"));
    ASSERT_TRUE(sys.fs.create_dir_all(P(u"Vornak Plotmere")).ok());
    EXPECT_TRUE(sys.fs.is_dir(P(u"D:\\Work\\Vornak Plotmere")));
    EXPECT_TRUE(sys.fs.is_dir(P(u"\\Work")));         // root of the current drive
    EXPECT_TRUE(sys.fs.is_dir(P(u"D:Vornak Plotmere")));  // the drive's current folder
    EXPECT_FALSE(sys.fs.exists(P(u"C:Vornak Plotmere")));
    EXPECT_FALSE(sys.fs.exists(P(u"\\\\server\\share\\x")));
}

// A file marked in use cannot be deleted, recreated or renamed over, and no folder holding it can
// be removed. It can still be renamed away, and the in-use mark moves with it.
TEST(FakeFileSystem, FilesInUseCanBeRenamedButNotDeletedOrReplaced) {
    FakePlatform sys;
    const WinPath exe = P(u"C:\\Apps\\Vornak Plotmere\\vornak-plotmere.exe");
    sys.fs.put_file(exe, "MZ");
    sys.fs.set_in_use(exe);

    const Status del = sys.fs.remove_file(exe);
    ASSERT_FALSE(del.ok());
    EXPECT_EQ(del.os_code(), ERROR_ACCESS_DENIED_);
    // The message text carries the numeric code in the form Windows formats it.
    EXPECT_EQ(del.error(), "Access is denied. (os error 5)");

    auto writer = sys.fs.create(exe);
    ASSERT_FALSE(writer.ok());
    EXPECT_EQ(writer.os_code(), ERROR_SHARING_VIOLATION_);

    // Nothing may replace it by a rename either.
    sys.fs.put_file(u"C:\\Apps\\new.exe", "new");
    EXPECT_EQ(sys.fs.rename(P(u"C:\\Apps\\new.exe"), exe).os_code(), ERROR_ACCESS_DENIED_);

    // A folder holding it cannot be removed: the removal stops and leaves the file and its folders.
    sys.fs.put_file(u"C:\\Apps\\Vornak Plotmere\\zz.txt", "x");
    // The recursive removal stops with access denied and leaves the in-use file in place.
    const Status rm = sys.fs.remove_dir_all(P(u"C:\\Apps\\Vornak Plotmere"));
    EXPECT_EQ(rm.os_code(), ERROR_ACCESS_DENIED_);
    EXPECT_TRUE(sys.fs.is_file(exe));

    // After the rename, the in-use mark belongs to the new name.
    const WinPath aside = P(u"C:\\Apps\\.vornak_uninstalled_5.tmp");
    ASSERT_TRUE(sys.fs.rename(exe, aside).ok());
    EXPECT_FALSE(sys.fs.exists(exe));
    EXPECT_TRUE(sys.fs.in_use(aside));
    EXPECT_EQ(sys.fs.remove_file(aside).os_code(), ERROR_ACCESS_DENIED_);
    // With the in-use file moved out, the folder can now be removed.
    EXPECT_TRUE(sys.fs.remove_dir_all(P(u"C:\\Apps\\Vornak Plotmere")).ok());
    EXPECT_FALSE(sys.fs.exists(P(u"C:\\Apps\\Vornak Plotmere")));
}

// The rows are built in order, left to right. Each comma expression creates its folder before the
// rename it tests runs. Every row must fail with its listed code.
TEST(FakeFileSystem, ErrorNumbersMatchWindows) {
    FakePlatform sys;
    sys.fs.put_file(u"C:\\a\\f.txt", "x");
    struct Row {
        const char* what;
        Status st;
        uint32_t code;
    };
    const Row rows[] = {
        {"remove missing file", sys.fs.remove_file(P(u"C:\\a\\none")), ERROR_FILE_NOT_FOUND_},
        {"remove in missing folder", sys.fs.remove_file(P(u"C:\\none\\f")), ERROR_PATH_NOT_FOUND_},
        {"remove a folder as file", sys.fs.remove_file(P(u"C:\\a")), ERROR_ACCESS_DENIED_},
        {"remove_dir_all of a file", sys.fs.remove_dir_all(P(u"C:\\a\\f.txt")), ERROR_DIRECTORY_},
        {"remove_dir_all missing", sys.fs.remove_dir_all(P(u"C:\\none")), ERROR_FILE_NOT_FOUND_},
        {"file on a missing drive", sys.fs.remove_file(P(u"Q:\\f")), ERROR_PATH_NOT_FOUND_},
        {"folder where a file is", sys.fs.create_dir_all(P(u"C:\\a\\f.txt\\x")), ERROR_ALREADY_EXISTS_},
        {"rename missing", sys.fs.rename(P(u"C:\\a\\none"), P(u"C:\\a\\b")), ERROR_FILE_NOT_FOUND_},
        {"rename into missing folder", sys.fs.rename(P(u"C:\\a\\f.txt"), P(u"C:\\none\\f.txt")), ERROR_PATH_NOT_FOUND_},
        {"rename to another drive", (sys.fs.put_dir(u"D:\\"), sys.fs.rename(P(u"C:\\a\\f.txt"), P(u"D:\\f.txt"))),
         ERROR_NOT_SAME_DEVICE_},
        {"rename over a folder", (sys.fs.put_dir(u"C:\\d"), sys.fs.rename(P(u"C:\\a\\f.txt"), P(u"C:\\d"))),
         ERROR_ACCESS_DENIED_},
        {"unc path", sys.fs.create_dir_all(P(u"\\\\server\\share\\x")), ERROR_BAD_NETPATH_},
    };
    // `SCOPED_TRACE` names the row, and the assertion stops the test at the first row that
    // unexpectedly succeeded.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_FALSE(r.st.ok());
        EXPECT_EQ(r.st.os_code(), r.code);
    }
    // None of the failed calls touched the one real file.
    EXPECT_TRUE(sys.fs.is_file(P(u"C:\\a\\f.txt")));
}

// Renaming onto an existing file replaces its content and removes the source. Renaming a folder
// moves its whole subtree.
TEST(FakeFileSystem, RenameReplacesAFileAndMovesFolders) {
    FakePlatform sys;
    sys.fs.put_file(u"C:\\t\\old.tmp", "old");
    sys.fs.put_file(u"C:\\t\\new", "new");
    ASSERT_TRUE(sys.fs.rename(P(u"C:\\t\\new"), P(u"C:\\t\\old.tmp")).ok());
    EXPECT_EQ(sys.fs.file_text(P(u"C:\\t\\old.tmp")), std::optional<std::string>("new"));
    EXPECT_FALSE(sys.fs.exists(P(u"C:\\t\\new")));

    sys.fs.put_file(u"C:\\t\\dir\\sub\\f", "f");
    ASSERT_TRUE(sys.fs.rename(P(u"C:\\t\\dir"), P(u"C:\\moved")).ok());
    EXPECT_EQ(sys.fs.file_text(P(u"C:\\moved\\sub\\f")), std::optional<std::string>("f"));
    EXPECT_FALSE(sys.fs.exists(P(u"C:\\t\\dir")));
}

// As on Windows, a pending file is its scratch file until commit renames it over the target.
TEST(FakeFileSystem, PendingFilesGoThroughTheirScratchNames) {
    FakePlatform sys;
    sys.fs.put_file(u"C:\\p\\Part.BIN", "old");
    sys.fs.put_dir(u"C:\\p\\Sub");
    sys.fs.put_file(u"C:\\file", "f");
    EXPECT_EQ(sys.fs.open_folder(P(u"C:\\none")).os_code(), ERROR_FILE_NOT_FOUND_);
    EXPECT_EQ(sys.fs.open_folder(P(u"C:\\none\\deeper")).os_code(), ERROR_PATH_NOT_FOUND_);
    EXPECT_EQ(sys.fs.open_folder(P(u"C:\\FILE")).os_code(), ERROR_DIRECTORY_);
    sys.drives.set_current_dir(P(u"C:\\p"));
    // The `.` resolves to `C:\p` now; later changes of the current folder do not move the handle.
    auto folder = sys.fs.open_folder(P(u"."));
    ASSERT_TRUE(folder.ok());
    sys.drives.set_current_dir(P(u"C:\\"));  // the folder stays the one it was opened as

    // Writes go to the scratch file `.s1.tmp` inside the folder; the target keeps its old content
    // until commit.
    auto file = (*folder)->create_pending(u"part.bin", u".s1.tmp");
    ASSERT_TRUE(file.ok());
    const std::string text = "new";
    ASSERT_TRUE((*file)->write_all(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())).ok());
    EXPECT_EQ(sys.fs.file_text(P(u"C:\\p\\.s1.tmp")), std::optional<std::string>("new"));
    EXPECT_EQ(sys.fs.file_text(P(u"C:\\p\\Part.BIN")), std::optional<std::string>("old"));
    ASSERT_TRUE((*file)->commit().ok());
    // Commit replaces the target without regard to case, and the listing later shows the pending
    // name's spelling, `part.bin`.
    EXPECT_EQ(sys.fs.file_text(P(u"C:\\p\\PART.bin")), std::optional<std::string>("new"));
    EXPECT_FALSE(sys.fs.exists(P(u"C:\\p\\.s1.tmp")));

    // A folder in the way: commit fails and the file stays pending; dropped, it leaves nothing.
    auto blocked = (*folder)->create_pending(u"sub", u".s2.tmp");
    ASSERT_TRUE(blocked.ok());
    EXPECT_EQ((*blocked)->commit().os_code(), ERROR_ACCESS_DENIED_);
    EXPECT_TRUE(sys.fs.exists(P(u"C:\\p\\.s2.tmp")));
    // Dropping the uncommitted file removes its scratch file.
    blocked->reset();
    auto names = sys.fs.list_dir(P(u"C:\\p"));
    ASSERT_TRUE(names.ok());
    std::sort(names->begin(), names->end());
    // Sorted by code unit, so `Sub` sorts before `part.bin`.
    EXPECT_EQ(*names, (std::vector<std::u16string>{u"Sub", u"part.bin"}));

    // The failures injected for the calls it stands for apply.
    sys.fs.fail(FsOp::Create, P(u"C:\\p\\.s3.tmp"), ERROR_SHARING_VIOLATION_);
    EXPECT_EQ((*folder)->create_pending(u"x", u".s3.tmp").os_code(), ERROR_SHARING_VIOLATION_);
}

// A RemoveDir failure on `C:\i\b` makes the recursive removal fail with the default code, access
// denied.
TEST(FakeFileSystem, InjectedFailures) {
    FakePlatform sys;
    sys.fs.put_file(u"C:\\i\\a\\f1", "1");
    sys.fs.put_file(u"C:\\i\\b\\f2", "2");
    sys.fs.fail(FsOp::RemoveDir, P(u"C:\\i\\b"));
    EXPECT_EQ(sys.fs.remove_dir_all(P(u"C:\\i")).os_code(), ERROR_ACCESS_DENIED_);
    // Folders are taken in name order; the removal stops at the first failure.
    EXPECT_FALSE(sys.fs.exists(P(u"C:\\i\\a")));
    EXPECT_FALSE(sys.fs.exists(P(u"C:\\i\\b\\f2")));
    EXPECT_TRUE(sys.fs.is_dir(P(u"C:\\i\\b")));

    sys.fs.fail(FsOp::Create, P(u"C:\\i\\locked"), ERROR_SHARING_VIOLATION_);
    // Injected failures match paths without regard to case.
    EXPECT_EQ(sys.fs.create(P(u"C:\\I\\LOCKED")).os_code(), ERROR_SHARING_VIOLATION_);

    sys.fs.put_file(u"C:\\r\\x", "x");
    // A rename failure is keyed to the target path, so the same source renamed elsewhere succeeds.
    sys.fs.fail(FsOp::Rename, P(u"C:\\r\\target"));
    EXPECT_EQ(sys.fs.rename(P(u"C:\\r\\x"), P(u"C:\\r\\target")).os_code(), ERROR_ACCESS_DENIED_);
    EXPECT_TRUE(sys.fs.rename(P(u"C:\\r\\x"), P(u"C:\\r\\other")).ok());
    // Every rename now fails, until `clear_failures` removes all injected failures.
    sys.fs.fail_all_renames(ERROR_SHARING_VIOLATION_);
    EXPECT_EQ(sys.fs.rename(P(u"C:\\r\\other"), P(u"C:\\r\\x")).os_code(), ERROR_SHARING_VIOLATION_);
    sys.fs.clear_failures();
    EXPECT_TRUE(sys.fs.rename(P(u"C:\\r\\other"), P(u"C:\\r\\x")).ok());
}

// Writes append in order. A closed writer rejects further writes. Reads ignore case. Creating an
// existing file empties it at once, before anything is written.
TEST(FakeFileSystem, WritesReadsAndAttributes) {
    FakePlatform sys;
    auto w = sys.fs.create(P(u"C:\\Users\\tester\\f.bin"));
    ASSERT_TRUE(w.ok());
    const uint8_t a[] = {1, 2}, b[] = {3};
    ASSERT_TRUE((*w)->write_all(a).ok());
    ASSERT_TRUE((*w)->write_all(b).ok());
    ASSERT_TRUE((*w)->close().ok());
    EXPECT_FALSE((*w)->write_all(b).ok());
    auto data = sys.fs.read_all(P(u"C:\\Users\\tester\\F.BIN"));
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(*data, (std::vector<uint8_t>{1, 2, 3}));
    // Creating again truncates.
    auto w2 = sys.fs.create(P(u"C:\\Users\\tester\\f.bin"));
    ASSERT_TRUE(w2.ok());
    EXPECT_EQ(sys.fs.file_text(P(u"C:\\Users\\tester\\f.bin")), std::optional<std::string>(""));
    EXPECT_EQ(sys.fs.create(P(u"C:\\missing\\f")).os_code(), ERROR_PATH_NOT_FOUND_);

    // A new file reads as normal. Setting attributes on a missing path returns false.
    EXPECT_EQ(sys.fs.attributes(P(u"C:\\Users\\tester\\f.bin")), std::optional<uint32_t>(FILE_ATTRIBUTE_NORMAL_));
    EXPECT_TRUE(sys.fs.set_attributes(P(u"C:\\Users\\tester\\f.bin"), FILE_ATTRIBUTE_HIDDEN_));
    EXPECT_EQ(sys.fs.attributes(P(u"C:\\Users\\tester\\f.bin")), std::optional<uint32_t>(FILE_ATTRIBUTE_HIDDEN_));
    EXPECT_FALSE(sys.fs.set_attributes(P(u"C:\\Users\\tester\\none"), FILE_ATTRIBUTE_HIDDEN_));
    EXPECT_EQ(sys.fs.read_all(P(u"C:\\Users\\tester\\none")).os_code(), ERROR_FILE_NOT_FOUND_);
}

// Drive C starts with 100 << 30 = 107,374,182,400 bytes free. A drive letter given in either case
// names the same drive. 3 << 28 is 805,306,368 bytes. A drive never added reports path not found,
// and an error can be injected per drive.
TEST(FakeFileSystem, FreeSpacePerDrive) {
    FakePlatform sys;
    auto c = sys.fs.free_bytes_available(P(u"C:\\"));
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(*c, uint64_t{100} << 30);
    sys.fs.add_drive(u'e');
    sys.fs.set_free_bytes(u'E', uint64_t{3} << 28);
    auto e = sys.fs.free_bytes_available(P(u"e:\\"));
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(*e, uint64_t{3} << 28);
    EXPECT_EQ(sys.fs.free_bytes_available(P(u"Q:\\")).os_code(), ERROR_PATH_NOT_FOUND_);
    sys.fs.set_free_bytes_error(u'C', ERROR_NOT_READY_);
    EXPECT_EQ(sys.fs.free_bytes_available(P(u"C:\\")).os_code(), ERROR_NOT_READY_);
}

TEST(FakeFileSystem, DeleteAtRebootIsRecordedWhereWindowsRecordsIt) {
    FakePlatform sys;
    sys.fs.put_file(u"C:\\a\\one.tmp", "");
    ASSERT_TRUE(sys.fs.delete_at_reboot(P(u"C:\\a\\one.tmp")));
    ASSERT_TRUE(sys.fs.delete_at_reboot(P(u"c:\\A\\two.tmp")));
    ASSERT_EQ(sys.fs.reboot_deletes().size(), 2u);
    EXPECT_EQ(sys.fs.reboot_deletes()[0].units(), u"C:\\a\\one.tmp");
    auto v = sys.registry.value(Hive::LocalMachine, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                u"PendingFileRenameOperations");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->type, RegType::MultiSz);
    std::u16string units;
    // Decodes the little-endian byte pairs back into code units.
    for (size_t i = 0; i + 1 < v->data.size(); i += 2) units.push_back(char16_t(v->data[i] | (v->data[i + 1] << 8)));
    EXPECT_EQ(units, std::u16string(u"\\??\\C:\\a\\one.tmp\0\0\\??\\C:\\a\\two.tmp\0\0\0", 37));
}

// Running the list processes each source/destination pair. An empty destination deletes the
// source: a file, unless it is in use, or a folder, only if it is empty. A missing source is
// dropped. A destination renames the source, replacing an existing file only when the destination
// carries a leading `!`. Pairs that cannot run yet, including the UNC one, stay in their original
// order.
TEST(FakeFileSystem, PendingOperationsRunForFilesNotInUse) {
    FakePlatform sys;
    for (const char16_t* f : {u"C:\\Apps\\free.tmp", u"C:\\Apps\\busy.tmp", u"C:\\Full\\keep.txt", u"C:\\r\\from.txt",
                              u"C:\\r\\a.txt", u"C:\\r\\b.txt", u"C:\\r\\c.txt", u"C:\\r\\d.txt"}) {
        // Each file's content is its own name, so later reads show which file ended up where.
        sys.fs.put_file(f, text::utf16_to_utf8_lossy(*WinPath(f).file_name()));  // its own name as content
    }
    sys.fs.put_dir(u"C:\\Empty");
    sys.fs.set_in_use(P(u"C:\\Apps\\busy.tmp"));
    const std::vector<std::u16string> recorded = {
        u"\\??\\C:\\APPS\\FREE.TMP", u"",
        u"\\??\\C:\\Apps\\busy.tmp", u"",
        u"\\??\\C:\\Apps\\never there.tmp", u"",
        u"\\??\\C:\\Empty", u"",
        u"\\??\\C:\\Full", u"",
        u"\\??\\C:\\r\\from.txt", u"\\??\\C:\\r\\to.txt",
        u"\\??\\C:\\r\\a.txt", u"!\\??\\C:\\r\\b.txt",
        u"\\??\\C:\\r\\c.txt", u"\\??\\C:\\r\\d.txt",
        u"\\??\\UNC\\server\\share\\x.tmp", u"",
    };
    // Encodes a multi-string: each text followed by a NUL, one more NUL at the end, all as
    // UTF-16LE bytes.
    auto data = [](const std::vector<std::u16string>& texts) {
        std::u16string units;
        for (const auto& t : texts) units += t + u'\0';
        units += u'\0';
        std::vector<uint8_t> out;
        for (char16_t c : units) {
            out.push_back(static_cast<uint8_t>(c & 0xFF));
            out.push_back(static_cast<uint8_t>(c >> 8));
        }
        return out;
    };
    const std::u16string key = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
    sys.registry.put_value(Hive::LocalMachine, key, u"PendingFileRenameOperations", RegType::MultiSz, data(recorded));

    ASSERT_TRUE(sys.fs.run_pending_file_operations().ok());
    auto v = sys.registry.value(Hive::LocalMachine, key, u"PendingFileRenameOperations");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->data, data({u"\\??\\C:\\Apps\\busy.tmp", u"", u"\\??\\C:\\Full", u"", u"\\??\\C:\\r\\c.txt",
                             u"\\??\\C:\\r\\d.txt", u"\\??\\UNC\\server\\share\\x.tmp", u""}));
    EXPECT_EQ(sys.fs.list_all(), (std::vector<std::u16string>{
                                     u"C:\\Apps", u"C:\\Apps\\busy.tmp", u"C:\\Full", u"C:\\Full\\keep.txt", u"C:\\Users",
                                     u"C:\\Users\\tester", u"C:\\Users\\tester\\AppData", u"C:\\Users\\tester\\AppData\\Local",
                                     u"C:\\Users\\tester\\AppData\\Local\\Temp", u"C:\\Users\\tester\\AppData\\Roaming",
                                     u"C:\\Users\\tester\\Desktop", u"C:\\r", u"C:\\r\\b.txt", u"C:\\r\\c.txt",
                                     u"C:\\r\\d.txt", u"C:\\r\\to.txt"}));
    // `a.txt` replaced the existing `b.txt` because its destination had the `!`. Without it,
    // `c.txt` stays, since `d.txt` exists.
    EXPECT_EQ(sys.fs.file_text(P(u"C:\\r\\b.txt")), std::optional<std::string>("a.txt"));
    EXPECT_EQ(sys.fs.file_text(P(u"C:\\r\\to.txt")), std::optional<std::string>("from.txt"));

    // No longer in use, and the rest made possible: the list empties and the value goes.
    sys.fs.set_in_use(P(u"C:\\Apps\\busy.tmp"), false);
    ASSERT_TRUE(sys.fs.remove_file(P(u"C:\\Full\\keep.txt")).ok());
    ASSERT_TRUE(sys.fs.remove_file(P(u"C:\\r\\d.txt")).ok());
    sys.registry.put_value(Hive::LocalMachine, key, u"PendingFileRenameOperations", RegType::MultiSz,
                           data({u"\\??\\C:\\Apps\\busy.tmp", u"", u"\\??\\C:\\Full", u"", u"\\??\\C:\\r\\c.txt", u"\\??\\C:\\r\\d.txt"}));
    ASSERT_TRUE(sys.fs.run_pending_file_operations().ok());
    EXPECT_EQ(sys.registry.value(Hive::LocalMachine, key, u"PendingFileRenameOperations"), std::nullopt);
    EXPECT_FALSE(sys.fs.exists(P(u"C:\\Apps\\busy.tmp")));
    EXPECT_FALSE(sys.fs.exists(P(u"C:\\Full")));
    EXPECT_EQ(sys.fs.file_text(P(u"C:\\r\\d.txt")), std::optional<std::string>("c.txt"));
}

// A 520-byte buffer takes values of 519 and 520 bytes. At 521 the query returns ERROR_MORE_DATA_
// and copies nothing. Every query sets the size to the value's length, and a null buffer just asks
// for that length. Value names ignore case.
TEST(FakeRegistry, BufferRulesOfQueries) {
    FakePlatform sys;
    RegKey k = 0;
    ASSERT_EQ(registry().create_key(Hive::CurrentUser, u"Software\\Vornak", &k), ERROR_SUCCESS_);
    for (uint32_t len : {519u, 520u, 521u}) {
        SCOPED_TRACE(len);
        std::vector<uint8_t> data(len, 0x41);
        ASSERT_EQ(registry().set_value(k, u"InstallLocation", RegType::Sz, data), ERROR_SUCCESS_);
        uint8_t buf[520];
        std::memset(buf, 0, sizeof buf);
        uint32_t size = 520;
        RegType type = RegType::None;
        const LStatus st = registry().query_value(k, u"installlocation", &type, buf, &size);
        EXPECT_EQ(size, len);
        EXPECT_EQ(type, RegType::Sz);
        if (len <= 520) {
            EXPECT_EQ(st, ERROR_SUCCESS_);
            EXPECT_EQ(buf[len - 1], 0x41);
        } else {
            EXPECT_EQ(st, ERROR_MORE_DATA_);
            EXPECT_EQ(buf[0], 0) << "nothing is copied when the buffer is too small";
        }
        uint32_t asked = 0;
        EXPECT_EQ(registry().query_value(k, u"InstallLocation", nullptr, nullptr, &asked), ERROR_SUCCESS_);
        EXPECT_EQ(asked, len);
    }
    uint32_t size = 4;
    EXPECT_EQ(registry().query_value(k, u"Missing", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND_);
    EXPECT_EQ(registry().close_key(k), ERROR_SUCCESS_);
    // A closed handle is invalid for a second close and for queries, and no handle stays open.
    EXPECT_EQ(registry().close_key(k), ERROR_INVALID_HANDLE_);
    EXPECT_EQ(registry().query_value(k, u"InstallLocation", nullptr, nullptr, &size), ERROR_INVALID_HANDLE_);
    EXPECT_EQ(sys.registry.open_handles(), 0u);
}

// A missing key cannot be opened, and a key opened by `open_key` is read-only. Deleting a key that
// has subkeys is denied. Deleting a leaf leaves its parent, and a leading backslash is a bad path
// name.
TEST(FakeRegistry, KeysOpenDeleteAndRights) {
    FakePlatform sys;
    const std::u16string key = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.vornak.plotmere";
    RegKey k = 0;
    EXPECT_EQ(registry().open_key(Hive::CurrentUser, key, &k), ERROR_FILE_NOT_FOUND_);
    sys.registry.put_string(Hive::CurrentUser, key, u"InstallLocation", u"D:\\Vornak Plotmere");
    ASSERT_EQ(registry().open_key(Hive::CurrentUser, u"SOFTWARE\\microsoft\\Windows\\CurrentVersion\\Uninstall\\COM.VORNAK.PLOTMERE", &k),
              ERROR_SUCCESS_);
    // A key opened for reading cannot be written through.
    const auto data = sz(u"x");
    EXPECT_EQ(registry().set_value(k, u"DisplayName", RegType::Sz, data), ERROR_ACCESS_DENIED_);
    EXPECT_EQ(registry().close_key(k), ERROR_SUCCESS_);

    EXPECT_EQ(registry().delete_key(Hive::CurrentUser, u"Software\\Microsoft"), ERROR_ACCESS_DENIED_);
    EXPECT_EQ(registry().delete_key(Hive::CurrentUser, key), ERROR_SUCCESS_);
    EXPECT_FALSE(sys.registry.key_exists(Hive::CurrentUser, key));
    EXPECT_TRUE(sys.registry.key_exists(Hive::CurrentUser, u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
    EXPECT_EQ(registry().delete_key(Hive::CurrentUser, key), ERROR_FILE_NOT_FOUND_);
    EXPECT_EQ(registry().create_key(Hive::CurrentUser, u"\\bad", &k), ERROR_BAD_PATHNAME_);
}

// A handle to a deleted key still closes, but writes through it report the deletion.
TEST(FakeRegistry, WritesThroughADeletedKeyFail) {
    FakePlatform sys;
    RegKey k = 0;
    ASSERT_EQ(registry().create_key(Hive::CurrentUser, u"Software\\Gone", &k), ERROR_SUCCESS_);
    ASSERT_EQ(registry().delete_key(Hive::CurrentUser, u"Software\\Gone"), ERROR_SUCCESS_);
    EXPECT_EQ(registry().set_value(k, u"v", RegType::Sz, sz(u"x")), ERROR_KEY_DELETED_);
    EXPECT_EQ(registry().close_key(k), ERROR_SUCCESS_);
}

// Value names keep the first spelling and their insertion order. Writing `b` replaces `B`'s data
// without moving it. Injected registry failures default to access denied until cleared.
TEST(FakeRegistry, ValuesKeepTypeOrderAndInjectedFailures) {
    FakePlatform sys;
    RegKey k = 0;
    ASSERT_EQ(registry().create_key(Hive::CurrentUser, u"Software\\T", &k), ERROR_SUCCESS_);
    ASSERT_EQ(registry().set_value(k, u"B", RegType::Sz, sz(u"Vornak Plotmere")), ERROR_SUCCESS_);
    const uint8_t one[] = {1, 0, 0, 0};
    ASSERT_EQ(registry().set_value(k, u"A", RegType::Dword, one), ERROR_SUCCESS_);
    ASSERT_EQ(registry().set_value(k, u"b", RegType::Sz, sz(u"again")), ERROR_SUCCESS_);
    EXPECT_EQ(sys.registry.value_names(Hive::CurrentUser, u"Software\\T"), (std::vector<std::u16string>{u"B", u"A"}));
    EXPECT_EQ(sys.registry.value(Hive::CurrentUser, u"software\\t", u"B")->text(), std::optional<std::u16string>(u"again"));
    EXPECT_EQ(sys.registry.value(Hive::CurrentUser, u"Software\\T", u"A")->dword(), std::optional<uint32_t>(1));

    sys.registry.fail(RegOp::SetValue);
    EXPECT_EQ(registry().set_value(k, u"C", RegType::Sz, sz(u"x")), ERROR_ACCESS_DENIED_);
    sys.registry.fail(RegOp::CreateKey, ERROR_ACCESS_DENIED_);
    RegKey k2 = 0;
    EXPECT_EQ(registry().create_key(Hive::CurrentUser, u"Software\\U", &k2), ERROR_ACCESS_DENIED_);
    sys.registry.clear_failures();
    EXPECT_EQ(registry().set_value(k, u"C", RegType::Sz, sz(u"x")), ERROR_SUCCESS_);
    EXPECT_EQ(registry().close_key(k), ERROR_SUCCESS_);
}

// By default `shell_execute_open` returns 42. A scripted result applies to later calls, and every
// call is recorded, including ones that fail.
TEST(FakeShell, RecordsCallsAndWritesLinkFiles) {
    FakePlatform sys;
    EXPECT_EQ(shell().shell_execute_open(u"tg://resolve?domain=x"), 42);
    sys.shell.set_execute_result(SE_ERR_NOASSOC_);
    EXPECT_EQ(shell().shell_execute_open(u"https://t.me/x"), SE_ERR_NOASSOC_);
    EXPECT_EQ(sys.shell.executed(), (std::vector<std::u16string>{u"tg://resolve?domain=x", u"https://t.me/x"}));
    shell().notify_assoc_changed();
    EXPECT_EQ(sys.shell.notify_count(), 1);

    ShellLink link{P(u"D:\\Vornak Plotmere\\vornak-plotmere.exe"), P(u"D:\\Vornak Plotmere"),
                   P(u"D:\\Vornak Plotmere\\icon.ico"), 0, u"Vornak Plotmere v1.10.4.0 \u2014 Multi-Chart Desktop Terminal"};
    const WinPath lnk = P(u"C:\\Users\\tester\\Desktop\\Vornak Plotmere.lnk");
    // The link is written as bytes into the fake file system, and a record is kept of it.
    ASSERT_TRUE(shell().save_shell_link(link, lnk));
    auto bytes = sys.fs.read_all(lnk);
    ASSERT_TRUE(bytes.ok());
    ASSERT_GT(bytes->size(), 76u);
    EXPECT_EQ((*bytes)[0], 0x4C);
    EXPECT_EQ((*bytes)[4], 0x01);
    EXPECT_EQ((*bytes)[5], 0x14);
    EXPECT_EQ((*bytes)[6], 0x02);
    ASSERT_EQ(sys.shell.saved_links().size(), 1u);
    EXPECT_EQ(sys.shell.saved_links()[0].link.description, link.description);

    // Saving into a folder that does not exist fails, as IPersistFile::Save does.
    EXPECT_FALSE(shell().save_shell_link(link, P(u"C:\\Users\\tester\\NoDesktop\\Vornak Plotmere.lnk")));
    EXPECT_EQ(sys.shell.saved_links().size(), 1u);
}

// Without a scripted answer, a Yes/No box answers No and a plain box OK; queued answers are used
// first, in order. Every box is recorded with its text and flags.
TEST(FakeDialogs, ScriptedAnswersAndRecords) {
    FakePlatform sys;
    EXPECT_EQ(dialogs().message_box(u"q", u"c", MB_YESNO_ | MB_ICONQUESTION_ | MB_SYSTEMMODAL_), IDNO_);
    EXPECT_EQ(dialogs().message_box(u"ok", u"c", MB_ICONINFORMATION_ | MB_SYSTEMMODAL_), IDOK_);
    sys.dialogs.push_message_box_answer(IDYES_);
    EXPECT_EQ(dialogs().message_box(u"q2", u"c", MB_YESNO_), IDYES_);
    ASSERT_EQ(sys.dialogs.boxes().size(), 3u);
    EXPECT_EQ(sys.dialogs.boxes()[0].flags, uint32_t{MB_YESNO_ | MB_ICONQUESTION_ | MB_SYSTEMMODAL_});
    EXPECT_EQ(sys.dialogs.boxes()[2].text, u"q2");

    // A browse call with nothing queued returns nothing. Queued answers come out in order, and
    // every call is recorded, answered or not.
    EXPECT_EQ(dialogs().browse_for_folder(u"t", 0x41), std::nullopt);
    sys.dialogs.push_browse_answer(u"E:\\Apps");
    sys.dialogs.push_browse_answer(std::nullopt);
    EXPECT_EQ(dialogs().browse_for_folder(u"t", 0x41), std::optional<std::u16string>(u"E:\\Apps"));
    EXPECT_EQ(dialogs().browse_for_folder(u"t", 0x41), std::nullopt);
    EXPECT_EQ(sys.dialogs.browses().size(), 3u);
    EXPECT_EQ(sys.dialogs.browses()[0].flags, 0x41u);
}

// `exit` throws `ProcessExit` carrying the code, so a test can catch it instead of ending.
// `fast_fail` throws `FastFail` and is not recorded among the exits.
TEST(FakeProcess, ExitThrowsAndSpawnNeedsAFile) {
    FakePlatform sys;
    try {
        process().exit(0);
        FAIL() << "exit returned";
    } catch (const ProcessExit& e) {
        EXPECT_EQ(e.code, 0);
    }
    EXPECT_THROW(process().fast_fail("boom"), FastFail);
    EXPECT_EQ(sys.process.exits(), std::vector<int>{0});

    const WinPath exe = P(u"C:\\Apps\\Vornak Plotmere\\VornakChart.exe");
    // Spawning needs an existing file; a folder is denied, and only successful spawns are
    // recorded.
    EXPECT_EQ(process().spawn_detached(exe).os_code(), ERROR_FILE_NOT_FOUND_);
    sys.fs.put_file(exe, "MZ");
    EXPECT_TRUE(process().spawn_detached(exe).ok());
    EXPECT_EQ(process().spawn_detached(P(u"C:\\Apps")).os_code(), ERROR_ACCESS_DENIED_);
    ASSERT_EQ(sys.process.spawned().size(), 1u);
    EXPECT_EQ(sys.process.spawned()[0], exe);

    // The current path is returned exactly as set, long-path prefix included, until an error is
    // scripted.
    sys.process.set_current_exe(P(u"\\\\?\\C:\\x\\vornak-plotmere.exe"));
    EXPECT_EQ(process().current_exe()->units(), u"\\\\?\\C:\\x\\vornak-plotmere.exe");
    sys.process.set_current_exe_error(ERROR_ACCESS_DENIED_);
    EXPECT_FALSE(process().current_exe().ok());
    sys.process.set_priority_result(false);
    EXPECT_FALSE(process().raise_priority_above_normal());
    EXPECT_EQ(sys.process.priority_calls(), 1);
}

// `sleep` advances the monotonic clock and the system time by the same amount and records the
// duration. The system time can be set, even negative. `advance` moves time without recording a
// sleep.
TEST(FakeClock, SleepAdvancesAndIsRecorded) {
    FakePlatform sys;
    const auto t0 = win::clock().now();
    const int64_t ms0 = win::clock().system_time_ms();
    win::clock().sleep(std::chrono::milliseconds(250));
    EXPECT_EQ(win::clock().now() - t0, std::chrono::milliseconds(250));
    EXPECT_EQ(win::clock().system_time_ms(), ms0 + 250);
    sys.clock.set_system_time_ms(-5);
    EXPECT_EQ(win::clock().system_time_ms(), -5);
    sys.clock.advance(std::chrono::milliseconds(10));
    EXPECT_EQ(win::clock().system_time_ms(), 5);
    EXPECT_EQ(sys.clock.sleeps(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250)});
}

// The temp folder comes from TEMP with a trailing backslash, and without TEMP it is another folder
// of the profile. Names ignore case. A value marked not Unicode reads as absent until it is set
// again. UTF-8 values round-trip unchanged.
TEST(FakeEnvironment, SetUnsetAndNotUnicode) {
    FakePlatform sys;
    EXPECT_EQ(env().temp_dir().units(), u"C:\\Users\\tester\\AppData\\Local\\Temp\\");
    sys.env.unset("APPDATA");
    EXPECT_EQ(env().var("APPDATA"), std::nullopt);
    sys.env.set_not_unicode("LOCALAPPDATA");
    EXPECT_EQ(env().var("LOCALAPPDATA"), std::nullopt);
    sys.env.set("localappdata", "E:\\L\xE1\xBB\x87");
    EXPECT_EQ(env().var("LOCALAPPDATA"), std::optional<std::string>("E:\\L\xE1\xBB\x87"));
    sys.env.unset("TEMP");
    EXPECT_EQ(env().temp_dir().units(), u"C:\\Users\\tester\\");
}

// Four threads each create 50 files in their own folder and 50 values under one shared key; each
// name is made from the thread and loop numbers, so no two collide.
TEST(FakePlatform, UsableFromSeveralThreads) {
    FakePlatform sys;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                const WinPath p = WinPath::from_utf8("C:\\T" + std::to_string(t) + "\\f" + std::to_string(i));
                (void)fs().create_dir_all(p.parent().value());
                auto w = fs().create(p);
                if (w.ok()) (void)(*w)->close();
                RegKey k = 0;
                if (registry().create_key(Hive::CurrentUser, u"Software\\Threads", &k) == ERROR_SUCCESS_) {
                    const auto name = text::utf8_to_utf16("v" + std::to_string(t) + "_" + std::to_string(i));
                    (void)registry().set_value(k, name, RegType::Sz, sz(u"x"));
                    (void)registry().close_key(k);
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    // 7 folders already present, plus 4 thread folders and 4 × 50 files, gives 7 + 4 × 51 = 211
    // entries.
    EXPECT_EQ(sys.fs.list_all().size(), 7u + 4u * 51u);  // 7 folders of the user, 4 folders, 200 files
    EXPECT_EQ(sys.registry.value_names(Hive::CurrentUser, u"Software\\Threads").size(), 200u);
}

}  // namespace
