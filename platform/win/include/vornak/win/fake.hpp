#pragma once
// In-memory stand-ins of every platform interface, for unit tests of product code.
//
//     vornak::win::fake::FakePlatform sys;   // installed until it goes out of scope
//     sys.fs.put_file(u"C:\\Apps\\Vornak Plotmere\\.vornak_install_marker", "");
//     sys.dialogs.push_message_box_answer(vornak::win::IDYES_);
//     EXPECT_THROW(run_terminal_uninstall(false), vornak::win::fake::ProcessExit);
//
// The fakes behave like the Windows calls they replace (error numbers, buffer rules, names
// compared without regard to case), keep records of what was asked of them, and offer test
// controls to make calls fail. Every fake is safe to use from several threads.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vornak/win/fake_desktop.hpp"
#include "vornak/win/platform.hpp"

namespace vornak::win::detail {
class RegistryCore;
class MemoryHiveStore;
struct PendingOperation;
}  // namespace vornak::win::detail

namespace vornak::win::fake {

// Thrown by FakeProcess::exit in place of ending the process.
struct ProcessExit {
    int code;
};
// Thrown by FakeProcess::fast_fail in place of the abnormal end.
struct FastFail {
    std::string message;
};

// ---------------------------------------------------------------- drives
// Drive X: is the host folder "/fake/drive_x" (a text mapping only: nothing touches the disk).
class FakeDriveMap : public DriveMap {
public:
    std::optional<std::filesystem::path> to_host(const WinPath& path) const override;
    WinPath from_host(const std::filesystem::path& path) const override;
    WinPath current_dir() const override;

    // Default "C:\".
    void set_current_dir(const WinPath& dir);

private:
    mutable std::mutex mu_;
    WinPath current_{u"C:\\"};
};

// ---------------------------------------------------------------- environment
// No variable has a default here: a test that wants USERPROFILE missing simply unsets it.
// FakePlatform sets the usual ones.
class FakeEnvironment : public Environment {
public:
    std::optional<std::string> var(std::string_view name) const override;
    // TEMP with a trailing backslash (as GetTempPathW answers), else USERPROFILE with one,
    // else "C:\Windows\".
    WinPath temp_dir() const override;

    void set(std::string_view name, std::string_view utf8_value);
    void unset(std::string_view name);
    // The variable is present but its value is not valid Unicode (var() answers none).
    void set_not_unicode(std::string_view name);

private:
    mutable std::mutex mu_;
    // none: present but not valid Unicode. Names compared without regard to ASCII case.
    std::map<std::string, std::optional<std::string>> vars_;
};

// ---------------------------------------------------------------- registry
struct FakeRegValue {
    RegType type;
    std::vector<uint8_t> data;
    // The REG_SZ / REG_EXPAND_SZ text without its terminating NUL; none when the data is not
    // UTF-16 text ending in one NUL.
    std::optional<std::u16string> text() const;
    std::optional<uint32_t> dword() const;
};

enum class RegOp { CreateKey, OpenKey, SetValue, QueryValue, DeleteKey };

class FakeRegistry : public Registry {
public:
    FakeRegistry();
    ~FakeRegistry() override;

    LStatus create_key(Hive hive, std::u16string_view subkey, RegKey* out) override;
    LStatus open_key(Hive hive, std::u16string_view subkey, RegKey* out) override;
    LStatus set_value(RegKey key, std::u16string_view name, RegType type, std::span<const uint8_t> data) override;
    LStatus query_value(RegKey key, std::u16string_view name, RegType* type, uint8_t* buffer,
                        uint32_t* size) override;
    LStatus close_key(RegKey key) override;
    LStatus delete_key(Hive hive, std::u16string_view subkey) override;

    // ---- test controls
    // Every later call of that kind fails with code (until clear_failures).
    void fail(RegOp op, LStatus code = ERROR_ACCESS_DENIED_);
    void clear_failures();
    // Writes directly, creating the key (no handle involved).
    void put_value(Hive hive, std::u16string_view key, std::u16string_view name, RegType type,
                   std::vector<uint8_t> data);
    void put_string(Hive hive, std::u16string_view key, std::u16string_view name, std::u16string_view text);
    void put_dword(Hive hive, std::u16string_view key, std::u16string_view name, uint32_t value);
    void put_key(Hive hive, std::u16string_view key);

