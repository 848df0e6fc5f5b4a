#include "vornak/wizard/install_worker.hpp"

#include <string>
#include <vector>

#include "vornak/base/text.hpp"
#include "vornak/install/install_dir.hpp"
#include "vornak/wizard/action_lock.hpp"
#include "vornak/wizard/bundle.hpp"
#include "vornak/wizard/install_location.hpp"
#include "vornak/wizard/page_hooks.hpp"

namespace vornak::wizard {

using win::WinPath;

namespace {

constexpr std::string_view kPreparing = "Đang khởi tạo thư mục đích và kiểm tra chữ ký bộ cài...";
constexpr std::string_view kExeNotFound = "Lỗi đọc file Setup: ";
constexpr std::string_view kExeNotRead = "Lỗi nạp bộ nhớ đệm Setup: ";
constexpr std::string_view kBundleNotFound =
    "Không tìm thấy gói dữ liệu nén trong Setup.exe (Vui lòng tải lại bản Full Setup).";
constexpr std::string_view kBundleDamaged =
    "Gói dữ liệu nén trong Setup.exe bị hỏng (Vui lòng tải lại bản Full Setup).";
constexpr std::string_view kEntryDamagedHead = "Lỗi giải nén: ";
constexpr std::string_view kEntryDamagedTail = " (Vui lòng tải lại bản Full Setup).";
constexpr std::string_view kExtracting = "Đang giải nén: ";
constexpr std::string_view kDesktopShortcut = "Đang tạo biểu tượng ngoài Màn hình chính (Desktop Shortcut)...";
constexpr std::string_view kStartMenuShortcut = "Đang tạo lối tắt trong Start Menu Programs...";
constexpr std::string_view kRegistering = "Đang đăng ký Vornak Plotmere vào Windows Installed Apps...";
constexpr std::string_view kDone = "Cài đặt hoàn tất 100%!";
constexpr std::u16string_view kShortcutDescription = u"Vornak Plotmere v1.10.4.0 — Multi-Chart Desktop Terminal";

class Installer {
public:
    explicit Installer(InstallRequest& request) : request_(request) {}

    void run();

private:
    void report(uint32_t percentage, std::string_view message) {
        if (request_.window) report_setup_progress(*request_.window, percentage, message);
    }
    // Extracts every entry; false (after its 100 % line) when the bundle proved damaged.
    bool extract(std::span<const uint8_t> file, const BundleLocation& location);
    std::optional<WinPath> target_of(const BundleEntry& entry) const;
    // Decodes into a fresh file beside the target and moves it into place only once the stream
    // and its checksum verified: a damaged entry never leaves a partial file or displaces a good
    // one. False when the entry's data did not decode.
    bool place(const BundleEntry& entry, const WinPath& target);
    void move_out_of_the_way(const WinPath& target, uint32_t index);
    void write_registration();

