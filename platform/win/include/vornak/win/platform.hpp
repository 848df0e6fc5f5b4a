#pragma once
// The Windows API as the product uses it, one interface per concern. Product code reaches the
// system only through win::platform(); the Linux implementation is real where Linux has the
// thing (files, processes, X11) and a faithful stand-in where it has not (registry, drive
// letters, shell links, message boxes). Unit tests install in-memory fakes (fake.hpp).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vornak/base/result.hpp"
#include "vornak/win/errors.hpp"
#include "vornak/win/path.hpp"

namespace vornak::win {

// Win32 error codes the stand-ins report (GetLastError values).
enum : uint32_t {
    ERROR_SUCCESS_ = 0,
    ERROR_FILE_NOT_FOUND_ = 2,
    ERROR_PATH_NOT_FOUND_ = 3,
    ERROR_ACCESS_DENIED_ = 5,
    ERROR_INVALID_HANDLE_ = 6,
    ERROR_INVALID_DATA_ = 13,
    ERROR_NOT_READY_ = 21,
    ERROR_SHARING_VIOLATION_ = 32,
    ERROR_HANDLE_EOF_ = 38,
    ERROR_ALREADY_EXISTS_ = 183,
    ERROR_INVALID_DRIVE_ = 15,
    ERROR_MORE_DATA_ = 234,
    ERROR_DIR_NOT_EMPTY_ = 145,
    ERROR_NOT_SAME_DEVICE_ = 17,
    ERROR_GEN_FAILURE_ = 31,
    ERROR_BAD_NETPATH_ = 53,
    ERROR_INVALID_PARAMETER_ = 87,
    ERROR_DISK_FULL_ = 112,
    ERROR_INVALID_NAME_ = 123,
    ERROR_BAD_PATHNAME_ = 161,
    ERROR_DIRECTORY_ = 267,
    ERROR_BADDB_ = 1009,
    ERROR_KEY_DELETED_ = 1018,
};

// ShellExecuteW results at or below 32 that are not Win32 error numbers.
enum : intptr_t { SE_ERR_ACCESSDENIED_ = 5, SE_ERR_NOASSOC_ = 31 };

// A failed system call is an Error whose message is the system's description of it
// ("Access is denied. (os error 5)") and whose os_code is the Win32 error number.

// ---------------------------------------------------------------- paths and drives
// Drive X: lives at <root>/drive_x, Z: at "/". <root> is VORNAK_WINDOWS_ROOT, else
// $XDG_DATA_HOME/vornak-windows (or ~/.local/share/vornak-windows).
class DriveMap {
public:
    virtual ~DriveMap() = default;
    // Host path of an absolute Windows path; relative paths are taken against the current
    // folder. None for paths the map cannot place (UNC shares, missing drive letter).
    virtual std::optional<std::filesystem::path> to_host(const WinPath& path) const = 0;
    // Windows path of a host path (the inverse of to_host).
    virtual WinPath from_host(const std::filesystem::path& path) const = 0;
    virtual WinPath current_dir() const = 0;
};

// ---------------------------------------------------------------- environment
class Environment {
public:
    virtual ~Environment() = default;
    // The variable as Unicode text; none when it is missing or not valid Unicode.
    // USERPROFILE, APPDATA, LOCALAPPDATA and TEMP get Windows-style defaults when unset.
    virtual std::optional<std::string> var(std::string_view name) const = 0;
    // GetTempPathW: the user's temporary folder.
    virtual WinPath temp_dir() const = 0;
};

// ---------------------------------------------------------------- registry
enum class Hive { CurrentUser, ClassesRoot, LocalMachine };
enum class RegType : uint32_t { None = 0, Sz = 1, ExpandSz = 2, Binary = 3, Dword = 4, MultiSz = 7 };
using RegKey = uint64_t;  // an open key handle; 0 is none
// Status codes as the Reg* functions return them (0 = ERROR_SUCCESS).
using LStatus = uint32_t;

class Registry {
public:
    virtual ~Registry() = default;
    // RegCreateKeyExW with REG_OPTION_NON_VOLATILE: opens or creates the key and its parents.
    virtual LStatus create_key(Hive hive, std::u16string_view subkey, RegKey* out) = 0;
    // RegOpenKeyExW(KEY_READ): fails with ERROR_FILE_NOT_FOUND when the key does not exist.
    virtual LStatus open_key(Hive hive, std::u16string_view subkey, RegKey* out) = 0;
    // RegSetValueExW: data is stored as given (REG_SZ data is UTF-16LE with its NUL).
    virtual LStatus set_value(RegKey key, std::u16string_view name, RegType type,
                              std::span<const uint8_t> data) = 0;
    // RegQueryValueExW with the buffer rules of Windows: *size is the buffer size in and the
    // value's size out; a value larger than the buffer gives ERROR_MORE_DATA and copies nothing.
    // buffer may be null to ask for the size; type may be null.
    virtual LStatus query_value(RegKey key, std::u16string_view name, RegType* type, uint8_t* buffer,
                                uint32_t* size) = 0;
    virtual LStatus close_key(RegKey key) = 0;
    // RegDeleteKeyW: deletes a key that has no subkeys.
    virtual LStatus delete_key(Hive hive, std::u16string_view subkey) = 0;
};

// ---------------------------------------------------------------- files
enum : uint32_t { FILE_ATTRIBUTE_HIDDEN_ = 0x2, FILE_ATTRIBUTE_DIRECTORY_ = 0x10, FILE_ATTRIBUTE_NORMAL_ = 0x80 };

class FileWriter {
public:
    virtual ~FileWriter() = default;
    // Writes all bytes (retrying interrupted writes).
    virtual Status write_all(std::span<const uint8_t> bytes) = 0;
    virtual Status close() = 0;
};

// A read-only view of a whole file (a read-only section mapped with FILE_MAP_READ). The bytes
// stay valid while the object lives; the file must not shrink meanwhile.
class MappedFile {
public:
    virtual ~MappedFile() = default;
    virtual std::span<const uint8_t> bytes() const = 0;
    // The range will not be read again soon: the memory holding it may be given back. The bytes
    // stay readable (they come from the file again when read).
    virtual void release(size_t offset, size_t length) = 0;
    // ReadFile at an offset of the same file: copies bytes out without mapping them in, for a
    // pass over the file that should leave nothing resident. Fails past the end of the file.
    virtual Status read_at(uint64_t offset, std::span<uint8_t> out) const = 0;
};

// A file that is written in full before it takes its name: on Windows, a scratch file beside
// the target, closed and then moved over it with MoveFileExW(MOVEFILE_REPLACE_EXISTING).
// Nothing appears under the target name before commit() succeeds, and a file dropped without
// one leaves nothing behind, not even its scratch name.
class PendingFile : public FileWriter {
public:
    // Closes the file (when close() has not) and puts it under the target name, replacing a
    // file there as FileSystem::rename does. When it fails the file stays pending, so that it
    // can be tried again once what was in the way has been moved.
    virtual Status commit() = 0;
};

// A folder held open for making files in it (CreateFileW with FILE_FLAG_BACKUP_SEMANTICS):
// names are looked up in the folder itself, without regard to case, rather than by walking its
// path again for every file. Files it makes must not outlive it.
class Folder {
public:
    virtual ~Folder() = default;
    // A new file for the entry `name` of this folder. Until commit() its bytes are under
    // `scratch_name`, a name the caller keeps free in the same folder; where the system allows
    // it, under no name at all, so that they are gone with the process should it end first (the
    // scratch name is then used only at commit, when something under `name` is replaced).
    virtual Result<std::unique_ptr<PendingFile>> create_pending(std::u16string_view name,
                                                                std::u16string_view scratch_name) = 0;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual bool exists(const WinPath& path) const = 0;
    virtual bool is_file(const WinPath& path) const = 0;
    virtual bool is_dir(const WinPath& path) const = 0;
    virtual Status remove_file(const WinPath& path) = 0;
    // Removes a folder with everything in it (stops at the first failure, as Windows does).
    virtual Status remove_dir_all(const WinPath& path) = 0;
    virtual Status create_dir_all(const WinPath& path) = 0;
    // MoveFileExW(MOVEFILE_REPLACE_EXISTING): a running executable may be renamed, not deleted.
    virtual Status rename(const WinPath& from, const WinPath& to) = 0;
    // Creates or truncates a file for writing.
    virtual Result<std::unique_ptr<FileWriter>> create(const WinPath& path) = 0;
    // Opens an existing folder to make files in it (ERROR_DIRECTORY_ when path is a file).
    virtual Result<std::unique_ptr<Folder>> open_folder(const WinPath& path) = 0;
    virtual Result<std::vector<uint8_t>> read_all(const WinPath& path) const = 0;
    // GetDiskFreeSpaceExW: bytes free to the calling user on the drive of root.
    virtual Result<uint64_t> free_bytes_available(const WinPath& root) const = 0;
    // SetFileAttributesW.
    virtual bool set_attributes(const WinPath& path, uint32_t attributes) = 0;
    virtual std::optional<uint32_t> attributes(const WinPath& path) const = 0;
    // MoveFileExW(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT): recorded in the registry's
    // PendingFileRenameOperations, as Windows records it.
    virtual bool delete_at_reboot(const WinPath& path) = 0;
    // What Windows does at restart with PendingFileRenameOperations, for the files that no
    // running process holds (runs, has open or has mapped): their deletions and renames are
    // carried out and their entries removed; the entries of held files stay for a later call.
    // An entry whose file is gone is dropped; one that fails stays.
    virtual Status run_pending_file_operations() = 0;
    // CreateFileMappingW(PAGE_READONLY) + MapViewOfFile(FILE_MAP_READ) of the whole file.
    virtual Result<std::unique_ptr<MappedFile>> map_read_only(const WinPath& path) const = 0;
    // FindFirstFileW / FindNextFileW: the names in a folder, without "." and "..", in no
    // particular order.
    virtual Result<std::vector<std::u16string>> list_dir(const WinPath& path) const = 0;
};

// ---------------------------------------------------------------- shell
struct ShellLink {
    WinPath target;
    WinPath working_directory;
    WinPath icon_location;
    int icon_index = 0;
    std::u16string description;
};

class Shell {
public:
    virtual ~Shell() = default;
    // ShellExecuteW(NULL, "open", file, NULL, NULL, SW_SHOWNORMAL): the returned value, greater
    // than 32 on success, else an error number (2 file not found, 31 no association, ...).
    virtual intptr_t shell_execute_open(std::u16string_view file) = 0;
    // SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, NULL, NULL).
    virtual void notify_assoc_changed() = 0;
    // IShellLinkW + IPersistFile::Save: writes a Shell Link (.lnk) file, overwriting one.
    virtual bool save_shell_link(const ShellLink& link, const WinPath& link_path) = 0;
};

// ---------------------------------------------------------------- dialogs
enum : uint32_t {
    MB_OK_ = 0x0, MB_YESNO_ = 0x4, MB_ICONQUESTION_ = 0x20, MB_ICONINFORMATION_ = 0x40,
    MB_SYSTEMMODAL_ = 0x1000,
};
enum : int { IDOK_ = 1, IDYES_ = 6, IDNO_ = 7 };

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // MessageBoxW with no owner: the button pressed (IDYES, IDNO, IDOK).
    virtual int message_box(std::u16string_view text, std::u16string_view caption, uint32_t flags) = 0;
    // SHBrowseForFolderW + SHGetPathFromIDListW: the picked folder's path units, or none when
    // the user cancelled.
    virtual std::optional<std::u16string> browse_for_folder(std::u16string_view title, uint32_t flags) = 0;
};