    // ---- inspection
    bool key_exists(Hive hive, std::u16string_view key) const;
    std::optional<FakeRegValue> value(Hive hive, std::u16string_view key, std::u16string_view name) const;
    // Value names of a key in the order they were first written.
    std::vector<std::u16string> value_names(Hive hive, std::u16string_view key) const;
    std::vector<std::u16string> subkey_names(Hive hive, std::u16string_view key) const;
    // Handles opened and not yet closed.
    size_t open_handles() const;
    // The hive in its file form (what the Linux registry would store).
    std::string export_hive(Hive hive) const;

private:
    friend class FakeFileSystem;  // carries out PendingFileRenameOperations under the hive's lock
    std::optional<LStatus> injected(RegOp op) const;
    std::unique_ptr<detail::MemoryHiveStore> store_;
    std::unique_ptr<detail::RegistryCore> core_;
    mutable std::mutex mu_;
    std::map<RegOp, LStatus> failures_;
};

// ---------------------------------------------------------------- files
enum class FsOp { RemoveFile, RemoveDir, CreateDir, Rename, Create, Write, Read, SetAttributes, FreeSpace };

struct FakeNode {
    bool is_dir = false;
    std::vector<uint8_t> data;
    uint32_t attributes = 0;
    bool in_use = false;
};

// A file tree per drive, names compared without regard to case (the case a name was created
// with is kept). Drive C: exists; other drives exist once added. Paths are made absolute
// against FakeDriveMap's current folder, "." and ".." resolved as the system does.
class FakeFileSystem : public FileSystem {
public:
    FakeFileSystem(const FakeDriveMap& drives, FakeRegistry* registry = nullptr);

    bool exists(const WinPath& path) const override;
    bool is_file(const WinPath& path) const override;
    bool is_dir(const WinPath& path) const override;
    Status remove_file(const WinPath& path) override;
    Status remove_dir_all(const WinPath& path) override;
    Status create_dir_all(const WinPath& path) override;
    Status rename(const WinPath& from, const WinPath& to) override;
    Result<std::unique_ptr<FileWriter>> create(const WinPath& path) override;
    // Files made in the folder go through their scratch names, as on Windows: create() of the
    // scratch file, rename() onto the target at commit, remove_file() when dropped before (the
    // failures injected for those calls apply).
    Result<std::unique_ptr<Folder>> open_folder(const WinPath& path) override;
    Result<std::vector<uint8_t>> read_all(const WinPath& path) const override;
    Result<uint64_t> free_bytes_available(const WinPath& root) const override;
    bool set_attributes(const WinPath& path, uint32_t attributes) override;
    std::optional<uint32_t> attributes(const WinPath& path) const override;
    // Recorded in reboot_deletes() and, when a registry was given, in its
    // PendingFileRenameOperations value as Windows records it.
    bool delete_at_reboot(const WinPath& path) override;
    // With a registry: its PendingFileRenameOperations carried out as on Linux, files "in use"
    // counting as held (their entries stay). reboot_deletes() keeps its record.
    Status run_pending_file_operations() override;
    // A copy of the file's bytes at the time of the call (FsOp::Read failures apply); release()
    // only counts the bytes it was handed (released_bytes()).
    Result<std::unique_ptr<MappedFile>> map_read_only(const WinPath& path) const override;
    // Names in the case they were created with (FsOp::Read failures apply to the folder).
    Result<std::vector<std::u16string>> list_dir(const WinPath& path) const override;

