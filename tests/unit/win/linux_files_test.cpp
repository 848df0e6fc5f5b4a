// Files through the drive map: Windows' error numbers, running programs that cannot be
// deleted, hidden files, free space and deletion at the next restart.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "linux_support.hpp"
#include "vornak/base/text.hpp"
#include "vornak/win/platform.hpp"

// Tests for the Windows-style file layer, fs(), and the registry, registry(), where each drive
// letter is a directory on the Linux host. The tests check that failures carry the Windows error
// code and its text, that names match in any letter case, and that files made through an open
// folder appear only at commit. They also check that running, open or mapped files resist deletion
// and that the registry's deferred deletions and renames are carried out. RunningProgramTest and
// PendingOperationsTest record every child process in pids_ so that end_all can kill and reap
// them. environ is declared so that posix_spawn can pass this process's environment on to the
// child.
extern char** environ;

using namespace vornak;
using namespace vornak::win;
using vornak::win::testing::LinuxPlatformTest;
using vornak::win::testing::P;
using vornak::win::testing::put;
using vornak::win::testing::slurp;
namespace stdfs = std::filesystem;

namespace {

// Whether the file system under dir makes files without a name; where it cannot, a pending file
// is written under its scratch name instead, which then shows until it is committed.
bool makes_unnamed_files(const stdfs::path& dir) {
    // O_TMPFILE asks for an inode with no directory entry, so the probe leaves nothing behind once
    // the descriptor is closed. Any failure, such as a file system that lacks support, counts as
    // false.
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

using FilesTest = LinuxPlatformTest;

// Each row's call runs while the array is built, top to bottom, before any check. Every call must
// fail, and both the code and the text from describe_os_error must match. A missing last component
// gives FILE_NOT_FOUND, while a missing parent or drive gives PATH_NOT_FOUND.
TEST_F(FilesTest, ErrorNumbersMatchWindows) {
    put(drive('c') / "a" / "f.txt", "x");
    stdfs::create_directories(drive('d'));
    stdfs::create_directories(drive('c') / "d");
    struct Row {
        const char* what;
        Status st;
        uint32_t code;
    };
    const Row rows[] = {
        {"remove missing file", fs().remove_file(P(u"C:\\a\\none")), ERROR_FILE_NOT_FOUND_},
        {"remove in missing folder", fs().remove_file(P(u"C:\\none\\f")), ERROR_PATH_NOT_FOUND_},
        {"remove a folder as a file", fs().remove_file(P(u"C:\\a")), ERROR_ACCESS_DENIED_},
        {"remove_dir_all of a file", fs().remove_dir_all(P(u"C:\\a\\f.txt")), ERROR_DIRECTORY_},
        {"remove_dir_all missing", fs().remove_dir_all(P(u"C:\\none")), ERROR_FILE_NOT_FOUND_},
        {"missing drive", fs().remove_file(P(u"Q:\\f")), ERROR_PATH_NOT_FOUND_},
        {"folder where a file is", fs().create_dir_all(P(u"C:\\a\\f.txt\\x")), ERROR_ALREADY_EXISTS_},
        {"rename missing", fs().rename(P(u"C:\\a\\none"), P(u"C:\\a\\b")), ERROR_FILE_NOT_FOUND_},
        {"rename into a missing folder", fs().rename(P(u"C:\\a\\f.txt"), P(u"C:\\none\\f.txt")), ERROR_PATH_NOT_FOUND_},
        {"rename to another drive", fs().rename(P(u"C:\\a\\f.txt"), P(u"D:\\f.txt")), ERROR_NOT_SAME_DEVICE_},
        {"rename over a folder", fs().rename(P(u"C:\\a\\f.txt"), P(u"C:\\d")), ERROR_ACCESS_DENIED_},
        {"share", fs().create_dir_all(P(u"\\\\server\\share\\x")), ERROR_BAD_NETPATH_},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_FALSE(r.st.ok());
        EXPECT_EQ(r.st.os_code(), r.code);
        EXPECT_EQ(r.st.error(), describe_os_error(r.code));
    }
    // The failed renames, across drives and onto the folder C:\d, must leave the source where it
    // was.
    EXPECT_TRUE(stdfs::exists(drive('c') / "a" / "f.txt"));
    EXPECT_FALSE(stdfs::exists(drive('d') / "f.txt"));
    EXPECT_EQ(fs().create(P(u"C:\\none\\f")).os_code(), ERROR_PATH_NOT_FOUND_);
    EXPECT_EQ(fs().read_all(P(u"C:\\a\\none")).os_code(), ERROR_FILE_NOT_FOUND_);
    EXPECT_EQ(fs().read_all(P(u"C:\\a")).os_code(), ERROR_ACCESS_DENIED_);
}

TEST_F(FilesTest, WriteReadRenameRemove) {
    auto w = fs().create(P(u"C:\\Users\\tester\\AppData\\Local\\Programs\\f.bin"));
    // A success is turned into 0, which can never equal the expected code, so the assertion fails
    // without reading os_code from an ok result.
    ASSERT_EQ(w.ok() ? 0u : w.os_code(), ERROR_PATH_NOT_FOUND_);
    ASSERT_TRUE(fs().create_dir_all(P(u"C:\\Users\\tester\\AppData\\Local\\Programs\\Vornak Plotmere")).ok());
    const WinPath marker = P(u"C:\\Users\\tester\\AppData\\Local\\Programs\\Vornak Plotmere\\.vornak_install_marker");
    auto m = fs().create(marker);
    ASSERT_TRUE(m.ok());
    const std::string text = "VORNAK_INSTALL_MARKER_V1\n";
    ASSERT_TRUE((*m)->write_all(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())).ok());
    ASSERT_TRUE((*m)->close().ok());
    // A second close of the same writer must report failure.
    EXPECT_FALSE((*m)->close().ok());
    EXPECT_TRUE(fs().is_file(marker));
    auto back = fs().read_all(marker);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(std::string(back->begin(), back->end()), text);

    // Creating again truncates, through any spelling of the name.
    auto again = fs().create(P(u"C:\\USERS\\TESTER\\AppData\\Local\\Programs\\VORNAK PLOTMERE\\.VORNAK_INSTALL_MARKER"));
    ASSERT_TRUE(again.ok());
    ASSERT_TRUE((*again)->close().ok());
    // The file keeps the spelling it has on disk and is now empty.
    EXPECT_EQ(stdfs::file_size(drive('c') / "Users" / "tester" / "AppData" / "Local" / "Programs" / "Vornak Plotmere" /
                            ".vornak_install_marker"),
              0u);

    // A rename replaces an existing file, also one spelled differently.
    put(drive('c') / "t" / "Old.tmp", "old");
    put(drive('c') / "t" / "new", "new");
    // The target old.tmp matches Old.tmp. The replaced file ends up under the spelling given to
    // the rename, and the old spelling is gone.
    ASSERT_TRUE(fs().rename(P(u"C:\\t\\new"), P(u"C:\\t\\old.tmp")).ok());
    EXPECT_EQ(slurp(drive('c') / "t" / "old.tmp"), "new");
    EXPECT_FALSE(stdfs::exists(drive('c') / "t" / "Old.tmp"));
    // A rename that only changes case takes the new spelling.
    ASSERT_TRUE(fs().rename(P(u"C:\\t\\old.tmp"), P(u"C:\\t\\OLD.TMP")).ok());
    EXPECT_TRUE(stdfs::exists(drive('c') / "t" / "OLD.TMP"));
    EXPECT_FALSE(stdfs::exists(drive('c') / "t" / "old.tmp"));

    put(drive('c') / "tree" / "a" / "b" / "c.txt", "c");
    put(drive('c') / "tree" / "d.txt", "d");
    // The link inside the tree points to C:\t. Removing the tree through the spelling C:\Tree must
    // delete the link itself and leave the folder it points to.
    stdfs::create_symlink(drive('c') / "t", drive('c') / "tree" / "link");
    ASSERT_TRUE(fs().remove_dir_all(P(u"C:\\Tree")).ok());
    EXPECT_FALSE(stdfs::exists(drive('c') / "tree"));
    EXPECT_TRUE(stdfs::exists(drive('c') / "t" / "OLD.TMP")) << "links are removed, not followed";
}

// The same replacing rename and create in a small folder and in one large enough for its names
// to be indexed: a name spelt differently finds the file that is there either way.
TEST_F(FilesTest, ReplacingFindsTheFileInAnyLetterCaseInSmallAndIndexedFolders) {
    // Two other names keep the folder small, and forty are taken as enough for it to be indexed.
    // Both run the same checks.
    for (const size_t others : {size_t{2}, size_t{40}}) {
        SCOPED_TRACE(others);
        const std::string dir = "folder" + std::to_string(others);
        const std::u16string win_dir = u"C:\\" + text::utf8_to_utf16(dir) + u"\\";
        for (size_t i = 0; i < others; ++i) put(drive('c') / dir / ("other" + std::to_string(i)), "o");
        put(drive('c') / dir / "Old.tmp", "old");
        put(drive('c') / dir / "new", "new");
        ASSERT_TRUE(fs().rename(P(win_dir + u"new"), P(win_dir + u"old.TMP")).ok());
        EXPECT_EQ(slurp(drive('c') / dir / "old.TMP"), "new");
        EXPECT_FALSE(stdfs::exists(drive('c') / dir / "Old.tmp"));
        EXPECT_FALSE(stdfs::exists(drive('c') / dir / "new"));

        // Creating over it empties the file that is there, under its spelling on disk.
        auto again = fs().create(P(win_dir + u"OLD.tmp"));
        ASSERT_TRUE(again.ok());
        ASSERT_TRUE((*again)->close().ok());
        EXPECT_EQ(stdfs::file_size(drive('c') / dir / "old.TMP"), 0u);
        EXPECT_FALSE(stdfs::exists(drive('c') / dir / "OLD.tmp"));
        // A file another program put there since is found as well, not made a second time.
        put(drive('c') / dir / "Later.txt", "later");
        auto later = fs().create(P(win_dir + u"LATER.TXT"));
        ASSERT_TRUE(later.ok());
        ASSERT_TRUE((*later)->close().ok());
        EXPECT_EQ(stdfs::file_size(drive('c') / dir / "Later.txt"), 0u);
        EXPECT_FALSE(stdfs::exists(drive('c') / dir / "LATER.TXT"));
        // A folder in the way of a new file is refused, not emptied or replaced.
        stdfs::create_directories(drive('c') / dir / "Sub");
        // A folder matching in another case makes both create and rename fail with ACCESS_DENIED,
        // and the folder is left in place.
        EXPECT_EQ(fs().create(P(win_dir + u"sub")).os_code(), ERROR_ACCESS_DENIED_);
        EXPECT_EQ(fs().rename(P(win_dir + u"old.TMP"), P(win_dir + u"SUB")).os_code(), ERROR_ACCESS_DENIED_);
        EXPECT_TRUE(stdfs::is_directory(drive('c') / dir / "Sub"));
    }
}

// The folder's names, sorted.
std::vector<std::string> names_in(const stdfs::path& dir) {
    std::vector<std::string> names;
    // Only the file names are kept. Sorting makes the result independent of the directory's
    // iteration order. std::filesystem throws if dir is missing.
    for (const auto& e : stdfs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A view over the string's own bytes with no copy, so the string must outlive the span. The
// literals used here do.
std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// A file made through an open folder takes its name only at commit, whatever is there: nothing,
// a file under the same or another spelling (made after the folder's names were read, before the
// file was made or while it was written), a folder. Each case in a small folder and in one large
// enough to be indexed.
TEST_F(FilesTest, PendingFilesTakeTheirNameOnlyAtCommit) {
    struct Case {
        const char* what;
        const char* existing;  // what is in the folder ("" none), a file "old" or a folder
        bool existing_is_dir;
        bool made_while_written;  // else before the file is made
        bool commit;              // else the file is dropped half-written
    };
    const Case cases[] = {
        {"new name", "", false, false, true},
        {"new name dropped half-written", "", false, false, false},
        {"same spelling replaced", "part.bin", false, false, true},
        {"other spelling replaced", "Part.BIN", false, false, true},
        {"other spelling dropped half-written", "Part.BIN", false, false, false},
        {"folder in the way", "PART.bin", true, false, true},
        {"same spelling made while written", "part.bin", false, true, true},
        {"other spelling made while written", "pART.bin", false, true, true},
    };
    for (const size_t others : {size_t{2}, size_t{40}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(others) + " other names");
            // Each pair of size and case gets its own folder; for example, the fourth case with
            // forty others gets "f40_3". This keeps the sixteen runs from seeing each other's
            // files.
            const std::string dir_name = "f" + std::to_string(others) + "_" + std::to_string(&c - cases);
            const stdfs::path dir = drive('c') / dir_name;
            for (size_t i = 0; i < others; ++i) put(dir / ("other" + std::to_string(i)), "o");
            const WinPath win_dir = P(u"C:\\" + text::utf8_to_utf16(dir_name));
            auto folder = fs().open_folder(win_dir);
            ASSERT_TRUE(folder.ok()) << folder.error();
            // Made after the folder was opened and its names read (and, when large, indexed).
            EXPECT_FALSE(fs().exists(win_dir.join(u"nothing")));
            const auto make_existing = [&] {
                // An empty existing string means the folder holds no entry of that name.
                if (*c.existing == 0) return;
                if (c.existing_is_dir) stdfs::create_directories(dir / c.existing / "inside");
                else put(dir / c.existing, "old");
            };
            if (!c.made_while_written) make_existing();
            const std::vector<std::string> before = names_in(dir);

            auto file = (*folder)->create_pending(u"part.bin", u".scratch_1.tmp");
            ASSERT_TRUE(file.ok()) << file.error();
            // The contents are written in two parts, "ne" now and "w" later, so a commit that
            // keeps only the first write would show as "ne" and not "new".
            ASSERT_TRUE((*file)->write_all(bytes_of("ne")).ok());
            // While it is written nothing of it shows, where the file system makes files
            // without a name; elsewhere only its scratch name does.
            if (makes_unnamed_files(dir)) {
                EXPECT_EQ(names_in(dir), before);
            } else {
                std::vector<std::string> with_scratch = before;
                with_scratch.push_back(".scratch_1.tmp");
                std::sort(with_scratch.begin(), with_scratch.end());
                EXPECT_EQ(names_in(dir), with_scratch);
            }
            if (c.made_while_written) make_existing();
            if (!c.commit) {
                // Destroying the pending file without a commit must leave the folder as it was and
                // keep any existing file's contents.
                file->reset();
                EXPECT_EQ(names_in(dir), before);
                if (*c.existing != 0) {
                    EXPECT_EQ(slurp(dir / c.existing), "old");
                }
                continue;
            }
            ASSERT_TRUE((*file)->write_all(bytes_of("w")).ok());
            // Closing does not publish the file: until commit, part.bin is still missing, or the
            // existing file still reads "old".
            ASSERT_TRUE((*file)->close().ok());
            if (*c.existing == 0) {
                EXPECT_FALSE(stdfs::exists(dir / "part.bin"));
            } else if (!c.existing_is_dir) {
                EXPECT_EQ(slurp(dir / c.existing), "old");
            }
            if (c.existing_is_dir) {
                EXPECT_EQ((*file)->commit().os_code(), ERROR_ACCESS_DENIED_);
                EXPECT_TRUE(stdfs::is_directory(dir / c.existing / "inside"));
                // Once the folder is moved away, the same file goes in.
                ASSERT_TRUE(fs().rename(win_dir.join(u"part.bin"), P(u"C:\\moved_" + text::utf8_to_utf16(dir_name))).ok());
            }
            ASSERT_TRUE((*file)->commit().ok());
            file->reset();
            // After commit the file holds "new" under the spelling part.bin even when the one it
            // replaced was spelled otherwise. The next check shows that neither the old spelling
            // nor the scratch name is left.
            EXPECT_EQ(slurp(dir / "part.bin"), "new");
            std::vector<std::string> expected;
            for (size_t i = 0; i < others; ++i) expected.push_back("other" + std::to_string(i));
            expected.push_back("part.bin");
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(names_in(dir), expected);
        }
    }
}

TEST_F(FilesTest, PendingFilesInAMissingFolderOrWithBadNames) {
    put(drive('c') / "file", "f");
    // A missing last component gives FILE_NOT_FOUND and a missing parent gives PATH_NOT_FOUND.
    // C:\FILE finds the file "file" and is refused as not a folder.
    EXPECT_EQ(fs().open_folder(P(u"C:\\none")).os_code(), ERROR_FILE_NOT_FOUND_);
    EXPECT_EQ(fs().open_folder(P(u"C:\\none\\deeper")).os_code(), ERROR_PATH_NOT_FOUND_);
    EXPECT_EQ(fs().open_folder(P(u"C:\\FILE")).os_code(), ERROR_DIRECTORY_);
    auto folder = fs().open_folder(P(u"C:\\"));
    ASSERT_TRUE(folder.ok());
    for (const std::u16string_view bad : {u"", u".", u"..", u"a\\b", u"a/b"}) {
        EXPECT_EQ((*folder)->create_pending(bad, u".scratch.tmp").os_code(), ERROR_INVALID_NAME_);
        EXPECT_EQ((*folder)->create_pending(u"good", bad).os_code(), ERROR_INVALID_NAME_);
    }
    EXPECT_EQ(names_in(drive('c')), std::vector<std::string>{"file"});
}

TEST_F(FilesTest, ProgramFilesAreExecutable) {
    auto w = fs().create(P(u"C:\\vornak-plotmere.exe"));
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE((*w)->close().ok());
    auto d = fs().create(P(u"C:\\icon.ico"));
    ASSERT_TRUE(d.ok());
    ASSERT_TRUE((*d)->close().ok());
    // A new .exe gets the owner's execute bit and an .ico does not.
    EXPECT_NE(stdfs::status(drive('c') / "vornak-plotmere.exe").permissions() & stdfs::perms::owner_exec, stdfs::perms::none);
    EXPECT_EQ(stdfs::status(drive('c') / "icon.ico").permissions() & stdfs::perms::owner_exec, stdfs::perms::none);

    // A program written under a scratch name and renamed into place can run.
    auto scratch = fs().create(P(u"C:\\.vornak-plotmere.exe.part"));
    ASSERT_TRUE(scratch.ok());
    ASSERT_TRUE((*scratch)->close().ok());
    // The scratch name ends in .part, so it is made without the execute bit. The rename to .EXE,
    // in capitals, adds it.
    ASSERT_EQ(stdfs::status(drive('c') / ".vornak-plotmere.exe.part").permissions() & stdfs::perms::owner_exec,
              stdfs::perms::none);
    ASSERT_TRUE(fs().rename(P(u"C:\\.vornak-plotmere.exe.part"), P(u"C:\\VornakChart.EXE")).ok());
    EXPECT_NE(stdfs::status(drive('c') / "VornakChart.EXE").permissions() & stdfs::perms::owner_exec, stdfs::perms::none);

    // So can one made through an open folder, with or without a file to replace.
    auto folder = fs().open_folder(P(u"C:\\"));
    ASSERT_TRUE(folder.ok());
    // Fresh.exe is new, while vornakchart.exe matches VornakChart.EXE from above in another case.
    // Each commit has nothing written, so it leaves an empty file.
    for (const std::u16string_view name : {u"Fresh.exe", u"vornakchart.exe"}) {
        auto pending = (*folder)->create_pending(name, u".scratch.tmp");
        ASSERT_TRUE(pending.ok());
        ASSERT_TRUE((*pending)->commit().ok());
    }
    EXPECT_NE(stdfs::status(drive('c') / "Fresh.exe").permissions() & stdfs::perms::owner_exec, stdfs::perms::none);
    EXPECT_NE(stdfs::status(drive('c') / "vornakchart.exe").permissions() & stdfs::perms::owner_exec, stdfs::perms::none);
}

// A copy of /bin/sleep started from inside the drive map stands for the running terminal.
class RunningProgramTest : public FilesTest {
protected:
    void TearDown() override {
        // The programs are killed and reaped before the base class's teardown runs.
        end_all();
        FilesTest::TearDown();
    }
    // posix_spawn returns once the program runs: /proc already shows it as the process's image.
    void start(const stdfs::path& exe) {
        stdfs::create_directories(exe.parent_path());
        // copy_file with default options throws if exe already exists, so each path can be started
        // only once per test.
        stdfs::copy_file("/bin/sleep", exe);
        // Sets the permissions to exactly 0700, so the copy can run.
        stdfs::permissions(exe, stdfs::perms::owner_all);
        const std::string program = exe.string();
        // Sleep runs for 600 seconds, far longer than a test; end_all ends it.
        char arg1[] = "600";
        char* argv[] = {const_cast<char*>(program.c_str()), arg1, nullptr};
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
        pids_.push_back(pid);
    }
    void end_all() {
        // SIGKILL and then waitpid reap each child, so none is left as a zombie. Clearing the list
        // keeps a second call from signalling pids that may have been reused.
        for (pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        pids_.clear();
    }
    // Shared by start, hold_open and end_all, so a single end_all releases every holder.
    std::vector<pid_t> pids_;
};

TEST_F(RunningProgramTest, CannotBeDeletedButCanBeRenamed) {
    const stdfs::path dir = drive('c') / "Apps" / "Vornak Plotmere";
    start(dir / "vornak-plotmere.exe");
    put(dir / "zz.txt", "later in name order");
    const WinPath exe = P(u"C:\\Apps\\Vornak Plotmere\\vornak-plotmere.exe");

    const Status del = fs().remove_file(exe);
    EXPECT_EQ(del.os_code(), ERROR_ACCESS_DENIED_);
    // Code 5 with the standard text in the form "<text> (os error N)".
    EXPECT_EQ(del.error(), "Access is denied. (os error 5)");
    // Truncating a running program gives SHARING_VIOLATION, not ACCESS_DENIED.
    EXPECT_EQ(fs().create(exe).os_code(), ERROR_SHARING_VIOLATION_);

    put(drive('c') / "Apps" / "new.exe", "new");
    EXPECT_EQ(fs().rename(P(u"C:\\Apps\\new.exe"), exe).os_code(), ERROR_ACCESS_DENIED_) << "cannot be replaced";

    EXPECT_EQ(fs().remove_dir_all(P(u"C:\\Apps\\Vornak Plotmere")).os_code(), ERROR_ACCESS_DENIED_);
    EXPECT_TRUE(stdfs::exists(dir / "vornak-plotmere.exe")) << "the program and its folder stay";

    // Nor can a file made through its open folder take its place.
    auto folder = fs().open_folder(P(u"C:\\Apps\\Vornak Plotmere"));
    ASSERT_TRUE(folder.ok());
    // The pending name differs from the program's only in case, yet its commit is still refused.
    auto pending = (*folder)->create_pending(u"Vornak-Plotmere.exe", u".scratch.tmp");
    ASSERT_TRUE(pending.ok());
    EXPECT_EQ((*pending)->commit().os_code(), ERROR_ACCESS_DENIED_);
    pending->reset();
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"vornak-plotmere.exe", "zz.txt"}));

