// The registry stand-in: hives as regedit text files, Windows' call rules, and writers in
// separate processes that must not lose each other's values.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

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

// Raw bytes of the string with nothing appended, for data that must lack a terminating NUL, such
// as the NoNul and Multi rows below.
std::vector<uint8_t> bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }
// The encoded form the tests write for a string value and expect back; a quoted value in a hive
// file reads back equal to it (see ReadsSeeTheFileAsItIsNow).
std::vector<uint8_t> sz(std::u16string_view s) { return bytes(text::utf16le_bytes_with_nul(s)); }

class RegistryTest : public LinuxPlatformTest {
protected:
    // One file per hive under root_/registry, named after the hive, so Hive::CurrentUser is
    // checked as registry/HKEY_CURRENT_USER.reg.
    stdfs::path hive_file(const char* name) const { return root_ / "registry" / (std::string(name) + ".reg"); }

    // Reads a value as Windows callers do: a first query with no buffer learns the size, and a
    // second fills a buffer of exactly that size. Returns nullopt when the key does not open or
    // either query fails, for example on a missing value. A key that did open is closed in every
    // case, and that close must succeed.
    std::optional<std::pair<RegType, std::vector<uint8_t>>> read(Hive hive, std::u16string_view key, std::u16string_view name) {
        RegKey k = 0;
        if (registry().open_key(hive, key, &k) != ERROR_SUCCESS_) return std::nullopt;
        uint32_t size = 0;
        RegType type = RegType::None;
        std::optional<std::pair<RegType, std::vector<uint8_t>>> out;
        // With a null data pointer only the type and the byte count are filled in.
        if (registry().query_value(k, name, &type, nullptr, &size) == ERROR_SUCCESS_) {
            std::vector<uint8_t> buf(size);
            if (registry().query_value(k, name, &type, buf.data(), &size) == ERROR_SUCCESS_) out.emplace(type, buf);
        }
        EXPECT_EQ(registry().close_key(k), ERROR_SUCCESS_);
        return out;
    }
};