    // ---- test controls
    void add_drive(char16_t letter);
    void remove_drive(char16_t letter);
    // Creates the file (and missing parent folders), replacing a file that is there.
    void put_file(const WinPath& path, std::string_view content);
    void put_file(std::u16string_view path, std::string_view content) { put_file(WinPath(std::u16string(path)), content); }
    void put_dir(const WinPath& path);
    void put_dir(std::u16string_view path) { put_dir(WinPath(std::u16string(path))); }
    // A file "in use" behaves like the image of a running program: it cannot be deleted
    // (ERROR_ACCESS_DENIED), replaced by a rename (ERROR_ACCESS_DENIED) or opened for writing
    // (ERROR_SHARING_VIOLATION), but it can be renamed, and stays in use under its new name.
    void set_in_use(const WinPath& path, bool in_use = true);
    // Every later operation of that kind on exactly that path fails with code. For Rename the
    // path is matched against the source and against the target; for Create against the
    // file; for CreateDir against each folder that would be created; for RemoveDir against
    // each folder remove_dir_all would remove.
    void fail(FsOp op, const WinPath& path, uint32_t code = ERROR_ACCESS_DENIED_);
    // Every later rename fails with code.
    void fail_all_renames(uint32_t code = ERROR_ACCESS_DENIED_);
    void clear_failures();
    // GetDiskFreeSpaceExW's answer for a drive (default 100 GiB), or an error for it.
    void set_free_bytes(char16_t drive, uint64_t bytes);
    void set_free_bytes_error(char16_t drive, uint32_t code);

    // ---- inspection
    std::optional<std::string> file_text(const WinPath& path) const;
    std::optional<FakeNode> node(const WinPath& path) const;
    bool in_use(const WinPath& path) const;
    // Every file and folder below the drive roots, as full paths in the case they were
    // created with, sorted.
    std::vector<std::u16string> list_all() const;
    std::vector<WinPath> reboot_deletes() const;
    // Bytes handed to release() of every mapping so far.
    uint64_t released_bytes() const;

private:
    struct Entry {
        std::u16string display;  // full path as created, "C:\a\b"
        FakeNode node;
    };
    class Writer;
    friend class Writer;

    // Key of a full path: upper-cased "C:\A\B"; the drive root is "C:".
    struct Located {
        std::u16string key;
        std::u16string display;
        char16_t drive = 0;
        uint32_t error = 0;
        bool is_root = false;
    };
    Located locate(const WinPath& path) const;
    const Entry* find(const std::u16string& key) const;
    bool dir_exists(const std::u16string& key) const;
    static std::u16string parent_key(const std::u16string& key);
    std::optional<uint32_t> injected(FsOp op, const std::u16string& key) const;
    Status create_dirs_locked(const Located& where);
    std::vector<bool> carry_out(const std::vector<detail::PendingOperation>& ops);
    Status remove_tree_locked(const std::u16string& key);

    const FakeDriveMap& drive_map_;
    FakeRegistry* registry_;
    mutable std::mutex mu_;
    std::set<char16_t> drives_{u'C'};
    std::map<std::u16string, Entry> entries_;
    std::map<std::pair<FsOp, std::u16string>, uint32_t> failures_;
    std::optional<uint32_t> all_renames_fail_;
    std::map<char16_t, Result<uint64_t>> free_;
    std::vector<WinPath> reboot_deletes_;
    std::shared_ptr<std::atomic<uint64_t>> released_ = std::make_shared<std::atomic<uint64_t>>(0);
};

// ---------------------------------------------------------------- shell
class FakeShell : public Shell {
public:
    explicit FakeShell(FakeFileSystem* fs = nullptr) : fs_(fs) {}

    intptr_t shell_execute_open(std::u16string_view file) override;
    void notify_assoc_changed() override;
    // Records the link; with a file system, also writes the real .lnk bytes there (failing
    // like IPersistFile::Save when the folder does not exist).
    bool save_shell_link(const ShellLink& link, const WinPath& link_path) override;

    struct SavedLink {
        ShellLink link;
        WinPath path;
    };
    // ---- test controls
    void set_execute_result(intptr_t result);  // default 42
    void fail_links(bool fail = true);
    // ---- inspection
    std::vector<std::u16string> executed() const;
    int notify_count() const;
    std::vector<SavedLink> saved_links() const;

private:
    FakeFileSystem* fs_;
    mutable std::mutex mu_;
    intptr_t execute_result_ = 42;
    bool fail_links_ = false;
    std::vector<std::u16string> executed_;
    int notify_count_ = 0;
    std::vector<SavedLink> links_;
};

// ---------------------------------------------------------------- dialogs
class FakeDialogs : public Dialogs {
public:
    int message_box(std::u16string_view text, std::u16string_view caption, uint32_t flags) override;
    std::optional<std::u16string> browse_for_folder(std::u16string_view title, uint32_t flags) override;