    const WinPath aside = P(u"C:\\Apps\\.vornak_uninstalled_1700000000000.tmp");
    // Renaming the running program is allowed. It stays undeletable under its new name, and with
    // it moved out, its old folder can be removed.
    ASSERT_TRUE(fs().rename(exe, aside).ok());
    EXPECT_TRUE(stdfs::exists(drive('c') / "Apps" / ".vornak_uninstalled_1700000000000.tmp"));
    EXPECT_EQ(fs().remove_file(aside).os_code(), ERROR_ACCESS_DENIED_) << "still running under its new name";
    EXPECT_TRUE(fs().remove_dir_all(P(u"C:\\Apps\\Vornak Plotmere")).ok());
    EXPECT_FALSE(stdfs::exists(dir));
}

TEST_F(FilesTest, HiddenAttributeIsKeptAsSambaKeepsIt) {
    put(drive('c') / "f.tmp", "x");
    const WinPath f = P(u"C:\\F.TMP");
    // A plain file with no attribute set reports NORMAL.
    EXPECT_EQ(fs().attributes(f), std::optional<uint32_t>(FILE_ATTRIBUTE_NORMAL_));
    ASSERT_TRUE(fs().set_attributes(f, FILE_ATTRIBUTE_HIDDEN_));
    EXPECT_EQ(fs().attributes(f), std::optional<uint32_t>(FILE_ATTRIBUTE_HIDDEN_));
    char buf[16] = {};
    // The hidden bit is kept in the user.DOSATTRIB extended attribute as the text "0x2" followed
    // by a NUL, four bytes in all. If getxattr fails, n is negative, the compared string is empty
    // and the check fails.
    const ssize_t n = ::getxattr((drive('c') / "f.tmp").c_str(), "user.DOSATTRIB", buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), std::string("0x2\0", 4));
    // For a missing file, setting attributes returns false and reading them gives no value.
    EXPECT_FALSE(fs().set_attributes(P(u"C:\\missing"), FILE_ATTRIBUTE_HIDDEN_));
    EXPECT_EQ(fs().attributes(P(u"C:\\missing")), std::nullopt);
    stdfs::create_directories(drive('c') / "dir");
    EXPECT_EQ(fs().attributes(P(u"C:\\dir")), std::optional<uint32_t>(FILE_ATTRIBUTE_DIRECTORY_));
}

