// Shell, dialogs, process and clock of the Linux stand-in.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "linux_support.hpp"
#include "vornak/base/text.hpp"
#include "vornak/win/platform.hpp"

using namespace vornak;
using namespace vornak::win;
using vornak::win::testing::LinuxPlatformTest;
using vornak::win::testing::P;
using vornak::win::testing::put;
using vornak::win::testing::slurp;
namespace stdfs = std::filesystem;

namespace {

// Writes a /bin/sh script, making its folder first; owner_all sets the mode to read, write and
// execute for the owner only, so the script can run.
void write_script(const stdfs::path& p, const std::string& body) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n" << body;
    stdfs::permissions(p, stdfs::perms::owner_all);
}

// Waits for a file another process writes, up to a bound; no timing is asserted.
bool wait_for_file(const stdfs::path& p) {
    // Polls every 10 ms for up to 120 s; a file counts only once it is non-empty.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120); std::chrono::steady_clock::now() < end;) {
        if (stdfs::exists(p) && stdfs::file_size(p) > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Runs cmd through the shell and returns its standard output. A failed popen gives an empty
// string, the same as a command with no output, and the exit status is ignored.
std::string run_capture(const std::string& cmd) {
    std::string out;
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
    return out;
}

// Standard input from /dev/null and no display, so that no dialog and no prompt can appear.
class Unattended {
public:
    // Unsets both display variables through the test's EnvGuard and points stdin at /dev/null,
    // keeping a duplicate of the old stdin so it can be put back.
    explicit Unattended(vornak::win::testing::EnvGuard& env) {
        env.unset("DISPLAY");
        env.unset("WAYLAND_DISPLAY");
        saved_ = ::dup(STDIN_FILENO);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        ::close(null);
    }
    // Puts the saved stdin back on descriptor 0 and closes the duplicate.
    ~Unattended() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }

private:
    int saved_;
};

using ShellTest = LinuxPlatformTest;

// The opener script logs its argument count and first argument, then exits with OPENER_STATUS.
// Text full of shell syntax must arrive as one argument, byte for byte, and run nothing. The exit
// status maps to the result: 0 gives 42, 2 gives ERROR_FILE_NOT_FOUND_, and every other status
// tried gives SE_ERR_NOASSOC_.
TEST_F(ShellTest, OpenerGetsTheTextAsOneArgumentAndItsStatusIsMapped) {
    const stdfs::path log = root_ / "opened.txt";
    const stdfs::path opener = root_ / "bin" / "opener";
    // printf writes $# and $1 on separate lines, so the log reads 1, newline, the text, newline.
    write_script(opener, "printf '%s\\n' \"$#\" \"$1\" > '" + log.string() + "'\nexit \"${OPENER_STATUS:-0}\"\n");
    env_.set("VORNAK_OPEN_COMMAND", opener.string());
    const std::u16string nasty = u"https://t.me/x?a=1&b=$(touch pwned);rm -rf / `id` \"q\"";
    EXPECT_EQ(shell().shell_execute_open(nasty), 42);
    EXPECT_EQ(slurp(log), "1\n" + text::utf16_to_utf8_lossy(nasty) + "\n");
    // A relative path: a command substitution run by a shell would have created pwned in the
    // working directory.
    EXPECT_FALSE(stdfs::exists("pwned"));

    struct Row {
        const char* status;
        intptr_t result;
    };
    for (const Row& r : {Row{"0", 42}, Row{"2", ERROR_FILE_NOT_FOUND_}, Row{"3", SE_ERR_NOASSOC_}, Row{"4", SE_ERR_NOASSOC_},
                         Row{"1", SE_ERR_NOASSOC_}}) {
        SCOPED_TRACE(r.status);
        env_.set("OPENER_STATUS", r.status);
        EXPECT_EQ(shell().shell_execute_open(u"tg://resolve?domain=vornak"), r.result);
    }
    // A file on a drive reaches the opener as its host path; a missing one is not opened.
    env_.set("OPENER_STATUS", "0");
    stdfs::create_directories(drive('c') / "Docs");
    std::ofstream(drive('c') / "Docs" / "Read Me.txt") << "x";
    // The drive path is matched without regard to case and handed to the opener as the host path
    // with the names' real case.
    EXPECT_EQ(shell().shell_execute_open(u"c:\\docs\\read me.txt"), 42);
    EXPECT_EQ(slurp(log), "1\n" + (drive('c') / "Docs" / "Read Me.txt").string() + "\n");
    // A missing file in an existing folder and a missing folder give different errors.
    EXPECT_EQ(shell().shell_execute_open(u"C:\\Docs\\missing.txt"), ERROR_FILE_NOT_FOUND_);
    EXPECT_EQ(shell().shell_execute_open(u"C:\\NoFolder\\missing.txt"), ERROR_PATH_NOT_FOUND_);

    env_.set("VORNAK_OPEN_COMMAND", (root_ / "bin" / "missing-opener").string());
    // An opener that cannot be run is reported as no association.
    EXPECT_EQ(shell().shell_execute_open(u"https://vornak.example"), SE_ERR_NOASSOC_);
}

// Each shortcut is saved, then read back with the lnkinfo tool, whose report must return the
// target, working directory, icon location, icon index and description, non-ASCII text included.
TEST_F(ShellTest, ShortcutsReadBackWithLnkinfo) {
    // command -v prints nothing when lnkinfo is not on PATH.
    if (run_capture("command -v lnkinfo").empty()) GTEST_SKIP() << "lnkinfo (liblnk-utils) is not installed";
    struct Row {
        ShellLink link;
        std::u16string path;
    };
    const Row rows[] = {
        {{P(u"D:\\Vornak Plotmere\\vornak-plotmere.exe"), P(u"D:\\Vornak Plotmere"), P(u"D:\\Vornak Plotmere\\icon.ico"), 0,
          u"Vornak Plotmere v1.10.4.0 \u2014 Multi-Chart Desktop Terminal"},
         u"C:\\Users\\tester\\Desktop\\Vornak Plotmere.lnk"},
        {{P(u"C:\\Users\\Nguyễn Văn A\\AppData\\Local\\Programs\\Vornak Plotmere\\vornak-plotmere.exe"),
          P(u"C:\\Users\\Nguyễn Văn A\\AppData\\Local\\Programs\\Vornak Plotmere"), P(u"C:\\x\\icon.ico"), 7,
          u"Tiếng Việt"},
         u"C:\\second.lnk"},
    };
    stdfs::create_directories(drive('c') / "Users" / "tester" / "Desktop");
    for (const auto& r : rows) {
        SCOPED_TRACE(text::utf16_to_utf8_lossy(r.path));
        ASSERT_TRUE(shell().save_shell_link(r.link, P(r.path)));
        // 2>&1 puts lnkinfo's errors into info, which the first check prints on failure.
        const std::string info = run_capture("lnkinfo '" + drives().to_host(P(r.path))->string() + "' 2>&1");
        // Returns the text after ': ' to the end of the line, starting from the first tab followed
        // by the field name. A missing field yields a marker string, so the check fails with a
        // readable message.
        auto field = [&](const std::string& name) -> std::string {
            const size_t at = info.find("\t" + name);
            if (at == std::string::npos) return "<missing " + name + ">";
            const size_t colon = info.find(": ", at);
            const size_t end = info.find('\n', colon);
            return info.substr(colon + 2, end - colon - 2);
        };
        EXPECT_EQ(field("Local path"), r.link.target.to_utf8_lossy()) << info;
        EXPECT_EQ(field("Working directory"), r.link.working_directory.to_utf8_lossy());
        EXPECT_EQ(field("Icon location"), r.link.icon_location.to_utf8_lossy());
        EXPECT_EQ(field("Icon index"), std::to_string(r.link.icon_index));
        EXPECT_EQ(field("Description"), text::utf16_to_utf8_lossy(r.link.description));
    }
    // An existing shortcut is overwritten; a missing folder fails.
    ASSERT_TRUE(shell().save_shell_link(rows[1].link, P(rows[0].path)));
    EXPECT_NE(run_capture("lnkinfo '" + drives().to_host(P(rows[0].path))->string() + "'").find("Tiếng Việt"), std::string::npos);
    EXPECT_FALSE(shell().save_shell_link(rows[0].link, P(u"C:\\Users\\tester\\NoSuchFolder\\x.lnk")));
}

using DialogsTest = LinuxPlatformTest;

// Answers come from environment variables while there is no display and no terminal. Message-box
// answers ignore case, a box with only OK returns IDOK_ whatever the answer, and an unknown answer
// to a yes/no box counts as no.
TEST_F(DialogsTest, AnsweredFromTheEnvironment) {
    Unattended quiet(env_);
    struct Row {
        const char* answer;
        uint32_t flags;
        int result;
    };
    const Row rows[] = {
        {"yes", MB_YESNO_ | MB_ICONQUESTION_ | MB_SYSTEMMODAL_, IDYES_},
        {"YES", MB_YESNO_, IDYES_},
        {"no", MB_YESNO_ | MB_ICONQUESTION_ | MB_SYSTEMMODAL_, IDNO_},
        {"ok", MB_ICONINFORMATION_ | MB_SYSTEMMODAL_, IDOK_},
        {"yes", MB_OK_ | MB_ICONINFORMATION_, IDOK_},
        {"maybe", MB_YESNO_, IDNO_},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.answer);
        env_.set("VORNAK_MESSAGEBOX_ANSWER", r.answer);
        EXPECT_EQ(dialogs().message_box(u"Bạn có chắc chắn?", u"Gỡ cài đặt Vornak Plotmere / Uninstall", r.flags), r.result);
    }
    env_.set("VORNAK_FOLDER_DIALOG_ANSWER", "E:\\Apps");
    EXPECT_EQ(dialogs().browse_for_folder(u"Chọn thư mục", 0x41), std::optional<std::u16string>(u"E:\\Apps"));
    // A byte that is not valid UTF-8 becomes one UTF-16 unit, 0xDC00 plus the byte, so 0xFF gives
    // 0xDCFF.
    env_.set("VORNAK_FOLDER_DIALOG_ANSWER", "E:\\Bad\xFF");
    EXPECT_EQ(dialogs().browse_for_folder(u"Chọn thư mục", 0x41), std::optional<std::u16string>(u"E:\\Bad\xDCFF"));
    // An empty answer means the dialog was cancelled.
    env_.set("VORNAK_FOLDER_DIALOG_ANSWER", "");
    EXPECT_EQ(dialogs().browse_for_folder(u"Chọn thư mục", 0x41), std::nullopt);
}