// Each row is written through one handle and the hive text is checked for regedit's spellings.
// Then each row is read back through a fresh handle opened with a differently cased path, so key
// lookup must ignore case while type and data come back byte for byte.
TEST_F(RegistryTest, EveryTypeRoundTripsThroughTheFile) {
    struct Row {
        std::u16string name;
        RegType type;
        std::vector<uint8_t> data;
    };
    // The rows cover what a text format can lose: quotes, backslashes and non-ASCII in a name, the
    // default value (empty name), string data without a final NUL, empty data, CR LF inside data,
    // a three-byte dword, a type given only as number 11, and a name holding a newline and a lone
    // high surrogate.
    const std::vector<Row> rows = {
        {u"DisplayName", RegType::Sz, sz(u"Vornak Plotmere")},
        {u"Tiếng Việt \"quoted\" \\ back", RegType::Sz, sz(u"Đã gỡ cài đặt — “ok”")},
        {u"", RegType::Sz, sz(u"default value")},
        {u"NoNul", RegType::Sz, bytes(std::string_view("A\0B", 3))},
        {u"Empty", RegType::Sz, {}},
        {u"Lines", RegType::Sz, sz(u"one\r\ntwo")},
        {u"Path", RegType::ExpandSz, sz(u"%USERPROFILE%\\x")},
        {u"NoModify", RegType::Dword, {1, 0, 0, 0}},
        {u"EstimatedSize", RegType::Dword, {0x82, 0x4D, 0x03, 0x00}},
        {u"ShortDword", RegType::Dword, {1, 2, 3}},
        {u"Multi", RegType::MultiSz, bytes(std::string_view("a\0\0\0b\0\0\0\0\0", 10))},
        {u"Blob", RegType::Binary, std::vector<uint8_t>(100, 0xAB)},
        {u"Qword", static_cast<RegType>(11), {1, 2, 3, 4, 5, 6, 7, 8}},
        {std::u16string(u"odd\nname") + char16_t(0xD800), RegType::Sz, sz(u"x")},
    };
    RegKey k = 0;
    ASSERT_EQ(registry().create_key(Hive::CurrentUser, u"Software\\Vornak\\Types", &k), ERROR_SUCCESS_);
    // ASSERT stops at the first refused row, so no value that was never written is read back
    // later.
    for (const auto& r : rows) ASSERT_EQ(registry().set_value(k, r.name, r.type, r.data), ERROR_SUCCESS_);
    ASSERT_EQ(registry().close_key(k), ERROR_SUCCESS_);

    const std::string file = slurp(hive_file("HKEY_CURRENT_USER"));
    // rfind at position 0 matches only at the start, so the header must be the file's first line.
    EXPECT_EQ(file.rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u);
    EXPECT_NE(file.find("[HKEY_CURRENT_USER\\Software\\Vornak\\Types]\r\n"), std::string::npos);
    EXPECT_NE(file.find("\"DisplayName\"=\"Vornak Plotmere\"\r\n"), std::string::npos);
    EXPECT_NE(file.find("\"NoModify\"=dword:00000001\r\n"), std::string::npos);
    // Dword data is little-endian: the bytes 82,4D,03,00 make 0x00034D82, which is written as
    // eight lower-case hex digits.
    EXPECT_NE(file.find("\"EstimatedSize\"=dword:00034d82\r\n"), std::string::npos);
    EXPECT_NE(file.find("@=\"default value\"\r\n"), std::string::npos);
    // Without its final NUL the data cannot be written as a quoted string, so it goes out as
    // hex(1), the string type's number, with the three raw bytes.
    EXPECT_NE(file.find("\"NoNul\"=hex(1):41,00,42\r\n"), std::string::npos);
    // All ten bytes of the multi-string appear unchanged in a hex(7) list.
    EXPECT_NE(file.find("\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"), std::string::npos);
    // Inside a quoted name or value, a quote and a backslash are each escaped with a backslash,
    // and non-ASCII text is written as UTF-8 rather than as hex.
    EXPECT_NE(file.find("\"Tiếng Việt \\\"quoted\\\" \\\\ back\"=\"Đã gỡ cài đặt — “ok”\""), std::string::npos);

    for (const auto& r : rows) {
        SCOPED_TRACE(text::utf16_to_utf8_lossy(r.name));
        // The same key spelled in another case; the row names are used exactly as given.
        auto v = read(Hive::CurrentUser, u"software\\VORNAK\\types", r.name);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(static_cast<uint32_t>(v->first), static_cast<uint32_t>(r.type));
        EXPECT_EQ(v->second, r.data);
    }
}