TEST_F(FilesTest, FreeSpaceOfADriveAndOfAMissingOne) {
    auto c = fs().free_bytes_available(P(u"C:\\"));
    ASSERT_TRUE(c.ok());
    struct statvfs vfs;
    ASSERT_EQ(::statvfs(drive('c').c_str(), &vfs), 0);
    // Other programs write meanwhile: the figure is the file system's, within a margin.
    const double expected = static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize);
    EXPECT_NEAR(static_cast<double>(*c), expected, 256.0 * 1024 * 1024);
    EXPECT_GT(*c, 0u);
    auto q = fs().free_bytes_available(P(u"Q:\\"));
    ASSERT_FALSE(q.ok());
    EXPECT_EQ(q.os_code(), ERROR_PATH_NOT_FOUND_);
    stdfs::create_directories(drive('e'));
    // A lowercase drive letter is accepted once its directory exists, while Q: has no directory
    // and gives PATH_NOT_FOUND.
    EXPECT_TRUE(fs().free_bytes_available(P(u"e:\\")).ok());
}

TEST_F(FilesTest, DeleteAtRebootAppendsToPendingFileRenameOperations) {
    put(drive('c') / "Apps" / "a.tmp", "");
    ASSERT_TRUE(fs().delete_at_reboot(P(u"C:\\Apps\\a.tmp")));
    // b.tmp was never made, so recording a deletion does not need the file to exist.
    ASSERT_TRUE(fs().delete_at_reboot(P(u"C:\\Users\\tester\\AppData\\Local\\Temp\\b.tmp")));
    RegKey k = 0;
    ASSERT_EQ(registry().open_key(Hive::LocalMachine, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", &k),
              ERROR_SUCCESS_);
    std::vector<uint8_t> buf(1024);
    // size goes in as the buffer's length and comes back as the data's length in bytes.
    uint32_t size = static_cast<uint32_t>(buf.size());
    RegType type = RegType::None;
    ASSERT_EQ(registry().query_value(k, u"PendingFileRenameOperations", &type, buf.data(), &size), ERROR_SUCCESS_);
    ASSERT_EQ(registry().close_key(k), ERROR_SUCCESS_);
    EXPECT_EQ(type, RegType::MultiSz);
    std::u16string units;
    // Decodes UTF-16 little-endian, two bytes per unit; i + 1 < size drops a lone trailing byte.
    for (uint32_t i = 0; i + 1 < size; i += 2) units.push_back(char16_t(buf[i] | (buf[i + 1] << 8)));
    const std::u16string want = std::u16string(u"\\??\\C:\\Apps\\a.tmp") + u'\0' + u'\0' +
                                u"\\??\\C:\\Users\\tester\\AppData\\Local\\Temp\\b.tmp" + u'\0' + u'\0' + u'\0';
    EXPECT_EQ(units, want);
    // Writing to the registry persists the hive as a file under root_.
    EXPECT_TRUE(stdfs::exists(root_ / "registry" / "HKEY_LOCAL_MACHINE.reg"));
}

// PendingFileRenameOperations as text: entries separated by NULs, closed by one more.
std::vector<uint8_t> multi(const std::vector<std::u16string>& texts) {
    // Worked example: {u"a", u""} gives 61 00, 00 00, 00 00, 00 00, which is 8 bytes: the unit, a
    // NUL for "a", a NUL for the empty text and the closing NUL.
    std::vector<uint8_t> out;
    for (const auto& t : texts) {
        for (char16_t c : t) {
            out.push_back(static_cast<uint8_t>(c & 0xFF));
            out.push_back(static_cast<uint8_t>(c >> 8));
        }
        out.push_back(0);
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

constexpr std::u16string_view kSessionManager = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

void set_pending(const std::vector<uint8_t>& data) {
    RegKey k = 0;
    // create_key makes the key if it is missing, and set_value replaces any value already there.
    ASSERT_EQ(registry().create_key(Hive::LocalMachine, kSessionManager, &k), ERROR_SUCCESS_);
    ASSERT_EQ(registry().set_value(k, u"PendingFileRenameOperations", RegType::MultiSz, data), ERROR_SUCCESS_);
    ASSERT_EQ(registry().close_key(k), ERROR_SUCCESS_);
}

// The value's data; none when the value (or its key) is missing.
std::optional<std::vector<uint8_t>> pending() {
    RegKey k = 0;
    if (registry().open_key(Hive::LocalMachine, kSessionManager, &k) != ERROR_SUCCESS_) return std::nullopt;
    // Values up to 4096 bytes fit. The buffer is then cut to the length the query returned.
    std::vector<uint8_t> buf(4096);
    uint32_t size = static_cast<uint32_t>(buf.size());
    const LStatus st = registry().query_value(k, u"PendingFileRenameOperations", nullptr, buf.data(), &size);
    // EXPECT rather than ASSERT, because ASSERT_* needs a function returning void and this one
    // returns a value.
    EXPECT_EQ(registry().close_key(k), ERROR_SUCCESS_);
    if (st != ERROR_SUCCESS_) return std::nullopt;
    buf.resize(size);
    return buf;
}

// Processes that hold a file: besides the running program, one has it open, one has it mapped
// (and its descriptor closed). Each has taken hold before its start returns.
class PendingOperationsTest : public RunningProgramTest {
protected:
    // The pipe makes the parent wait until the child has opened the file, and mapped it when
    // asked.
    void hold_open(const stdfs::path& p, bool map_it) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int fd = ::open(p.c_str(), O_RDONLY);
            // _exit skips the parent's atexit handlers and gtest state copied into the child.
            if (fd < 0) ::_exit(1);
            if (map_it) {
                // The mapping of one byte keeps the file held after the descriptor is closed, so
                // only the mapping holds it.
                if (::mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, fd, 0) == MAP_FAILED) ::_exit(1);
                ::close(fd);
            }
            (void)!::write(ready[1], "r", 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the holder did not take hold of " << p;
        ::close(ready[0]);
        // Recorded in pids_ so that end_all kills the holder along with any started programs.
        pids_.push_back(pid);
    }
};

TEST_F(PendingOperationsTest, CarriedOutForFilesNoProcessHolds) {
    const stdfs::path c = drive('c');
    for (const char* f : {"Apps/free.tmp", "Apps/Free2.tmp", "Apps/open.tmp", "Apps/mapped.tmp", "Full/keep.txt"}) put(c / f, "data");
    put(c / "r" / "from.txt", "from");
    put(c / "r" / "a.txt", "a");
    put(c / "r" / "b.txt", "b");
    put(c / "r" / "c.txt", "c");
    put(c / "r" / "d.txt", "d");
    stdfs::create_directories(c / "Empty");
    hold_open(c / "Apps" / "open.tmp", false);
    hold_open(c / "Apps" / "mapped.tmp", true);
    start(c / "Apps" / ".vornak_uninstalled_1.tmp");

    struct Entry {
        std::u16string source, target;
        bool stays_at_first, stays_at_second;  // the holders run during the first call only
    };
    // Missing files and drives are dropped as if done, and an empty folder is removed. A folder
    // with contents, a rename onto an existing target without the ! prefix, and a UNC path stay
    // through both runs.
    const std::vector<Entry> entries = {
        {u"\\??\\C:\\Apps\\free.tmp", u"", false, false},
        {u"\\??\\C:\\APPS\\FREE2.TMP", u"", false, false},
        {u"\\??\\C:\\Apps\\open.tmp", u"", true, false},
        {u"\\??\\C:\\Apps\\mapped.tmp", u"", true, false},
        {u"\\??\\C:\\Apps\\.vornak_uninstalled_1.tmp", u"", true, false},
        {u"\\??\\C:\\Apps\\never there.tmp", u"", false, false},
        {u"\\??\\Q:\\no drive.tmp", u"", false, false},
        {u"\\??\\C:\\Empty", u"", false, false},
        {u"\\??\\C:\\Full", u"", true, true},
        {u"\\??\\C:\\r\\from.txt", u"\\??\\C:\\r\\to.txt", false, false},
        {u"\\??\\C:\\r\\a.txt", u"!\\??\\C:\\r\\b.txt", false, false},
        {u"\\??\\C:\\r\\c.txt", u"\\??\\C:\\r\\d.txt", true, true},
        {u"\\??\\UNC\\server\\share\\x.tmp", u"", true, true},
    };
    std::vector<std::u16string> texts;
    for (const auto& e : entries) {
        texts.push_back(e.source);
        texts.push_back(e.target);
    }
    set_pending(multi(texts));

    // What stays is the entries as they were recorded, in their order.
    auto remaining = [&](bool second) {
        std::vector<std::u16string> out;
        for (const auto& e : entries) {
            if (second ? e.stays_at_second : e.stays_at_first) {
                out.push_back(e.source);
                out.push_back(e.target);
            }
        }
        return multi(out);
    };
    ASSERT_TRUE(fs().run_pending_file_operations().ok());
    EXPECT_EQ(pending(), remaining(false));
    for (const char* gone : {"Apps/free.tmp", "Apps/Free2.tmp", "Empty", "r/from.txt", "r/a.txt"}) {
        EXPECT_FALSE(stdfs::exists(c / gone)) << gone;
    }
    for (const char* held : {"Apps/open.tmp", "Apps/mapped.tmp", "Apps/.vornak_uninstalled_1.tmp", "Full/keep.txt"}) {
        EXPECT_TRUE(stdfs::exists(c / held)) << held;
    }
    EXPECT_EQ(slurp(c / "r" / "to.txt"), "from");
    EXPECT_EQ(slurp(c / "r" / "b.txt"), "a") << "a target marked ! is replaced";
    EXPECT_EQ(slurp(c / "r" / "c.txt"), "c") << "a target without ! is not replaced";
    EXPECT_EQ(slurp(c / "r" / "d.txt"), "d");

    // Once nothing holds them, the next start carries them out.
    end_all();
    ASSERT_TRUE(fs().run_pending_file_operations().ok());
    EXPECT_EQ(pending(), remaining(true));
    EXPECT_EQ(std::vector<stdfs::path>(stdfs::directory_iterator(c / "Apps"), stdfs::directory_iterator()),
              std::vector<stdfs::path>{});
}

TEST_F(PendingOperationsTest, TheValueGoesWhenItsListIsDoneAndNothingIsWrittenWhenThereIsNone) {
    ASSERT_TRUE(fs().run_pending_file_operations().ok());
    // With no value to act on, the run writes no hive file at all.
    EXPECT_FALSE(stdfs::exists(root_ / "registry" / "HKEY_LOCAL_MACHINE.reg")) << "nothing to do writes nothing";

    put(drive('c') / "Apps" / "x.tmp", "");
    ASSERT_TRUE(fs().delete_at_reboot(P(u"C:\\Apps\\x.tmp")));
    ASSERT_TRUE(fs().run_pending_file_operations().ok());
    EXPECT_FALSE(stdfs::exists(drive('c') / "Apps" / "x.tmp"));
    EXPECT_EQ(pending(), std::nullopt) << "the value goes, as at restart";
    RegKey k = 0;
    EXPECT_EQ(registry().open_key(Hive::LocalMachine, kSessionManager, &k), ERROR_SUCCESS_);
    EXPECT_EQ(registry().close_key(k), ERROR_SUCCESS_);

    // A value that is not a list of pairs is left as it is, and nothing is touched.
    put(drive('c') / "Apps" / "y.tmp", "");
    // Fifteen bytes, an odd length with no NUL terminators, so it cannot be read as pairs. The run
    // fails with INVALID_DATA, leaves the value as it is and does not touch y.tmp.
    const std::vector<uint8_t> odd = {'\\', 0, '?', 0, '?', 0, '\\', 0, 'C', 0, ':', 0, '\\', 0, 'y'};
    set_pending(odd);
    EXPECT_EQ(fs().run_pending_file_operations().os_code(), ERROR_INVALID_DATA_);
    EXPECT_EQ(pending(), odd);
    EXPECT_TRUE(stdfs::exists(drive('c') / "Apps" / "y.tmp"));
}

}  // namespace