// With no answers set here, a yes/no question is declined, an information box is acknowledged, and
// the folder dialog returns nothing.
TEST_F(DialogsTest, WithNobodyToAskAQuestionIsDeclined) {
    Unattended quiet(env_);
    EXPECT_EQ(dialogs().message_box(u"q", u"c", MB_YESNO_ | MB_ICONQUESTION_), IDNO_);
    EXPECT_EQ(dialogs().message_box(u"note", u"c", MB_ICONINFORMATION_), IDOK_);
    EXPECT_EQ(dialogs().browse_for_folder(u"t", 0x41), std::nullopt);
}

using ProcessTest = LinuxPlatformTest;

TEST_F(ProcessTest, CurrentExeIsMappedIntoTheNamespace) {
    auto exe = process().current_exe();
    ASSERT_TRUE(exe.ok());
    // The reported path is /proc/self/exe mapped through the drive table into a Windows path.
    EXPECT_EQ(exe->units(), drives().from_host(stdfs::read_symlink("/proc/self/exe")).units());
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_TRUE(fs().is_file(*exe));
    // A program installed under the root sees itself on drive C:.
    EXPECT_EQ(drives().from_host(drive('c') / "Users" / "tester" / "AppData" / "Local" / "Programs" / "Vornak Plotmere" /
                                 "vornak-plotmere.exe")
                  .units(),
              u"C:\\Users\\tester\\AppData\\Local\\Programs\\Vornak Plotmere\\vornak-plotmere.exe");
}

