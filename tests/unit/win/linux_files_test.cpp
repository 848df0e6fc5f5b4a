// Files through the drive map: Windows' error numbers, running programs that cannot be
// deleted, hidden files, free space and deletion at the next restart.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <fstream>
#include <sstream>

#include "linux_support.hpp"
#include "vornak/base/text.hpp"
#include "vornak/win/platform.hpp"

extern char** environ;

using namespace vornak;
using namespace vornak::win;
using vornak::win::testing::LinuxPlatformTest;
namespace stdfs = std::filesystem;

namespace {

WinPath P(std::u16string s) { return WinPath(std::move(s)); }

void put(const stdfs::path& p, const std::string& content) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

std::string slurp(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

using FilesTest = LinuxPlatformTest;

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
    EXPECT_TRUE(stdfs::exists(drive('c') / "a" / "f.txt"));
    EXPECT_FALSE(stdfs::exists(drive('d') / "f.txt"));
    EXPECT_EQ(fs().create(P(u"C:\\none\\f")).os_code(), ERROR_PATH_NOT_FOUND_);
    EXPECT_EQ(fs().read_all(P(u"C:\\a\\none")).os_code(), ERROR_FILE_NOT_FOUND_);
    EXPECT_EQ(fs().read_all(P(u"C:\\a")).os_code(), ERROR_ACCESS_DENIED_);
}

TEST_F(FilesTest, WriteReadRenameRemove) {
    auto w = fs().create(P(u"C:\\Users\\tester\\AppData\\Local\\Programs\\f.bin"));
    ASSERT_EQ(w.ok() ? 0u : w.os_code(), ERROR_PATH_NOT_FOUND_);
    ASSERT_TRUE(fs().create_dir_all(P(u"C:\\Users\\tester\\AppData\\Local\\Programs\\Vornak Plotmere")).ok());
    const WinPath marker = P(u"C:\\Users\\tester\\AppData\\Local\\Programs\\Vornak Plotmere\\.vornak_install_marker");
    auto m = fs().create(marker);
    ASSERT_TRUE(m.ok());
    const std::string text = "VORNAK_INSTALL_MARKER_V1\n";
    ASSERT_TRUE((*m)->write_all(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())).ok());
    ASSERT_TRUE((*m)->close().ok());
    EXPECT_FALSE((*m)->close().ok());
    EXPECT_TRUE(fs().is_file(marker));
    auto back = fs().read_all(marker);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(std::string(back->begin(), back->end()), text);

    // Creating again truncates, through any spelling of the name.
    auto again = fs().create(P(u"C:\\USERS\\TESTER\\AppData\\Local\\Programs\\VORNAK PLOTMERE\\.VORNAK_INSTALL_MARKER"));
    ASSERT_TRUE(again.ok());
    ASSERT_TRUE((*again)->close().ok());
    EXPECT_EQ(stdfs::file_size(drive('c') / "Users" / "tester" / "AppData" / "Local" / "Programs" / "Vornak Plotmere" /
                            ".vornak_install_marker"),
              0u);

    // A rename replaces an existing file, also one spelled differently.
    put(drive('c') / "t" / "Old.tmp", "old");
    put(drive('c') / "t" / "new", "new");
    ASSERT_TRUE(fs().rename(P(u"C:\\t\\new"), P(u"C:\\t\\old.tmp")).ok());
    EXPECT_EQ(slurp(drive('c') / "t" / "old.tmp"), "new");
    EXPECT_FALSE(stdfs::exists(drive('c') / "t" / "Old.tmp"));
    // A rename that only changes case takes the new spelling.
    ASSERT_TRUE(fs().rename(P(u"C:\\t\\old.tmp"), P(u"C:\\t\\OLD.TMP")).ok());
    EXPECT_TRUE(stdfs::exists(drive('c') / "t" / "OLD.TMP"));
    EXPECT_FALSE(stdfs::exists(drive('c') / "t" / "old.tmp"));

    put(drive('c') / "tree" / "a" / "b" / "c.txt", "c");
    put(drive('c') / "tree" / "d.txt", "d");
    stdfs::create_symlink(drive('c') / "t", drive('c') / "tree" / "link");
    ASSERT_TRUE(fs().remove_dir_all(P(u"C:\\Tree")).ok());
    EXPECT_FALSE(stdfs::exists(drive('c') / "tree"));
    EXPECT_TRUE(stdfs::exists(drive('c') / "t" / "OLD.TMP")) << "links are removed, not followed";
}

TEST_F(FilesTest, ProgramFilesAreExecutable) {
    auto w = fs().create(P(u"C:\\vornak-plotmere.exe"));
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE((*w)->close().ok());
    auto d = fs().create(P(u"C:\\icon.ico"));
    ASSERT_TRUE(d.ok());
    ASSERT_TRUE((*d)->close().ok());
    EXPECT_NE(stdfs::status(drive('c') / "vornak-plotmere.exe").permissions() & stdfs::perms::owner_exec, stdfs::perms::none);
    EXPECT_EQ(stdfs::status(drive('c') / "icon.ico").permissions() & stdfs::perms::owner_exec, stdfs::perms::none);

    // A program written under a scratch name and renamed into place can run.
    auto scratch = fs().create(P(u"C:\\.vornak-plotmere.exe.part"));
    ASSERT_TRUE(scratch.ok());
    ASSERT_TRUE((*scratch)->close().ok());
    ASSERT_EQ(stdfs::status(drive('c') / ".vornak-plotmere.exe.part").permissions() & stdfs::perms::owner_exec,
              stdfs::perms::none);
    ASSERT_TRUE(fs().rename(P(u"C:\\.vornak-plotmere.exe.part"), P(u"C:\\VornakChart.EXE")).ok());
    EXPECT_NE(stdfs::status(drive('c') / "VornakChart.EXE").permissions() & stdfs::perms::owner_exec, stdfs::perms::none);
}

