#pragma once
// Internal: the Linux implementations behind win::platform().
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "regtree.hpp"
#include "vornak/win/platform.hpp"

namespace vornak::win::detail {

// <root>: VORNAK_WINDOWS_ROOT, else $XDG_DATA_HOME/vornak-windows, else
// ~/.local/share/vornak-windows. Read anew on every call.
std::filesystem::path windows_root();

// Win32 error number of an errno value.
uint32_t win_error_from_errno(int err);
// ERROR_FILE_NOT_FOUND when the folder that would hold p exists, else ERROR_PATH_NOT_FOUND.
uint32_t not_found_code(const std::filesystem::path& p);

// Appends everything left to read from fd to `out` (a byte string or vector); 0, or the errno
// of the read that failed. The descriptor stays open.
template <class Bytes>
int read_to_end(int fd, Bytes& out) {
    unsigned char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        out.insert(out.end(), buf, buf + n);
    }
}

struct HostPath {
    std::filesystem::path path;
    char16_t drive = 0;           // upper case
    std::filesystem::path drive_dir;  // the drive's folder
    bool is_root = false;
    // What the lookup learnt of path itself, so that a caller need not look again: it exists
    // (st is its lstat), nothing is there, or the lookup did not look.
    enum class Seen { Unknown, Exists, Missing };
    Seen seen = Seen::Unknown;
    struct stat st {};
};

class LinuxDriveMap : public DriveMap {
public:
    std::optional<std::filesystem::path> to_host(const WinPath& path) const override;
    WinPath from_host(const std::filesystem::path& path) const override;
    WinPath current_dir() const override;

    // The host path of a Windows path whose drive exists; the Win32 error otherwise (a drive
    // other than C: and Z: exists when its folder does; C:'s folder is made on first use).
    // With last_as_written, the last name is not looked up without regard to case (the name a
    // rename or a new file should get).
    Result<HostPath> resolve(const WinPath& path, bool last_as_written = false) const;
    // resolve(path), and in as_written what resolve(path, true) gives, with one lookup.
    // likely_new: as resolve_new.
    Result<HostPath> resolve_both(const WinPath& path, std::filesystem::path& as_written, bool likely_new = false) const;
    // resolve(path) for a name about to be made: the same answer, found with fewer looks when
    // the name is not there yet.
    Result<HostPath> resolve_new(const WinPath& path) const;
    std::filesystem::path drive_dir(char16_t upper_letter) const;
};

class LinuxEnvironment : public Environment {
public:
    explicit LinuxEnvironment(const LinuxDriveMap& drives) : drives_(drives) {}
    std::optional<std::string> var(std::string_view name) const override;
    WinPath temp_dir() const override;

private:
    const LinuxDriveMap& drives_;
};

// Hives as text files under <root>/registry, read and written under an advisory lock.
class FileHiveStore : public HiveStore {
public:
    Result<RegNode> load(Hive hive) override;
    LStatus update(Hive hive, const Change& change) override;
};

class LinuxRegistry : public RegistryCore {
public:
    LinuxRegistry() : RegistryCore(store_) {}

private:
    FileHiveStore store_;
};

// dev/inode pairs of the executables of running processes.
std::set<std::pair<dev_t, ino_t>> running_images();

// The files running processes hold, as far as this user may look: the programs they run
// (/proc/*/exe), the files they have mapped (/proc/*/maps) and those they have open (/proc/*/fd).
struct HeldFiles {
    std::set<std::pair<dev_t, ino_t>> ids;
    std::set<std::string> mapped_paths;
    bool holds(const std::filesystem::path& p, const struct stat& st) const;
};
HeldFiles held_files();

class LinuxFileSystem : public FileSystem {
public:
    explicit LinuxFileSystem(const LinuxDriveMap& drives) : drives_(drives) {}
    bool exists(const WinPath& path) const override;
    bool is_file(const WinPath& path) const override;
    bool is_dir(const WinPath& path) const override;
    Status remove_file(const WinPath& path) override;
    Status remove_dir_all(const WinPath& path) override;
    Status create_dir_all(const WinPath& path) override;
    Status rename(const WinPath& from, const WinPath& to) override;
    Result<std::unique_ptr<FileWriter>> create(const WinPath& path) override;
    Result<std::unique_ptr<Folder>> open_folder(const WinPath& path) override;
    Result<std::vector<uint8_t>> read_all(const WinPath& path) const override;
    Result<uint64_t> free_bytes_available(const WinPath& root) const override;
    bool set_attributes(const WinPath& path, uint32_t attributes) override;
    std::optional<uint32_t> attributes(const WinPath& path) const override;
    bool delete_at_reboot(const WinPath& path) override;
    Status run_pending_file_operations() override;
    Result<std::unique_ptr<MappedFile>> map_read_only(const WinPath& path) const override;
    Result<std::vector<std::u16string>> list_dir(const WinPath& path) const override;

private:
    std::vector<bool> carry_out(const std::vector<PendingOperation>& ops);

    const LinuxDriveMap& drives_;
    FileHiveStore hives_;
};

class LinuxShell : public Shell {
public:
    LinuxShell(const LinuxDriveMap& drives, FileSystem& fs) : drives_(drives), fs_(fs) {}
    intptr_t shell_execute_open(std::u16string_view file) override;
    void notify_assoc_changed() override;
    bool save_shell_link(const ShellLink& link, const WinPath& link_path) override;

private:
    const LinuxDriveMap& drives_;
    FileSystem& fs_;
};

class LinuxDialogs : public Dialogs {
public:
    explicit LinuxDialogs(const LinuxDriveMap& drives) : drives_(drives) {}
    int message_box(std::u16string_view text, std::u16string_view caption, uint32_t flags) override;
    std::optional<std::u16string> browse_for_folder(std::u16string_view title, uint32_t flags) override;

private:
    const LinuxDriveMap& drives_;
};

class LinuxProcess : public Process {
public:
    explicit LinuxProcess(const LinuxDriveMap& drives) : drives_(drives) {}
    Result<WinPath> current_exe() const override;
    Status spawn_detached(const WinPath& exe) override;
    [[noreturn]] void exit(int code) override;
    [[noreturn]] void fast_fail(std::string_view message) override;
    void narrow_dll_search_path() override;
    bool raise_priority_above_normal() override;
    bool disable_power_throttling() override;

private:
    const LinuxDriveMap& drives_;
};

class LinuxClock : public Clock {
public:
    int64_t system_time_ms() const override;
    std::chrono::steady_clock::time_point now() const override;
    void sleep(std::chrono::milliseconds duration) override;
};

// Runs a program (found on PATH when it has no slash) with the arguments, no shell, and waits
// for it. Its standard output is returned when capture is set. Exit status, or -1 with errno
// of a failed start in start_error.
struct RunResult {
    int status = -1;  // exit code; 128+signal when killed
    int start_error = 0;
    std::string out;
};
RunResult run_program(const std::vector<std::string>& argv, bool capture_stdout);
bool program_on_path(const std::string& name);

}  // namespace vornak::win::detail