// The script writes its argument count, parent PID and working directory to a .part file and then
// renames it, so wait_for_file never sees a partial write.
TEST_F(ProcessTest, SpawnDetachedStartsWithoutArgumentsAndLeavesNoChild) {
    const stdfs::path out = root_ / "spawned.txt";
    write_script(drive('c') / "Apps" / "VornakChart.exe",
                 "echo \"$# $PPID $(pwd)\" > '" + out.string() + ".part' && mv '" + out.string() + ".part' '" + out.string() + "'\n");
    // The program is given by a differently cased path, which must still resolve.
    ASSERT_TRUE(process().spawn_detached(P(u"C:\\APPS\\vornakchart.exe")).ok());
    ASSERT_TRUE(wait_for_file(out));
    std::istringstream in(slurp(out));
    int argc = -1;
    long ppid = -1;
    std::string cwd;
    in >> argc >> ppid;
    std::getline(in >> std::ws, cwd);
    EXPECT_EQ(argc, 0);
    // A different parent shows that the spawned program is not a child of the test.
    EXPECT_NE(ppid, static_cast<long>(::getpid())) << "not our child";
    EXPECT_EQ(stdfs::path(cwd), stdfs::current_path());
    int status = 0;
    // waitpid returns a child's pid only if that child has ended and not been reaped, so a result
    // of 0 or below means nothing is left to reap.
    EXPECT_LE(::waitpid(-1, &status, WNOHANG), 0) << "no child left to reap";

    EXPECT_EQ(process().spawn_detached(P(u"C:\\Apps\\missing.exe")).os_code(), ERROR_FILE_NOT_FOUND_);
    // A folder cannot be run and gives ERROR_ACCESS_DENIED_, the same as the file without execute
    // permission below.
    EXPECT_EQ(process().spawn_detached(P(u"C:\\Apps")).os_code(), ERROR_ACCESS_DENIED_);
    std::ofstream(drive('c') / "Apps" / "plain.exe") << "not a program";
    stdfs::permissions(drive('c') / "Apps" / "plain.exe", stdfs::perms::owner_read | stdfs::perms::owner_write);
    EXPECT_EQ(process().spawn_detached(P(u"C:\\Apps\\plain.exe")).os_code(), ERROR_ACCESS_DENIED_);
}

TEST_F(ProcessTest, ExitAndFastFailEndTheProcess) {
    // Both run in a death-test child; the message passed to fast_fail must appear on stderr.
    EXPECT_EXIT(process().exit(7), ::testing::ExitedWithCode(7), "");
    EXPECT_DEATH(process().fast_fail("unable to create thread with 8MiB stack"), "unable to create thread with 8MiB stack");
}

// The wall clock's milliseconds must not be earlier than a system_clock reading taken just before,
// and the steady clock must advance by at least the time slept.
TEST(LinuxClock, WallClockAndSteadyClock) {
    const int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    const int64_t ms = win::clock().system_time_ms();
    EXPECT_GE(ms, before);
    const auto t0 = win::clock().now();
    win::clock().sleep(std::chrono::milliseconds(5));
    EXPECT_GE(win::clock().now() - t0, std::chrono::milliseconds(5));
}

}  // namespace