    struct Box {
        std::u16string text;
        std::u16string caption;
        uint32_t flags;
    };
    struct Browse {
        std::u16string title;
        uint32_t flags;
    };
    // ---- test controls
    // Answers are used in order; without one, a Yes/No box answers IDNO and any other IDOK.
    void push_message_box_answer(int answer);
    // Picked folders in order (none = cancel); without one, the dialog is cancelled.
    void push_browse_answer(std::optional<std::u16string> folder);
    // ---- inspection
    std::vector<Box> boxes() const;
    std::vector<Browse> browses() const;

private:
    mutable std::mutex mu_;
    std::deque<int> box_answers_;
    std::deque<std::optional<std::u16string>> browse_answers_;
    std::vector<Box> boxes_;
    std::vector<Browse> browses_;
};

// ---------------------------------------------------------------- process
class FakeProcess : public Process {
public:
    explicit FakeProcess(const FakeFileSystem* fs = nullptr) : fs_(fs) {}

    Result<WinPath> current_exe() const override;
    // Recorded; with a file system, fails like CreateProcessW when the file is missing
    // (ERROR_FILE_NOT_FOUND) or is a folder (ERROR_ACCESS_DENIED).
    Status spawn_detached(const WinPath& exe) override;
    [[noreturn]] void exit(int code) override;             // throws ProcessExit
    [[noreturn]] void fast_fail(std::string_view message) override;  // throws FastFail
    void narrow_dll_search_path() override;
    bool raise_priority_above_normal() override;
    bool disable_power_throttling() override;

    // ---- test controls
    void set_current_exe(const WinPath& exe);
    void set_current_exe_error(uint32_t code);
    void fail_spawn(uint32_t code);  // 0 clears
    void set_priority_result(bool ok);
    void set_power_throttling_result(bool ok);
    // ---- inspection
    std::vector<WinPath> spawned() const;
    std::vector<int> exits() const;
    int narrow_dll_calls() const;
    int priority_calls() const;
    int power_throttling_calls() const;

private:
    const FakeFileSystem* fs_;
    mutable std::mutex mu_;
    Result<WinPath> exe_{WinPath(u"C:\\Users\\tester\\app.exe")};
    uint32_t spawn_error_ = 0;
    bool priority_ok_ = true;
    bool throttling_ok_ = true;
    std::vector<WinPath> spawned_;
    std::vector<int> exits_;
    int narrow_dll_calls_ = 0;
    int priority_calls_ = 0;
    int throttling_calls_ = 0;
};

// ---------------------------------------------------------------- clock
// Starts at 2023-11-14T22:13:20Z (1,700,000,000,000 ms); sleep() advances both clocks at once
// and is recorded.
class FakeClock : public Clock {
public:
    int64_t system_time_ms() const override;
    std::chrono::steady_clock::time_point now() const override;
    void sleep(std::chrono::milliseconds duration) override;

    void set_system_time_ms(int64_t ms);
    void advance(std::chrono::milliseconds duration);
    std::vector<std::chrono::milliseconds> sleeps() const;

private:
    mutable std::mutex mu_;
    int64_t system_ms_ = 1'700'000'000'000;
    std::chrono::steady_clock::time_point steady_{std::chrono::hours(1)};
    std::vector<std::chrono::milliseconds> sleeps_;
};

// ---------------------------------------------------------------- everything at once
// A user "tester" with USERPROFILE C:\Users\tester, APPDATA ...\AppData\Roaming, LOCALAPPDATA
// ...\AppData\Local and TEMP ...\AppData\Local\Temp; those folders and ...\Desktop exist on
// drive C:. Installed as the platform for the life of the object.
class FakePlatform {
public:
    FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    FakeDriveMap drives;
    FakeEnvironment env;
    FakeRegistry registry;
    FakeFileSystem fs{drives, &registry};
    FakeShell shell{&fs};
    FakeDialogs dialogs;
    FakeProcess process{&fs};
    FakeClock clock;
    FakeDesktop desktop{clock};

    Platform table();

private:
    std::unique_ptr<ScopedPlatform> scope_;
};

}  // namespace vornak::win::fake