// A copy of /bin/sleep started from inside the drive map stands for the running terminal.
class RunningProgramTest : public FilesTest {
protected:
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        FilesTest::TearDown();
    }
    void start(const stdfs::path& exe) {
        stdfs::create_directories(exe.parent_path());
        stdfs::copy_file("/bin/sleep", exe);
        stdfs::permissions(exe, stdfs::perms::owner_all);
        const std::string program = exe.string();
        char arg1[] = "600";
        char* argv[] = {const_cast<char*>(program.c_str()), arg1, nullptr};
        ASSERT_EQ(::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ), 0);
    }
    pid_t pid_ = -1;
};

TEST_F(RunningProgramTest, CannotBeDeletedButCanBeRenamed) {
    const stdfs::path dir = drive('c') / "Apps" / "Vornak Plotmere";
    start(dir / "vornak-plotmere.exe");
    put(dir / "zz.txt", "later in name order");
    const WinPath exe = P(u"C:\\Apps\\Vornak Plotmere\\vornak-plotmere.exe");

    const Status del = fs().remove_file(exe);
    EXPECT_EQ(del.os_code(), ERROR_ACCESS_DENIED_);
    EXPECT_EQ(del.error(), "Access is denied. (os error 5)");
    EXPECT_EQ(fs().create(exe).os_code(), ERROR_SHARING_VIOLATION_);

    put(drive('c') / "Apps" / "new.exe", "new");
    EXPECT_EQ(fs().rename(P(u"C:\\Apps\\new.exe"), exe).os_code(), ERROR_ACCESS_DENIED_) << "cannot be replaced";

    EXPECT_EQ(fs().remove_dir_all(P(u"C:\\Apps\\Vornak Plotmere")).os_code(), ERROR_ACCESS_DENIED_);
    EXPECT_TRUE(stdfs::exists(dir / "vornak-plotmere.exe")) << "the program and its folder stay";

    const WinPath aside = P(u"C:\\Apps\\.vornak_uninstalled_1700000000000.tmp");
    ASSERT_TRUE(fs().rename(exe, aside).ok());
    EXPECT_TRUE(stdfs::exists(drive('c') / "Apps" / ".vornak_uninstalled_1700000000000.tmp"));
    EXPECT_EQ(fs().remove_file(aside).os_code(), ERROR_ACCESS_DENIED_) << "still running under its new name";
    EXPECT_TRUE(fs().remove_dir_all(P(u"C:\\Apps\\Vornak Plotmere")).ok());
    EXPECT_FALSE(stdfs::exists(dir));
}

TEST_F(FilesTest, HiddenAttributeIsKeptAsSambaKeepsIt) {
    put(drive('c') / "f.tmp", "x");
    const WinPath f = P(u"C:\\F.TMP");
    EXPECT_EQ(fs().attributes(f), std::optional<uint32_t>(FILE_ATTRIBUTE_NORMAL_));
    ASSERT_TRUE(fs().set_attributes(f, FILE_ATTRIBUTE_HIDDEN_));
    EXPECT_EQ(fs().attributes(f), std::optional<uint32_t>(FILE_ATTRIBUTE_HIDDEN_));
    char buf[16] = {};
    const ssize_t n = ::getxattr((drive('c') / "f.tmp").c_str(), "user.DOSATTRIB", buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), std::string("0x2\0", 4));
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
    EXPECT_TRUE(fs().free_bytes_available(P(u"e:\\")).ok());
}

TEST_F(FilesTest, DeleteAtRebootAppendsToPendingFileRenameOperations) {
    put(drive('c') / "Apps" / "a.tmp", "");
    ASSERT_TRUE(fs().delete_at_reboot(P(u"C:\\Apps\\a.tmp")));
    ASSERT_TRUE(fs().delete_at_reboot(P(u"C:\\Users\\tester\\AppData\\Local\\Temp\\b.tmp")));
    RegKey k = 0;
    ASSERT_EQ(registry().open_key(Hive::LocalMachine, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", &k),
              ERROR_SUCCESS_);
    std::vector<uint8_t> buf(1024);
    uint32_t size = static_cast<uint32_t>(buf.size());
    RegType type = RegType::None;
    ASSERT_EQ(registry().query_value(k, u"PendingFileRenameOperations", &type, buf.data(), &size), ERROR_SUCCESS_);
    ASSERT_EQ(registry().close_key(k), ERROR_SUCCESS_);
    EXPECT_EQ(type, RegType::MultiSz);
    std::u16string units;
    for (uint32_t i = 0; i + 1 < size; i += 2) units.push_back(char16_t(buf[i] | (buf[i + 1] << 8)));
    const std::u16string want = std::u16string(u"\\??\\C:\\Apps\\a.tmp") + u'\0' + u'\0' +
                                u"\\??\\C:\\Users\\tester\\AppData\\Local\\Temp\\b.tmp" + u'\0' + u'\0' + u'\0';
    EXPECT_EQ(units, want);
    EXPECT_TRUE(stdfs::exists(root_ / "registry" / "HKEY_LOCAL_MACHINE.reg"));
}

}  // namespace