// Rules around a fixed 520-byte buffer: the byte count is set to the value's real length every
// time, and a value that does not fit gets ERROR_MORE_DATA_ with the buffer left untouched. A
// size-only query succeeds whatever size was passed in.
TEST_F(RegistryTest, QueryBufferRules) {
    RegKey k = 0;
    ASSERT_EQ(registry().create_key(Hive::CurrentUser,
                                    u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.vornak.plotmere", &k),
              ERROR_SUCCESS_);
    // Lengths one below, equal to and one above the buffer: 519 and 520 fit and 521 does not. The
    // data is 0x44 bytes with no NUL.
    for (uint32_t len : {519u, 520u, 521u}) {
        SCOPED_TRACE(len);
        ASSERT_EQ(registry().set_value(k, u"InstallLocation", RegType::Sz, std::vector<uint8_t>(len, 0x44)), ERROR_SUCCESS_);
        uint8_t buf[520];
        // Zeroed so that the 521 case can show that no byte was copied.
        std::memset(buf, 0, sizeof buf);
        uint32_t size = sizeof buf;
        const LStatus st = registry().query_value(k, u"InstallLocation", nullptr, buf, &size);
        EXPECT_EQ(size, len);
        if (len <= 520) {
            EXPECT_EQ(st, ERROR_SUCCESS_);
            // The value's last byte is at its offset, so the whole length was copied.
            EXPECT_EQ(buf[len - 1], 0x44);
        } else {
            EXPECT_EQ(st, ERROR_MORE_DATA_);
            EXPECT_EQ(buf[0], 0) << "nothing is copied";
        }
        // A size of 1 is below every length tried; with no buffer it is ignored and replaced by
        // the real length.
        uint32_t asked = 1;
        EXPECT_EQ(registry().query_value(k, u"InstallLocation", nullptr, nullptr, &asked), ERROR_SUCCESS_);
        EXPECT_EQ(asked, len);
    }
    uint32_t size = 0;
    EXPECT_EQ(registry().query_value(k, u"Nope", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND_);
    uint8_t one = 0;
    // Without a size pointer the buffer's room is unknown, so the call is refused even though the
    // value exists.
    EXPECT_EQ(registry().query_value(k, u"InstallLocation", nullptr, &one, nullptr), ERROR_INVALID_PARAMETER_);
    EXPECT_EQ(registry().close_key(k), ERROR_SUCCESS_);
}

// Key lifecycle: create makes missing parents, open_key gives a handle that may only read, names
// match without regard to case but keep the case they were created with, and delete removes only a
// key that has no subkeys.
TEST_F(RegistryTest, KeysCreateOpenDelete) {
    RegKey k = 0;
    EXPECT_EQ(registry().open_key(Hive::CurrentUser, u"Software\\Vornak", &k), ERROR_FILE_NOT_FOUND_);
    // Creating Sub also creates Software\Vornak, which the open below finds.
    ASSERT_EQ(registry().create_key(Hive::CurrentUser, u"Software\\Vornak\\Sub", &k), ERROR_SUCCESS_);
    ASSERT_EQ(registry().close_key(k), ERROR_SUCCESS_);
    ASSERT_EQ(registry().open_key(Hive::CurrentUser, u"SOFTWARE\\vornak", &k), ERROR_SUCCESS_);
    EXPECT_EQ(registry().set_value(k, u"x", RegType::Sz, sz(u"x")), ERROR_ACCESS_DENIED_) << "opened for reading";
    ASSERT_EQ(registry().close_key(k), ERROR_SUCCESS_);
    EXPECT_NE(slurp(hive_file("HKEY_CURRENT_USER")).find("[HKEY_CURRENT_USER\\Software\\Vornak\\Sub]"), std::string::npos)
        << "names keep their written case";

    // Deletion is not recursive: Vornak still holds Sub.
    EXPECT_EQ(registry().delete_key(Hive::CurrentUser, u"Software\\Vornak"), ERROR_ACCESS_DENIED_) << "has a subkey";
    EXPECT_EQ(registry().delete_key(Hive::CurrentUser, u"software\\vornak\\SUB"), ERROR_SUCCESS_);
    // A second delete reports the key as absent.
    EXPECT_EQ(registry().delete_key(Hive::CurrentUser, u"Software\\Vornak\\Sub"), ERROR_FILE_NOT_FOUND_);
    EXPECT_EQ(registry().delete_key(Hive::CurrentUser, u"Software\\Vornak"), ERROR_SUCCESS_);
    EXPECT_EQ(registry().open_key(Hive::CurrentUser, u"Software\\Vornak", &k), ERROR_FILE_NOT_FOUND_);

    // Hives are separate files.
    ASSERT_EQ(registry().create_key(Hive::ClassesRoot, u"tg\\shell\\open\\command", &k), ERROR_SUCCESS_);
    ASSERT_EQ(registry().close_key(k), ERROR_SUCCESS_);
    // A key under another hive goes to that hive's own file and is not visible under CurrentUser.
    EXPECT_TRUE(stdfs::exists(hive_file("HKEY_CLASSES_ROOT")));
    EXPECT_EQ(registry().open_key(Hive::CurrentUser, u"tg", &k), ERROR_FILE_NOT_FOUND_);
}

// A handle keeps no copy of its key's values. The file is replaced after create_key, and a query
// on that same handle returns what the new file says.
TEST_F(RegistryTest, ReadsSeeTheFileAsItIsNow) {
    RegKey k = 0;
    ASSERT_EQ(registry().create_key(Hive::CurrentUser, u"Software\\Live", &k), ERROR_SUCCESS_);
    // Another program edits the hive between two calls on the same handle.
    std::ofstream(hive_file("HKEY_CURRENT_USER"), std::ios::trunc)
        << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Live]\r\n\"v\"=\"from outside\"\r\n";
    std::vector<uint8_t> buf(64);
    uint32_t size = 64;
    // The replaced text still contains Software\Live, so the handle's key is found; v exists only
    // in the new text.
    ASSERT_EQ(registry().query_value(k, u"v", nullptr, buf.data(), &size), ERROR_SUCCESS_);
    // size now holds the real length, so the 64-byte buffer is cut down to what was copied.
    buf.resize(size);
    EXPECT_EQ(buf, sz(u"from outside"));
    EXPECT_EQ(registry().close_key(k), ERROR_SUCCESS_);
}

// A hive that does not parse makes open_key and create_key on that hive fail with ERROR_BADDB_.
// The file and line are named on stderr, the file is not overwritten, even by create_key, and
// other hives keep working.
TEST_F(RegistryTest, ACorruptHiveIsReportedAndLeftAlone) {
    // No registry call has run yet, so the hive's directory is made here.
    stdfs::create_directories(root_ / "registry");
    const std::string garbage = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\nthis is not a value\r\n";
    std::ofstream(hive_file("HKEY_CURRENT_USER"), std::ios::binary) << garbage;
    RegKey k = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(registry().open_key(Hive::CurrentUser, u"Software", &k), ERROR_BADDB_);
    EXPECT_EQ(registry().create_key(Hive::CurrentUser, u"Software\\New", &k), ERROR_BADDB_);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("HKEY_CURRENT_USER.reg"), std::string::npos);
    EXPECT_NE(err.find("line 4"), std::string::npos);
    EXPECT_EQ(slurp(hive_file("HKEY_CURRENT_USER")), garbage) << "never replaced";
    // Other hives are unaffected.
    EXPECT_EQ(registry().create_key(Hive::LocalMachine, u"Software\\Ok", &k), ERROR_SUCCESS_);
    EXPECT_EQ(registry().close_key(k), ERROR_SUCCESS_);
}