    InstallRequest& request_;
    WinPath dir_;
    win::FileSystem& fs_ = win::fs();
};

void Installer::run() {
    report(3, kPreparing);
    dir_ = normalize_install_dir(request_.dir);
    (void)fs_.create_dir_all(dir_);
    if (Result<std::unique_ptr<win::FileWriter>> marker = fs_.create(dir_.join(install::kMarkerFileName)); marker.ok()) {
        const std::string_view content = install::kMarkerContent;
        (void)(*marker)->write_all(std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
        (void)(*marker)->close();
    }
    if (request_.rt) {
        (void)fs_.create_dir_all(dir_.join(install::kRuntimeFolderName).join(install::kRuntimeInstallerFolderName));
    }

    const Result<WinPath> exe = win::process().current_exe();
    if (!exe.ok()) {
        report(100, std::string(kExeNotFound) + exe.error());
        return;
    }
    // The whole executable is read into memory (a plain read, not a mapping); entries are
    // decoded from these bytes without further copies.
    const Result<std::vector<uint8_t>> file = fs_.read_all(*exe);
    if (!file.ok()) {
        report(100, std::string(kExeNotRead) + file.error());
        return;
    }
    const BundleLocation location = locate_bundle(*file);
    if (location.kind != BundleLocation::Kind::Found) {
        // A marker without its entry count holds nothing to install either.
        report(100, kBundleNotFound);
        return;
    }
    if (!extract(*file, location)) return;

    const WinPath terminal = dir_.join(install::kTerminalExeName);
    const WinPath icon = dir_.join(install::kIconFileName);
    if (request_.dsk) {
        report(91, kDesktopShortcut);
        if (const std::optional<WinPath> link = install::desktop_shortcut_path()) create_shortcut(terminal, icon, *link);
    }
    if (request_.sm) {
        report(95, kStartMenuShortcut);
        if (const std::optional<WinPath> folder = install::start_menu_folder()) {
            (void)fs_.create_dir_all(*folder);
            create_shortcut(terminal, icon, folder->join(install::kShortcutFileName));
        }
    }
    if (request_.reg) {
        report(98, kRegistering);
        write_registration();
    }
    report(100, kDone);
    if (request_.window) report_setup_done(*request_.window, terminal.to_utf8_lossy());
}

bool Installer::extract(std::span<const uint8_t> file, const BundleLocation& location) {
    const uint32_t count = location.entry_count;
    size_t pos = location.first_entry;
    for (uint32_t index = 0; index < count; ++index) {
        const std::optional<BundleEntry> entry = next_bundle_entry(file, pos, index);
        if (!entry) {
            // Fewer entries than the count promised: the file was cut short or overwritten.
            report(100, kBundleDamaged);
            return false;
        }
        if (!entry->accepted) continue;
        const uint64_t percentage = 8 + (static_cast<uint64_t>(index) + 1) * 80 / count;
        report(static_cast<uint32_t>(percentage), std::string(kExtracting) + entry->name + " (" +
                                                     std::to_string(static_cast<uint64_t>(index) + 1) + "/" +
                                                     std::to_string(count) + ")");
        const std::optional<WinPath> target = target_of(*entry);
        if (!target) continue;
        if (!place(*entry, *target)) {
            report(100, std::string(kEntryDamagedHead) + entry->name + std::string(kEntryDamagedTail));
            return false;
        }
    }
    return true;
}

std::optional<WinPath> Installer::target_of(const BundleEntry& entry) const {
    const std::u16string name = text::utf8_to_utf16(entry.name);
    if (name == install::kTerminalExeName || name == install::kLegacyExeName || name == install::kIconFileName) {
        return dir_.join(name);
    }
    if (!request_.rt) return std::nullopt;
    std::u16string relative = name;
    for (char16_t& c : relative) {
        if (c == u'/') c = u'\\';
    }
    return dir_.join(install::kRuntimeFolderName).join(relative);
}

bool Installer::place(const BundleEntry& entry, const WinPath& target) {
    const WinPath parent = target.parent().value_or(dir_);
    (void)fs_.create_dir_all(parent);
    // The scratch name is free: never the target itself, never a file already there (an earlier
    // entry or something left in the folder may carry such a name, and creating the scratch
    // file would empty it).
    const std::optional<std::u16string> target_name = target.file_name();
    const std::string stem = ".vornak_new_" + std::to_string(entry.index);
    std::string fresh_name = stem + ".tmp";
    WinPath fresh = parent.join_utf8(fresh_name);
    for (uint32_t n = 1; (target_name && text::ascii_iequals(text::utf16_to_utf8_lossy(*target_name), fresh_name)) ||
                         fs_.exists(fresh);
         ++n) {
        fresh_name = stem + "_" + std::to_string(n) + ".tmp";
        fresh = parent.join_utf8(fresh_name);
    }
    Result<std::unique_ptr<win::FileWriter>> writer = fs_.create(fresh);
    if (!writer.ok()) return true;  // no file can be made here: the entry is passed over
    const Status decoded = decode_entry(entry.data, **writer);
    const Status closed = (*writer)->close();
    if (!decoded.ok() || !closed.ok()) {
        (void)fs_.remove_file(fresh);
        return false;
    }
    move_out_of_the_way(target, entry.index);
    if (!fs_.rename(fresh, target).ok()) (void)fs_.remove_file(fresh);
    return true;
}

void Installer::move_out_of_the_way(const WinPath& target, uint32_t index) {
    if (!fs_.exists(target)) return;
    (void)fs_.remove_file(target);
    if (!fs_.exists(target)) return;
    // Still there: in use (a running terminal). It can be renamed though.
    const std::string suffix = std::to_string(index) + "_" + std::to_string(install::unix_ms_now()) + ".tmp";
    const WinPath beside = dir_.parent().value_or(dir_);
    if (install::set_aside(target, beside.join_utf8(".vornak_prev_" + suffix))) return;
    (void)install::set_aside(target, win::env().temp_dir().join_utf8("vornak_prev_" + suffix));
}

void Installer::write_registration() {
    win::RegKey key = 0;
    if (win::registry().create_key(install::kUninstallHive, install::kUninstallKey, &key) == win::ERROR_SUCCESS_ &&
        key != 0) {
        for (const install::RegistrationValue& value : install::uninstall_registration_values(dir_)) {
            if (value.type == win::RegType::Sz) {
                set_reg_string(key, value.name, value.text);
            } else {
                const uint8_t data[4] = {static_cast<uint8_t>(value.number), static_cast<uint8_t>(value.number >> 8),
                                         static_cast<uint8_t>(value.number >> 16),
                                         static_cast<uint8_t>(value.number >> 24)};
                (void)win::registry().set_value(key, value.name, value.type, data);
            }
        }
        (void)win::registry().close_key(key);
    }
    win::shell().notify_assoc_changed();
}

}  // namespace

void run_install_worker(InstallRequest request) {
    const ActionLock lock = ActionLock::try_acquire();
    if (!lock) return;
    Installer(request).run();
}

void create_shortcut(const WinPath& target, const WinPath& icon, const WinPath& link) {
    win::ShellLink shortcut;
    shortcut.target = install::lossy_path(target);
    shortcut.working_directory = install::lossy_path(target.parent().value_or(WinPath(u"C:\\")));
    shortcut.icon_location = install::lossy_path(icon);
    shortcut.icon_index = 0;
    shortcut.description = std::u16string(kShortcutDescription);
    (void)win::shell().save_shell_link(shortcut, install::lossy_path(link));
}

void set_reg_string(win::RegKey key, std::u16string_view name, std::u16string_view text) {
    const std::string bytes = text::utf16le_bytes_with_nul(text);
    (void)win::registry().set_value(key, name, win::RegType::Sz,
                                    std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace vornak::wizard