// ---------------------------------------------------------------- process and clocks
class Process {
public:
    virtual ~Process() = default;
    // The running executable's path in the Windows namespace.
    virtual Result<WinPath> current_exe() const = 0;
    // Starts a program (path only, no arguments, environment and folder inherited).
    virtual Status spawn_detached(const WinPath& exe) = 0;
    [[noreturn]] virtual void exit(int code) = 0;
    // Fatal stop: the message to standard error, then an abnormal end without unwinding.
    [[noreturn]] virtual void fast_fail(std::string_view message) = 0;
    // SetDefaultDllDirectories + SetDllDirectoryW(""); results ignored.
    virtual void narrow_dll_search_path() = 0;
    // SetPriorityClass(ABOVE_NORMAL); returns whether it took effect.
    virtual bool raise_priority_above_normal() = 0;
    // SetProcessInformation(ProcessPowerThrottling, execution speed never throttled).
    virtual bool disable_power_throttling() = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Wall clock: milliseconds since the Unix epoch, negative before it.
    virtual int64_t system_time_ms() const = 0;
    virtual std::chrono::steady_clock::time_point now() const = 0;
    virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// ---------------------------------------------------------------- the process-wide set
class Desktop;  // clipboard, synthetic input, foreground window: desktop.hpp

struct Platform {
    DriveMap* drives = nullptr;
    Environment* env = nullptr;
    Registry* registry = nullptr;
    FileSystem* fs = nullptr;
    Shell* shell = nullptr;
    Dialogs* dialogs = nullptr;
    Process* process = nullptr;
    Clock* clock = nullptr;
    Desktop* desktop = nullptr;
};

// The implementations in use; the Linux ones unless a test installed others.
Platform& platform();
inline DriveMap& drives() { return *platform().drives; }
inline Environment& env() { return *platform().env; }
inline Registry& registry() { return *platform().registry; }
inline FileSystem& fs() { return *platform().fs; }
inline Shell& shell() { return *platform().shell; }
inline Dialogs& dialogs() { return *platform().dialogs; }
inline Process& process() { return *platform().process; }
inline Clock& clock() { return *platform().clock; }

// Replaces the implementations for the life of the object (tests).
class ScopedPlatform {
public:
    explicit ScopedPlatform(const Platform& replacement);
    ~ScopedPlatform();
    ScopedPlatform(const ScopedPlatform&) = delete;
    ScopedPlatform& operator=(const ScopedPlatform&) = delete;

private:
    Platform saved_;
};

}  // namespace vornak::win