TEST_F(RegistryTest, MalformedHivesAreRefused) {
    const std::string head = "Windows Registry Editor Version 5.00\r\n\r\n";
    // In order: an older header, a value before any key, an unterminated name, a non-hex digit, a
    // nine-digit dword, another hive's key in this hive's file, a key-deletion line, an empty part
    // in a key path, a continuation with no line after it, an unknown escape, and a name byte that
    // is not valid UTF-8 in a file with no blank line after its header.
    const std::string cases[] = {
        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n",
        head + "\"v\"=\"before any key\"\r\n",
        head + "[HKEY_CURRENT_USER\\Software]\r\n\"unterminated=\"x\"\r\n",
        head + "[HKEY_CURRENT_USER\\Software]\r\n\"v\"=hex:0g\r\n",
        head + "[HKEY_CURRENT_USER\\Software]\r\n\"v\"=dword:123456789\r\n",
        head + "[HKEY_LOCAL_MACHINE\\Software]\r\n",
        head + "[-HKEY_CURRENT_USER\\Software]\r\n",
        head + "[HKEY_CURRENT_USER\\Software\\\\x]\r\n",
        head + "[HKEY_CURRENT_USER\\Software]\r\n\"v\"=hex:01,\\\r\n",
        head + "[HKEY_CURRENT_USER\\Software]\r\n\"v\"=\"bad escape \\q\"\r\n",
        std::string("Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\Software]\r\n\"\xFF\"=\"x\"\r\n"),
    };
    stdfs::create_directories(root_ / "registry");
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        // Truncated each time, so the file holds only the current case.
        std::ofstream(hive_file("HKEY_CURRENT_USER"), std::ios::binary | std::ios::trunc) << text;
        RegKey k = 0;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(registry().open_key(Hive::CurrentUser, u"Software", &k), ERROR_BADDB_);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("does not parse"), std::string::npos);
        EXPECT_EQ(slurp(hive_file("HKEY_CURRENT_USER")), text);
    }
    // What regedit itself writes parses: wrapped hex lists, comments, a byte-order mark, LF endings.
    std::ofstream(hive_file("HKEY_CURRENT_USER"), std::ios::binary | std::ios::trunc)
        << "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n\n; comment\n[HKEY_CURRENT_USER\\Software\\W]\n"
           "\"b\"=hex:01,02,\\\n  03,04\n\"d\"=dword:1\n";
    // The trailing backslash joins the next line and its leading spaces are dropped, so b is the
    // four bytes 1,2,3,4.
    auto b = read(Hive::CurrentUser, u"Software\\W", u"b");
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->second, (std::vector<uint8_t>{1, 2, 3, 4}));
    auto d = read(Hive::CurrentUser, u"Software\\W", u"d");
    ASSERT_TRUE(d.has_value());
    // dword:1 with a single digit is accepted and read back as four little-endian bytes.
    EXPECT_EQ(d->second, (std::vector<uint8_t>{1, 0, 0, 0}));
}

// Two forked children each write 100 values under one key of one hive at the same time, and
// afterwards all 200 must be present. A writer that rewrote the hive from a copy taken before the
// other's write would drop that value.
TEST_F(RegistryTest, TwoProcessesWritingOneHiveLoseNothing) {
    constexpr int kPerWriter = 100;
    pid_t pids[2];
    for (int w = 0; w < 2; ++w) {
        pids[w] = ::fork();
        ASSERT_GE(pids[w], 0);
        // The child counts failures instead of asserting, and its exit code carries the result,
        // because a failed assertion in a forked child does not reach the parent's results.
        if (pids[w] == 0) {
            int failures = 0;
            for (int i = 0; i < kPerWriter; ++i) {
                RegKey k = 0;
                if (registry().create_key(Hive::CurrentUser, u"Software\\Race", &k) != ERROR_SUCCESS_) {
                    ++failures;
                    continue;
                }
                // Names such as w0_7 are unique across both writers, and each also serves as its
                // value's data.
                const auto name = text::utf8_to_utf16("w" + std::to_string(w) + "_" + std::to_string(i));
                if (registry().set_value(k, name, RegType::Sz, sz(name)) != ERROR_SUCCESS_) ++failures;
                (void)registry().close_key(k);
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        // A normal exit with code 0 means every one of that child's writes reported success.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    for (int w = 0; w < 2; ++w) {
        for (int i = 0; i < kPerWriter; ++i) {
            const auto name = text::utf8_to_utf16("w" + std::to_string(w) + "_" + std::to_string(i));
            auto v = read(Hive::CurrentUser, u"Software\\Race", name);
            ASSERT_TRUE(v.has_value()) << text::utf16_to_utf8_lossy(name);
            EXPECT_EQ(v->second, sz(name));
        }
    }
    // No temporary file is left behind.
    for (const auto& e : stdfs::directory_iterator(root_ / "registry")) {
        // No file whose name contains .tmp. may be left in the directory once both children have
        // finished.
        EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
    }
}

// Writers killed while they write: each leaves its temporary hive file, which the next writer of
// that hive removes; the hive itself stays whole.
TEST_F(RegistryTest, TemporaryFilesOfKilledWritersAreRemoved) {
    // A large value makes every write long enough for a kill to land inside it.
    const std::u16string big(512 * 1024, u'v');
    RegKey k = 0;
    ASSERT_EQ(registry().create_key(Hive::CurrentUser, u"Software\\Killed", &k), ERROR_SUCCESS_);
    // The value is 524,288 UTF-16 units of two bytes each plus the NUL, about 1 MiB in the hive,
    // so each later rewrite of the file takes long enough to be interrupted.
    ASSERT_EQ(registry().set_value(k, u"Big", RegType::Sz, sz(big)), ERROR_SUCCESS_);
    ASSERT_EQ(registry().close_key(k), ERROR_SUCCESS_);
    const stdfs::path dir = root_ / "registry";
    // Counts the directory's entries whose name contains .tmp.; each match adds 1.
    auto temps = [&] {
        size_t n = 0;
        for (const auto& e : stdfs::directory_iterator(dir)) n += e.path().filename().string().find(".tmp.") != std::string::npos;
        return n;
    };

    // Watching the directory for new entries lets the parent kill a writer right after it has made
    // its temporary file, rather than at a random moment.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
    constexpr int kKills = 25;
    int left_mid_write = 0;
    // Each cycle forks a writer that rewrites the hive without end, waits for a .tmp. file to
    // appear, kills the writer with SIGKILL so it cannot clean up, and then allows at most one
    // temporary file.
    for (int cycle = 0; cycle < kKills; ++cycle) {
        SCOPED_TRACE(cycle);
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            for (uint32_t i = 0;; ++i) {
                RegKey w = 0;
                if (registry().create_key(Hive::CurrentUser, u"Software\\Killed", &w) != ERROR_SUCCESS_) ::_exit(1);
                // The low two bytes of i, little-endian, so each write changes Counter.
                const uint8_t data[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0, 0};
                (void)registry().set_value(w, u"Counter", RegType::Dword, data);
                (void)registry().close_key(w);
            }
        }
        // Killed as soon as it has made a temporary file.
        bool seen = false;
        while (!seen) {
            pollfd p{watch, POLLIN, 0};
            // Waits up to 120 s for inotify events; if none arrive in that time the test fails.
            ASSERT_EQ(::poll(&p, 1, 120'000), 1) << "the writer made no temporary file";
            // Events have variable length, a fixed header followed by ev->len bytes of name, and
            // the buffer is aligned for the header.
            alignas(inotify_event) char buf[4096];
            const ssize_t n = ::read(watch, buf, sizeof buf);
            ASSERT_GT(n, 0);
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                // ev->len is 0 when no name follows the header.
                if (ev->len && std::string(ev->name).find(".tmp.") != std::string::npos) seen = true;
            }
        }
        ::kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        // Ending by a signal shows the kill stopped the writer; the child's loop only leaves
        // through _exit(1).
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";
        // At most one temporary file may exist, the one the writer just killed was filling; those
        // from earlier cycles must have been removed by the next writer.
        const size_t now = temps();
        left_mid_write += now > 0;
        EXPECT_LE(now, 1u) << "the temporary files of earlier killed writers are still there";
    }
    ::close(watch);
    // If no kill left a temporary file, the removal path was never exercised.
    ASSERT_GT(left_mid_write, 0) << "no kill landed inside a write; nothing was tested";

    // The next write removes what the last one left, and the hive is whole.
    ASSERT_EQ(registry().create_key(Hive::CurrentUser, u"Software\\Killed", &k), ERROR_SUCCESS_);
    ASSERT_EQ(registry().set_value(k, u"After", RegType::Sz, sz(u"x")), ERROR_SUCCESS_);
    ASSERT_EQ(registry().close_key(k), ERROR_SUCCESS_);
    // This write removes the file the last killed writer left behind.
    EXPECT_EQ(temps(), 0u);
    auto v = read(Hive::CurrentUser, u"Software\\Killed", u"Big");
    ASSERT_TRUE(v.has_value());
    // Big came through every kill whole, so no killed writer replaced the hive with a partial
    // file.
    EXPECT_EQ(v->second, sz(big));
}

}  // namespace
