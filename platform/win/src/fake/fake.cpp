/*
 * In-memory fakes of each platform interface, for unit tests. Drives map to "/fake/drive_x". The
 * environment is a name map. The registry keeps its hives in a MemoryHiveStore that a RegistryCore
 * works on. The file system keys entries by upper-cased path while keeping each name's own
 * spelling. Shell, dialogs, process and clock record their calls and return configured or queued
 * answers. Each fake guards its state with its own mutex and has setters for injecting failures.
 * FakePlatform builds the whole set, seeds a user profile and installs it through ScopedPlatform.
 */
#include "vornak/win/fake.hpp"

#include <algorithm>

#include "../hostname.hpp"
#include "../names.hpp"
#include "../path_parse.hpp"
#include "../regtree.hpp"
#include "../resolve.hpp"
#include "../scratch_file.hpp"
#include "../shell_link.hpp"
#include "vornak/base/text.hpp"

namespace vornak::win::detail {

// Holds each hive as one whole tree. load hands out a copy, so a caller never sees a half-applied
// change.
class MemoryHiveStore : public HiveStore {
public:
    Result<RegNode> load(Hive hive) override {
        std::lock_guard lock(mu_);
        // operator[] creates an empty tree for a hive never touched, so loading it gives an empty
        // root rather than an error.
        return hives_[hive];
    }
    LStatus update(Hive hive, const Change& change) override {
        std::lock_guard lock(mu_);
        bool changed = false;
        // The change runs on a copy and is stored only when it succeeds and reports a change. A
        // failing change therefore leaves the hive exactly as it was.
        RegNode copy = hives_[hive];
        const LStatus st = change(copy, changed);
        if (st == ERROR_SUCCESS_ && changed) hives_[hive] = std::move(copy);
        return st;
    }

private:
    std::mutex mu_;
    std::map<Hive, RegNode> hives_;
};

}  // namespace vornak::win::detail

namespace vornak::win::fake {

using detail::names_equal;
using detail::upcase;

// ---------------------------------------------------------------- drives

std::optional<std::filesystem::path> FakeDriveMap::to_host(const WinPath& path) const {
    // Relative paths are resolved against current_dir(), which takes mu_ itself, so this method
    // does not hold the lock.
    const auto full = detail::full_path(path, current_dir());
    if (!full.ok()) return std::nullopt;
    std::string out = "/fake/drive_";
    // The drive letter is lowered for the host folder: "C:\Users\x" becomes
    // "/fake/drive_c/Users/x".
    out.push_back(static_cast<char>(full.drive - u'A' + 'a'));
    for (const auto& n : full.names) {
        // A name that cannot be turned into host bytes makes the whole path unplaceable, rather
        // than dropping that one name.
        auto bytes = detail::host_name_bytes(n);
        if (!bytes) return std::nullopt;
        out += '/';
        out += *bytes;
    }
    return std::filesystem::path(out);
}

WinPath FakeDriveMap::from_host(const std::filesystem::path& path) const {
    // lexical normalisation folds "." and "..", so "/fake/drive_c/a/../b" maps back as if it were
    // "/fake/drive_c/b".
    const std::string s = path.lexically_normal().string();
    const std::string_view prefix = "/fake/drive_";
    if (s.size() >= prefix.size() + 1 && s.compare(0, prefix.size(), prefix) == 0) {
        const char letter = s[prefix.size()];
        const std::string_view rest = std::string_view(s).substr(prefix.size() + 1);
        // The letter must be followed by "/" or by nothing, so "/fake/drive_cx" is not taken as
        // drive C and falls through to Z:.
        if (letter >= 'a' && letter <= 'z' && (rest.empty() || rest[0] == '/')) {
            std::u16string out;
            out.push_back(static_cast<char16_t>(letter - 'a' + 'A'));
            out += u":";
            // A bare "/fake/drive_c" is given "/" as its rest, so that it converts to the drive's
            // root.
            out += detail::units_from_host_path(rest.empty() ? "/" : rest);
            return WinPath(std::move(out));
        }
    }
    // Any host path outside the fake drives is placed under Z:, which the drive map puts at "/".
    return WinPath(u"Z:" + detail::units_from_host_path(s));
}

WinPath FakeDriveMap::current_dir() const {
    std::lock_guard lock(mu_);
    return current_;
}

void FakeDriveMap::set_current_dir(const WinPath& dir) {
    std::lock_guard lock(mu_);
    current_ = dir;
}

// ---------------------------------------------------------------- environment

namespace {
// Keys are ASCII upper-cased, so "temp" and "TEMP" name one variable, as they do on Windows.
std::string env_key(std::string_view name) { return text::ascii_upper(name); }
}  // namespace

std::optional<std::string> FakeEnvironment::var(std::string_view name) const {
    std::lock_guard lock(mu_);
    auto it = vars_.find(env_key(name));
    // A stored nullopt, as set_not_unicode leaves it, comes back as none, just as a missing name
    // does.
    if (it == vars_.end()) return std::nullopt;
    return it->second;
}

WinPath FakeEnvironment::temp_dir() const {
    // TEMP is tried first, then USERPROFILE. An empty value is skipped, which also keeps back()
    // below from reading an empty string.
    for (const char* name : {"TEMP", "USERPROFILE"}) {
        if (auto v = var(name); v && !v->empty()) {
            WinPath p = WinPath::from_utf8(*v);
            // A trailing backslash is added as GetTempPathW gives it: TEMP "C:\T" yields "C:\T\",
            // while "C:\T\" is returned unchanged.
            if (!detail::is_separator(p.units().back())) p = WinPath(p.units() + u"\\");
            return p;
        }
    }
    return WinPath(u"C:\\Windows\\");
}

void FakeEnvironment::set(std::string_view name, std::string_view utf8_value) {
    std::lock_guard lock(mu_);
    vars_[env_key(name)] = std::string(utf8_value);
}

void FakeEnvironment::unset(std::string_view name) {
    std::lock_guard lock(mu_);
    vars_.erase(env_key(name));
}

// Marks the variable as present but not valid Unicode; var() then answers none for it.
void FakeEnvironment::set_not_unicode(std::string_view name) {
    std::lock_guard lock(mu_);
    vars_[env_key(name)] = std::nullopt;
}

// ---------------------------------------------------------------- registry

std::optional<std::u16string> FakeRegValue::text() const {
    // Decodes REG_SZ data: an even number of bytes (at least 2) read as little-endian units,
    // ending in exactly one NUL with no NUL before it. Example: bytes 41 00 00 00 give u"A", while
    // 41 00 gives none.
    if (data.size() < 2 || data.size() % 2) return std::nullopt;
    std::u16string s;
    for (size_t i = 0; i < data.size(); i += 2) s.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    if (s.back() != u'\0') return std::nullopt;
    s.pop_back();
    if (s.find(u'\0') != std::u16string::npos) return std::nullopt;
    return s;
}

std::optional<uint32_t> FakeRegValue::dword() const {
    if (data.size() != 4) return std::nullopt;
    // The top byte is widened before the 24-bit shift, so a byte of 0x80 or more does not overflow
    // a signed int.
    return data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
}

FakeRegistry::FakeRegistry()
    : store_(std::make_unique<detail::MemoryHiveStore>()), core_(std::make_unique<detail::RegistryCore>(*store_)) {}

FakeRegistry::~FakeRegistry() = default;

// An injected failure lasts until clear_failures(). Every call of that operation returns the code
// before reaching the core, leaving *out and the hives untouched.
std::optional<LStatus> FakeRegistry::injected(RegOp op) const {
    std::lock_guard lock(mu_);
    auto it = failures_.find(op);
    if (it == failures_.end()) return std::nullopt;
    return it->second;
}

LStatus FakeRegistry::create_key(Hive hive, std::u16string_view subkey, RegKey* out) {
    if (auto f = injected(RegOp::CreateKey)) return *f;
    return core_->create_key(hive, subkey, out);
}
LStatus FakeRegistry::open_key(Hive hive, std::u16string_view subkey, RegKey* out) {
    if (auto f = injected(RegOp::OpenKey)) return *f;
    return core_->open_key(hive, subkey, out);
}
LStatus FakeRegistry::set_value(RegKey key, std::u16string_view name, RegType type, std::span<const uint8_t> data) {
    if (auto f = injected(RegOp::SetValue)) return *f;
    return core_->set_value(key, name, type, data);
}
LStatus FakeRegistry::query_value(RegKey key, std::u16string_view name, RegType* type, uint8_t* buffer,
                                  uint32_t* size) {
    if (auto f = injected(RegOp::QueryValue)) return *f;
    return core_->query_value(key, name, type, buffer, size);
}
// close_key has no injection point, so a test can always release the handles it opened.
LStatus FakeRegistry::close_key(RegKey key) { return core_->close_key(key); }
LStatus FakeRegistry::delete_key(Hive hive, std::u16string_view subkey) {
    if (auto f = injected(RegOp::DeleteKey)) return *f;
    return core_->delete_key(hive, subkey);
}

void FakeRegistry::fail(RegOp op, LStatus code) {
    std::lock_guard lock(mu_);
    failures_[op] = code;
}

void FakeRegistry::clear_failures() {
    std::lock_guard lock(mu_);
    failures_.clear();
}

// Writes straight into the store, bypassing handles and injected failures. It creates every
// missing key on the way and silently ignores a key path that does not parse.
void FakeRegistry::put_value(Hive hive, std::u16string_view key, std::u16string_view name, RegType type,
                             std::vector<uint8_t> data) {
    auto path = detail::split_key_path(key);
    if (!path) return;
    (void)store_->update(hive, [&](detail::RegNode& root, bool& changed) -> LStatus {
        detail::RegNode* at = &root;
        for (const auto& n : *path) {
            detail::RegNode* next = at->find_subkey(n);
            if (!next) {
                at->subkeys.push_back(detail::RegNode{n, {}, {}});
                next = &at->subkeys.back();
            }
            at = next;
        }
        // An existing value is overwritten in place and keeps its position among the values; a new
        // one is appended.
        if (detail::RegValue* v = at->find_value(name)) {
            v->type = static_cast<uint32_t>(type);
            v->data = std::move(data);
        } else {
            at->values.push_back(detail::RegValue{std::u16string(name), static_cast<uint32_t>(type), std::move(data)});
        }
        changed = true;
        return ERROR_SUCCESS_;
    });
}

void FakeRegistry::put_string(Hive hive, std::u16string_view key, std::u16string_view name, std::u16string_view t) {
    // Stored as UTF-16LE with its terminating NUL, the layout that FakeRegValue::text() and REG_SZ
    // readers expect.
    const std::string bytes = text::utf16le_bytes_with_nul(t);
    put_value(hive, key, name, RegType::Sz, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void FakeRegistry::put_dword(Hive hive, std::u16string_view key, std::u16string_view name, uint32_t x) {
    // Four bytes, low byte first, matching dword().
    put_value(hive, key, name, RegType::Dword,
              {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x >> 16),
               static_cast<uint8_t>(x >> 24)});
}

void FakeRegistry::put_key(Hive hive, std::u16string_view key) {
    RegKey k = 0;
    // Goes through core_ directly, so injected CreateKey failures do not apply. The handle is
    // closed at once, so open_handles() is unchanged.
    if (core_->create_key(hive, key, &k) == ERROR_SUCCESS_) (void)core_->close_key(k);
}

bool FakeRegistry::key_exists(Hive hive, std::u16string_view key) const {
    auto path = detail::split_key_path(key);
    if (!path) return false;
    // load returns a Result; a failed load counts as a missing key.
    auto root = store_->load(hive);
    return root && root->find_path(*path) != nullptr;
}

std::optional<FakeRegValue> FakeRegistry::value(Hive hive, std::u16string_view key, std::u16string_view name) const {
    auto path = detail::split_key_path(key);
    if (!path) return std::nullopt;
    auto root = store_->load(hive);
    if (!root) return std::nullopt;
    const auto* node = root->find_path(*path);
    if (!node) return std::nullopt;
    const auto* v = node->find_value(name);
    if (!v) return std::nullopt;
    return FakeRegValue{static_cast<RegType>(v->type), v->data};
}

std::vector<std::u16string> FakeRegistry::value_names(Hive hive, std::u16string_view key) const {
    std::vector<std::u16string> out;
    auto path = detail::split_key_path(key);
    auto root = store_->load(hive);
    if (!path || !root) return out;
    if (const auto* node = root->find_path(*path)) {
        // Names come in stored order; a missing key or a bad path gives an empty list.
        for (const auto& v : node->values) out.push_back(v.name);
    }
    return out;
}

std::vector<std::u16string> FakeRegistry::subkey_names(Hive hive, std::u16string_view key) const {
    std::vector<std::u16string> out;
    auto path = detail::split_key_path(key);
    auto root = store_->load(hive);
    if (!path || !root) return out;
    if (const auto* node = root->find_path(*path)) {
        for (const auto& k : node->subkeys) out.push_back(k.name);
    }
    return out;
}

size_t FakeRegistry::open_handles() const { return core_->open_handle_count(); }

// A failed load gives an empty string, not an error.
std::string FakeRegistry::export_hive(Hive hive) const {
    auto root = store_->load(hive);
    return root ? detail::serialize_hive(*root, hive) : std::string();
}

// ---------------------------------------------------------------- files

namespace {
Status fs_error(uint32_t code) { return Status(os_error(code)); }
bool has_prefix(const std::u16string& s, const std::u16string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}
}  // namespace

// Appends to the entry named by its key, under the file system's mutex. It keeps the key rather
// than the entry, so once the file is removed, replaced by a folder or renamed away, later writes
// fail with ERROR_INVALID_HANDLE. close() only marks the writer closed, and a second close fails.
class FakeFileSystem::Writer : public FileWriter {
public:
    Writer(FakeFileSystem& fs, std::u16string key) : fs_(fs), key_(std::move(key)) {}
    Status write_all(std::span<const uint8_t> bytes) override {
        std::lock_guard lock(fs_.mu_);
        if (closed_) return fs_error(ERROR_INVALID_HANDLE_);
        // Injected Write failures are matched by the file's key, so they apply to a writer that is
        // already open.
        if (auto f = fs_.injected(FsOp::Write, key_)) return fs_error(*f);
        auto it = fs_.entries_.find(key_);
        if (it == fs_.entries_.end() || it->second.node.is_dir) return fs_error(ERROR_INVALID_HANDLE_);
        it->second.node.data.insert(it->second.node.data.end(), bytes.begin(), bytes.end());
        return Status::success();
    }
    Status close() override {
        std::lock_guard lock(fs_.mu_);
        if (closed_) return fs_error(ERROR_INVALID_HANDLE_);
        closed_ = true;
        return Status::success();
    }

private:
    FakeFileSystem& fs_;
    std::u16string key_;
    bool closed_ = false;
};

// registry may be null. In that case reboot deletions are kept only in memory, and
// run_pending_file_operations does nothing.
FakeFileSystem::FakeFileSystem(const FakeDriveMap& drives, FakeRegistry* registry)
    : drive_map_(drives), registry_(registry) {}

FakeFileSystem::Located FakeFileSystem::locate(const WinPath& path) const {
    Located out;
    const auto full = detail::full_path(path, drive_map_.current_dir());
    if (!full.ok()) {
        out.error = full.error;
        return out;
    }
    out.drive = full.drive;
    out.key = std::u16string{full.drive, u':'};
    out.display = out.key;
    out.is_root = full.names.empty();
    for (const auto& n : full.names) {
        out.key += u'\\';
        out.key += upcase(n);
        auto it = entries_.find(out.key);
        out.display = it != entries_.end() ? it->second.display : out.display + u"\\" + n;
    }
    return out;
}

const FakeFileSystem::Entry* FakeFileSystem::find(const std::u16string& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

bool FakeFileSystem::dir_exists(const std::u16string& key) const {
    // A two-unit key such as "C:" is a drive root; it exists when the drive was added, with no
    // entry of its own.
    if (key.size() == 2) return drives_.count(key[0]) != 0;
    const Entry* e = find(key);
    return e && e->node.is_dir;
}

std::u16string FakeFileSystem::parent_key(const std::u16string& key) {
    // "C:\A\B" gives "C:\A", and "C:\A" gives "C:". Callers pass this to dir_exists to tell a
    // missing file from a missing folder.
    const size_t pos = key.rfind(u'\\');
    return pos == std::u16string::npos ? key : key.substr(0, pos);
}

// Takes no lock; every caller already holds mu_.
std::optional<uint32_t> FakeFileSystem::injected(FsOp op, const std::u16string& key) const {
    auto it = failures_.find({op, key});
    if (it == failures_.end()) return std::nullopt;
    return it->second;
}

bool FakeFileSystem::exists(const WinPath& path) const {
    std::lock_guard lock(mu_);
    const auto loc = locate(path);
    if (loc.error || !drives_.count(loc.drive)) return false;
    // A drive root counts as existing whenever its drive was added.
    return loc.is_root || find(loc.key);
}

bool FakeFileSystem::is_file(const WinPath& path) const {
    std::lock_guard lock(mu_);
    const auto loc = locate(path);
    if (loc.error || !drives_.count(loc.drive) || loc.is_root) return false;
    const Entry* e = find(loc.key);
    return e && !e->node.is_dir;
}

bool FakeFileSystem::is_dir(const WinPath& path) const {
    std::lock_guard lock(mu_);
    const auto loc = locate(path);
    if (loc.error) return false;
    return dir_exists(loc.key);
}

Status FakeFileSystem::remove_file(const WinPath& path) {
    std::lock_guard lock(mu_);
    const auto loc = locate(path);
    // Checks run in a fixed order: bad path, missing drive, injected failure, root, missing entry.
    // A missing file gives ERROR_FILE_NOT_FOUND when its folder exists and ERROR_PATH_NOT_FOUND
    // when it does not, as on Windows.
    if (loc.error) return fs_error(loc.error);
    if (!drives_.count(loc.drive)) return fs_error(ERROR_PATH_NOT_FOUND_);
    if (auto f = injected(FsOp::RemoveFile, loc.key)) return fs_error(*f);
    if (loc.is_root) return fs_error(ERROR_ACCESS_DENIED_);
    auto it = entries_.find(loc.key);
    if (it == entries_.end()) {
        return fs_error(dir_exists(parent_key(loc.key)) ? ERROR_FILE_NOT_FOUND_ : ERROR_PATH_NOT_FOUND_);
    }
    // Folders, and files marked in use, cannot be deleted this way.
    if (it->second.node.is_dir || it->second.node.in_use) return fs_error(ERROR_ACCESS_DENIED_);
    entries_.erase(it);
    return Status::success();
}

// Removes depth first and returns at the first failure. Anything already removed stays gone, and
// the failed entry and the rest remain. Direct children are collected before any erasing, because
// the recursion erases from the map range being walked.
Status FakeFileSystem::remove_tree_locked(const std::u16string& key) {
    std::vector<std::u16string> children;
    const std::u16string prefix = key + u"\\";
    // The prefix includes the separator, so "C:\A\" matches "C:\A\B" but not "C:\AB". In the
    // sorted map, all of a folder's entries follow one another from lower_bound.
    for (auto it = entries_.lower_bound(prefix); it != entries_.end() && has_prefix(it->first, prefix); ++it) {
        if (it->first.find(u'\\', prefix.size()) == std::u16string::npos) children.push_back(it->first);
    }
    for (const auto& child : children) {
        const Entry& e = entries_.at(child);
        if (e.node.is_dir) {
            if (Status st = remove_tree_locked(child); !st) return st;
            continue;
        }
        if (auto f = injected(FsOp::RemoveFile, child)) return fs_error(*f);
        if (e.node.in_use) return fs_error(ERROR_ACCESS_DENIED_);
        entries_.erase(child);
    }
    // The folder itself is removed last, and its injected RemoveDir failure is checked only once
    // its contents are gone.
    if (auto f = injected(FsOp::RemoveDir, key)) return fs_error(*f);
    entries_.erase(key);
    return Status::success();
}

Status FakeFileSystem::remove_dir_all(const WinPath& path) {
    std::lock_guard lock(mu_);
    const auto loc = locate(path);
    if (loc.error) return fs_error(loc.error);
    if (!drives_.count(loc.drive)) return fs_error(ERROR_PATH_NOT_FOUND_);
    if (loc.is_root) return fs_error(ERROR_ACCESS_DENIED_);
    const Entry* e = find(loc.key);
    if (!e) return fs_error(dir_exists(parent_key(loc.key)) ? ERROR_FILE_NOT_FOUND_ : ERROR_PATH_NOT_FOUND_);
    if (!e->node.is_dir) return fs_error(ERROR_DIRECTORY_);
    return remove_tree_locked(loc.key);
}

// Walks the key and the display in step, one name at a time. Each position points at the backslash
// before the next name. Example: key "C:\A\B" with display "C:\a\b" first handles "C:\A" with the
// name "a", then "C:\A\B" with "b". Folders made before a failure stay.
Status FakeFileSystem::create_dirs_locked(const Located& where) {
    if (!drives_.count(where.drive)) return fs_error(ERROR_PATH_NOT_FOUND_);
    if (where.is_root) return Status::success();
    // Walk down from the drive root, creating what is missing.
    size_t key_pos = 2;
    std::u16string display = where.key.substr(0, 2);
    size_t display_pos = 2;
    while (key_pos < where.key.size()) {
        const size_t next_key = where.key.find(u'\\', key_pos + 1);
        const size_t next_display = where.display.find(u'\\', display_pos + 1);
        const std::u16string key = where.key.substr(0, next_key);
        const std::u16string name = where.display.substr(display_pos + 1, next_display == std::u16string::npos
                                                                               ? std::u16string::npos
                                                                               : next_display - display_pos - 1);
        auto it = entries_.find(key);
        if (it != entries_.end()) {
            // A file on the way blocks the walk; existing folders give their stored spelling, so
            // new names are appended below it.
            if (!it->second.node.is_dir) return fs_error(ERROR_ALREADY_EXISTS_);
            display = it->second.display;
        } else {
            // Injected CreateDir failures are checked only for folders that would actually be
            // made.
            if (auto f = injected(FsOp::CreateDir, key)) return fs_error(*f);
            display += u"\\" + name;
            Entry e;
            e.display = display;
            e.node.is_dir = true;
            entries_.emplace(key, std::move(e));
        }
        // npos moves the position to the end, which ends the loop after the last name.
        key_pos = next_key == std::u16string::npos ? where.key.size() : next_key;
        display_pos = next_display == std::u16string::npos ? where.display.size() : next_display;
    }
    return Status::success();
}

Status FakeFileSystem::create_dir_all(const WinPath& path) {
    std::lock_guard lock(mu_);
    const auto loc = locate(path);
    if (loc.error) return fs_error(loc.error);
    return create_dirs_locked(loc);
}

Status FakeFileSystem::rename(const WinPath& from, const WinPath& to) {
    std::lock_guard lock(mu_);
    const auto src = locate(from);
    if (src.error) return fs_error(src.error);
    const auto dst = locate(to);
    if (dst.error) return fs_error(dst.error);
    if (!drives_.count(src.drive) || !drives_.count(dst.drive)) return fs_error(ERROR_PATH_NOT_FOUND_);
    // fail_all_renames takes effect before the per-path failures and before the source is even
    // looked up.
    if (all_renames_fail_) return fs_error(*all_renames_fail_);
    if (auto f = injected(FsOp::Rename, src.key)) return fs_error(*f);
    if (auto f = injected(FsOp::Rename, dst.key)) return fs_error(*f);
    if (src.is_root || dst.is_root) return fs_error(ERROR_ACCESS_DENIED_);
    const Entry* s = find(src.key);
    if (!s) return fs_error(dir_exists(parent_key(src.key)) ? ERROR_FILE_NOT_FOUND_ : ERROR_PATH_NOT_FOUND_);
    // Drives are separate volumes: MoveFileExW without MOVEFILE_COPY_ALLOWED does not copy.
    if (src.drive != dst.drive) return fs_error(ERROR_NOT_SAME_DEVICE_);
    if (!dir_exists(parent_key(dst.key))) return fs_error(ERROR_PATH_NOT_FOUND_);
    const bool moving_dir = s->node.is_dir;
    const std::u16string src_prefix = src.key + u"\\";
    if (moving_dir) {
        // A folder cannot be moved into itself or below itself.
        if (has_prefix(dst.key, src_prefix)) return fs_error(ERROR_SHARING_VIOLATION_);
        // Any entry in use anywhere inside a moved folder blocks the whole move, so nothing is
        // moved halfway.
        for (auto it = entries_.lower_bound(src_prefix); it != entries_.end() && has_prefix(it->first, src_prefix); ++it) {
            if (it->second.node.in_use) return fs_error(ERROR_ACCESS_DENIED_);
        }
    }
    // When both paths have the same key (a change of case only, such as "C:\a" to "C:\A"), there
    // is nothing to replace, and only the spelling changes.
    if (dst.key != src.key) {
        if (const Entry* d = find(dst.key)) {
            // Only a plain file that is not in use may be replaced, and only by a file.
            if (moving_dir || d->node.is_dir || d->node.in_use) return fs_error(ERROR_ACCESS_DENIED_);
            entries_.erase(dst.key);
        }
    }
    // The new name as written in `to`, below the parent folder's own spelling.
    const size_t cut = dst.display.rfind(u'\\');
    // The new display is the parent's stored spelling plus the name as written in `to`. The
    // located last name is used when `to` has no file name, for instance when it ends in "..".
    const std::u16string new_display = dst.display.substr(0, cut) + u"\\" + to.file_name().value_or(dst.display.substr(cut + 1));
    // Moved entries are collected and inserted only afterwards. In a case-only rename of a folder
    // the new keys equal the old ones, so inserting during the walk would put them back into the
    // range being walked.
    std::vector<std::pair<std::u16string, Entry>> moved;
    {
        auto it = entries_.find(src.key);
        const std::u16string old_display = it->second.display;
        Entry e = std::move(it->second);
        entries_.erase(it);
        e.display = new_display;
        moved.emplace_back(dst.key, std::move(e));
        if (moving_dir) {
            for (auto c = entries_.lower_bound(src_prefix); c != entries_.end() && has_prefix(c->first, src_prefix);) {
                Entry child = std::move(c->second);
                // Each descendant swaps the old folder spelling for the new one: with "C:\Old"
                // moved to "C:\New", "C:\Old\x.txt" becomes "C:\New\x.txt".
                child.display = new_display + child.display.substr(old_display.size());
                moved.emplace_back(dst.key + c->first.substr(src.key.size()), std::move(child));
                c = entries_.erase(c);
            }
        }
    }
    for (auto& [k, e] : moved) entries_.insert_or_assign(k, std::move(e));
    return Status::success();
}

// An existing file is truncated but keeps its stored spelling. A file in use gives
// ERROR_SHARING_VIOLATION, a folder ERROR_ACCESS_DENIED, and the parent folder must already exist.
Result<std::unique_ptr<FileWriter>> FakeFileSystem::create(const WinPath& path) {
    std::lock_guard lock(mu_);
    const auto loc = locate(path);
    if (loc.error) return os_error(loc.error);
    if (!drives_.count(loc.drive)) return os_error(ERROR_PATH_NOT_FOUND_);
    if (auto f = injected(FsOp::Create, loc.key)) return os_error(*f);
    if (loc.is_root) return os_error(ERROR_ACCESS_DENIED_);
    if (!dir_exists(parent_key(loc.key))) return os_error(ERROR_PATH_NOT_FOUND_);
    auto it = entries_.find(loc.key);
    if (it != entries_.end()) {
        if (it->second.node.is_dir) return os_error(ERROR_ACCESS_DENIED_);
        if (it->second.node.in_use) return os_error(ERROR_SHARING_VIOLATION_);
        it->second.node.data.clear();
    } else {
        Entry e;
        e.display = loc.display;
        entries_.emplace(loc.key, std::move(e));
    }
    return std::unique_ptr<FileWriter>(std::make_unique<Writer>(*this, loc.key));
}

Result<std::unique_ptr<Folder>> FakeFileSystem::open_folder(const WinPath& path) {
    std::lock_guard lock(mu_);
    const auto loc = locate(path);
    if (loc.error) return os_error(loc.error);
    if (!drives_.count(loc.drive)) return os_error(ERROR_PATH_NOT_FOUND_);
    // A file at the path gives ERROR_DIRECTORY, as the interface promises; a missing path gives
    // the usual not-found pair.
    if (!dir_exists(loc.key)) {
        if (find(loc.key)) return os_error(ERROR_DIRECTORY_);
        return os_error(dir_exists(parent_key(loc.key)) ? ERROR_FILE_NOT_FOUND_ : ERROR_PATH_NOT_FOUND_);
    }
    // Held by its full path: the current folder may change while it is open.
    const WinPath full = detail::full_path(path, drive_map_.current_dir()).to_path();
    return std::unique_ptr<Folder>(std::make_unique<detail::ScratchFolder>(*this, full));
}

Result<std::vector<uint8_t>> FakeFileSystem::read_all(const WinPath& path) const {
    std::lock_guard lock(mu_);
    const auto loc = locate(path);
    if (loc.error) return os_error(loc.error);
    if (!drives_.count(loc.drive)) return os_error(ERROR_PATH_NOT_FOUND_);
    if (auto f = injected(FsOp::Read, loc.key)) return os_error(*f);
    if (loc.is_root) return os_error(ERROR_ACCESS_DENIED_);
    const Entry* e = find(loc.key);
    if (!e) return os_error(dir_exists(parent_key(loc.key)) ? ERROR_FILE_NOT_FOUND_ : ERROR_PATH_NOT_FOUND_);
    if (e->node.is_dir) return os_error(ERROR_ACCESS_DENIED_);
    // Returns a copy of the bytes; later writes to the file do not change it.
    return e->node.data;
}

Result<uint64_t> FakeFileSystem::free_bytes_available(const WinPath& root) const {
    std::lock_guard lock(mu_);
    const auto loc = locate(root);
    if (loc.error) return os_error(loc.error);
    // The root must be an existing folder, not only a known drive.
    if (!drives_.count(loc.drive) || !dir_exists(loc.key)) return os_error(ERROR_PATH_NOT_FOUND_);
    if (auto f = injected(FsOp::FreeSpace, loc.key)) return os_error(*f);
    auto it = free_.find(loc.drive);
    // With no amount set, a drive reports 100 GiB (100 << 30 = 107374182400 bytes). free_ holds a
    // Result, so an error set by set_free_bytes_error is returned as it is.
    if (it == free_.end()) return uint64_t{100} << 30;
    return it->second;
}

bool FakeFileSystem::set_attributes(const WinPath& path, uint32_t attributes) {
    std::lock_guard lock(mu_);
    const auto loc = locate(path);
    if (loc.error || !drives_.count(loc.drive) || loc.is_root) return false;
    if (injected(FsOp::SetAttributes, loc.key)) return false;
    auto it = entries_.find(loc.key);
    if (it == entries_.end()) return false;
    // DIRECTORY and NORMAL are not stored, because attributes() derives them. Drive roots cannot
    // be changed.
    it->second.node.attributes = attributes & ~(FILE_ATTRIBUTE_DIRECTORY_ | FILE_ATTRIBUTE_NORMAL_);
    return true;
}

std::optional<uint32_t> FakeFileSystem::attributes(const WinPath& path) const {
    std::lock_guard lock(mu_);
    const auto loc = locate(path);
    if (loc.error || !drives_.count(loc.drive)) return std::nullopt;
    if (loc.is_root) return FILE_ATTRIBUTE_DIRECTORY_;
    const Entry* e = find(loc.key);
    if (!e) return std::nullopt;
    const uint32_t a = e->node.attributes | (e->node.is_dir ? uint32_t{FILE_ATTRIBUTE_DIRECTORY_} : uint32_t{0});
    // NORMAL is reported only when no other bit is set. A plain file gives 0x80, a hidden file
    // 0x2, and a hidden folder 0x12.
    return a ? a : uint32_t{FILE_ATTRIBUTE_NORMAL_};
}

// Only a path that cannot be located fails; a missing file or drive is still recorded. A root is
// recorded with its backslash ("C:\").
bool FakeFileSystem::delete_at_reboot(const WinPath& path) {
    WinPath full;
    {
        std::lock_guard lock(mu_);
        const auto loc = locate(path);
        if (loc.error) return false;
        full = WinPath(loc.is_root ? loc.display + u"\\" : loc.display);
        reboot_deletes_.push_back(full);
    }
    // The registry is touched only after mu_ is released, so the file and registry locks are never
    // held together.
    if (registry_) {
        auto existing = registry_->value(Hive::LocalMachine, detail::kSessionManagerKey, detail::kPendingRenamesValue);
        registry_->put_value(Hive::LocalMachine, detail::kSessionManagerKey, detail::kPendingRenamesValue, RegType::MultiSz,
                             detail::append_pending_delete(existing ? existing->data : std::vector<uint8_t>{}, full.units()));
    }
    return true;
}

// Returns one flag per operation. True means it was carried out, or that its source is already
// gone. False entries stay pending for a later run.
std::vector<bool> FakeFileSystem::carry_out(const std::vector<detail::PendingOperation>& ops) {
    std::vector<bool> done(ops.size(), false);
    for (size_t i = 0; i < ops.size(); ++i) {
        const auto& op = ops[i];
        const std::optional<WinPath> source = detail::pending_operation_path(op.source);
        if (!source) continue;
        // A target beginning with '!' allows replacing an existing file. The '!' is cut off before
        // the path is parsed.
        const bool replace = !op.target.empty() && op.target[0] == u'!';
        std::optional<WinPath> target;
        {
            std::lock_guard lock(mu_);
            const auto loc = locate(*source);
            // Unparsable and root sources stay pending rather than counting as done.
            if (loc.error || loc.is_root) continue;
            const Entry* e = drives_.count(loc.drive) ? find(loc.key) : nullptr;
            if (!e) {
                done[i] = true;  // nothing left to delete or move
                continue;
            }
            if (e->node.in_use) continue;
            if (op.target.empty()) {
                // A deletion stays pending when an injected RemoveFile failure applies or the
                // folder still has entries. Files and empty folders are erased.
                if (injected(FsOp::RemoveFile, loc.key)) continue;
                const std::u16string prefix = loc.key + u"\\";
                auto child = entries_.lower_bound(prefix);
                if (e->node.is_dir && child != entries_.end() && has_prefix(child->first, prefix)) continue;
                entries_.erase(loc.key);
                done[i] = true;
                continue;
            }
            target = detail::pending_operation_path(std::u16string_view(op.target).substr(replace ? 1 : 0));
            if (!target) continue;
            const auto dst = locate(*target);
            // An occupied target blocks the move unless replacing is allowed and the file there is
            // not in use. A target that maps to the source's own key is not treated as occupied.
            if (!dst.error && dst.key != loc.key) {
                const Entry* d = find(dst.key);
                if (d && (!replace || d->node.in_use)) continue;
            }
        }
        // rename runs after the lock is released, because it takes mu_ itself. If it fails, the
        // entry stays pending.
        done[i] = rename(*source, *target).ok();
    }
    return done;
}

Status FakeFileSystem::run_pending_file_operations() {
    if (!registry_) return Status::success();
    // Reads the operations from the registry's own store. The flags returned by carry_out decide
    // which entries the helper removes. A nonzero status becomes an os error.
    const LStatus st = detail::run_pending_operations(
        *registry_->store_, [this](const std::vector<detail::PendingOperation>& ops) { return carry_out(ops); });
    return st == ERROR_SUCCESS_ ? Status::success() : fs_error(st);
}

void FakeFileSystem::add_drive(char16_t letter) {
    std::lock_guard lock(mu_);
    drives_.insert(detail::upcase_unit(letter));
}

void FakeFileSystem::remove_drive(char16_t letter) {
    std::lock_guard lock(mu_);
    const char16_t d = detail::upcase_unit(letter);
    drives_.erase(d);
    const std::u16string prefix{d, u':', u'\\'};
    // Removing a drive also drops every entry under "X:\".
    for (auto it = entries_.lower_bound(prefix); it != entries_.end() && has_prefix(it->first, prefix);) it = entries_.erase(it);
}

// A test helper that bypasses injected failures. It adds the drive when needed, makes the parent
// folders, and overwrites any data while keeping a spelling already stored.
void FakeFileSystem::put_file(const WinPath& path, std::string_view content) {
    std::lock_guard lock(mu_);
    const auto loc = locate(path);
    if (loc.error || loc.is_root) return;
    drives_.insert(loc.drive);
    Located parent = loc;
    parent.key = parent_key(loc.key);
    // The parent is derived from the located path itself: its key and display are cut at the last
    // backslash, and it is a root when its key is just "X:".
    parent.display = loc.display.substr(0, loc.display.rfind(u'\\'));
    parent.is_root = parent.key.size() == 2;
    (void)create_dirs_locked(parent);
    Entry& e = entries_[loc.key];
    if (e.display.empty()) e.display = loc.display;
    e.node.is_dir = false;
    e.node.data.assign(content.begin(), content.end());
}

void FakeFileSystem::put_dir(const WinPath& path) {
    std::lock_guard lock(mu_);
    const auto loc = locate(path);
    if (loc.error) return;
    drives_.insert(loc.drive);
    (void)create_dirs_locked(loc);
}

void FakeFileSystem::set_in_use(const WinPath& path, bool in_use) {
    std::lock_guard lock(mu_);
    const auto loc = locate(path);
    auto it = entries_.find(loc.key);
    // Entries in use cannot be removed, replaced or truncated, and they keep their pending reboot
    // operations.
    if (!loc.error && it != entries_.end()) it->second.node.in_use = in_use;
}

void FakeFileSystem::fail(FsOp op, const WinPath& path, uint32_t code) {
    std::lock_guard lock(mu_);
    const auto loc = locate(path);
    // Failures are keyed by the located key, so any spelling of the same path matches. A path that
    // cannot be located is ignored.
    if (!loc.error) failures_[{op, loc.key}] = code;
}

void FakeFileSystem::fail_all_renames(uint32_t code) {
    std::lock_guard lock(mu_);
    all_renames_fail_ = code;
}

void FakeFileSystem::clear_failures() {
    std::lock_guard lock(mu_);
    failures_.clear();
    // Also clears the fail-all-renames code, which clear_failures() of the registry has no
    // equivalent of.
    all_renames_fail_.reset();
}

void FakeFileSystem::set_free_bytes(char16_t drive, uint64_t bytes) {
    std::lock_guard lock(mu_);
    free_.insert_or_assign(detail::upcase_unit(drive), Result<uint64_t>(bytes));
}

void FakeFileSystem::set_free_bytes_error(char16_t drive, uint32_t code) {
    std::lock_guard lock(mu_);
    free_.insert_or_assign(detail::upcase_unit(drive), Result<uint64_t>(os_error(code)));
}

std::optional<std::string> FakeFileSystem::file_text(const WinPath& path) const {
    std::lock_guard lock(mu_);
    const auto loc = locate(path);
    if (loc.error || !drives_.count(loc.drive)) return std::nullopt;
    const Entry* e = find(loc.key);
    if (!e || e->node.is_dir) return std::nullopt;
    // The raw bytes as a std::string, without any decoding.
    return std::string(e->node.data.begin(), e->node.data.end());
}

std::optional<FakeNode> FakeFileSystem::node(const WinPath& path) const {
    std::lock_guard lock(mu_);
    const auto loc = locate(path);
    if (loc.error || !drives_.count(loc.drive)) return std::nullopt;
    const Entry* e = find(loc.key);
    if (!e) return std::nullopt;
    return e->node;
}

bool FakeFileSystem::in_use(const WinPath& path) const {
    auto n = node(path);
    return n && n->in_use;
}

std::vector<std::u16string> FakeFileSystem::list_all() const {
    std::lock_guard lock(mu_);
    std::vector<std::u16string> out;
    // Display spellings, sorted. Drive roots have no entries and do not appear.
    for (const auto& [key, e] : entries_) out.push_back(e.display);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<WinPath> FakeFileSystem::reboot_deletes() const {
    std::lock_guard lock(mu_);
    return reboot_deletes_;
}

// The counter is shared with every mapped file, so releases keep counting even after a mapping
// outlives this object.
uint64_t FakeFileSystem::released_bytes() const { return released_->load(); }

namespace {

// Keeps a copy of the file's bytes taken when it was mapped, so later writes are not seen. release
// only counts bytes, clamped to the end: on a 10-byte file, release(8, 5) adds 2.
class FakeMappedFile : public MappedFile {
public:
    FakeMappedFile(std::vector<uint8_t> bytes, std::shared_ptr<std::atomic<uint64_t>> released)
        : bytes_(std::move(bytes)), released_(std::move(released)) {}
    std::span<const uint8_t> bytes() const override { return bytes_; }
    void release(size_t offset, size_t length) override {
        if (offset < bytes_.size()) *released_ += std::min(length, bytes_.size() - offset);
    }
    Status read_at(uint64_t offset, std::span<uint8_t> out) const override {
        // The offset is checked first, so the subtraction cannot wrap. On a 10-byte file, reading
        // 4 bytes at offset 8 fails with ERROR_HANDLE_EOF, and an empty read at offset 10
        // succeeds.
        if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return Status(os_error(ERROR_HANDLE_EOF_));
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        return Status::success();
    }

private:
    std::vector<uint8_t> bytes_;
    std::shared_ptr<std::atomic<uint64_t>> released_;
};

}  // namespace

Result<std::unique_ptr<MappedFile>> FakeFileSystem::map_read_only(const WinPath& path) const {
    // Goes through read_all, so it takes the same errors and injected Read failures.
    Result<std::vector<uint8_t>> bytes = read_all(path);
    if (!bytes) return std::move(bytes).take_error();
    return std::unique_ptr<MappedFile>(std::make_unique<FakeMappedFile>(std::move(bytes).value(), released_));
}

Result<std::vector<std::u16string>> FakeFileSystem::list_dir(const WinPath& path) const {
    std::lock_guard lock(mu_);
    const auto loc = locate(path);
    if (loc.error) return os_error(loc.error);
    if (!drives_.count(loc.drive)) return os_error(ERROR_PATH_NOT_FOUND_);
    // An injected Read failure applies to listing as well as to reading.
    if (auto f = injected(FsOp::Read, loc.key)) return os_error(*f);
    if (!dir_exists(loc.key)) {
        const Entry* e = find(loc.key);
        return os_error(e ? ERROR_DIRECTORY_ : dir_exists(parent_key(loc.key)) ? ERROR_FILE_NOT_FOUND_ : ERROR_PATH_NOT_FOUND_);
    }
    std::vector<std::u16string> names;
    const std::u16string prefix = loc.key + u'\\';
    for (auto it = entries_.lower_bound(prefix); it != entries_.end() && it->first.starts_with(prefix); ++it) {
        // Only direct children are listed. Each name is the last part of its stored spelling, and
        // names come in upper-cased key order.
        if (it->first.find(u'\\', prefix.size()) != std::u16string::npos) continue;
        const size_t cut = it->second.display.rfind(u'\\');
        names.push_back(it->second.display.substr(cut == std::u16string::npos ? 0 : cut + 1));
    }
    return names;
}

// ---------------------------------------------------------------- shell

intptr_t FakeShell::shell_execute_open(std::u16string_view file) {
    std::lock_guard lock(mu_);
    // Every call is recorded, and the configured result is returned whatever the file.
    executed_.emplace_back(file);
    return execute_result_;
}

void FakeShell::notify_assoc_changed() {
    std::lock_guard lock(mu_);
    ++notify_count_;
}

bool FakeShell::save_shell_link(const ShellLink& link, const WinPath& link_path) {
    {
        std::lock_guard lock(mu_);
        // The fail flag is checked first. With a file system attached, the link goes through
        // create and write_all, so injected Create and Write failures apply too.
        if (fail_links_) return false;
    }
    if (fs_) {
        auto file = fs_->create(link_path);
        if (!file) return false;
        const auto bytes = detail::encode_shell_link(link);
        // close runs only after a successful write, and only successful saves are recorded.
        if (!(*file)->write_all(bytes) || !(*file)->close()) return false;
    }
    std::lock_guard lock(mu_);
    links_.push_back({link, link_path});
    return true;
}

void FakeShell::set_execute_result(intptr_t result) {
    std::lock_guard lock(mu_);
    execute_result_ = result;
}

void FakeShell::fail_links(bool fail) {
    std::lock_guard lock(mu_);
    fail_links_ = fail;
}

std::vector<std::u16string> FakeShell::executed() const {
    std::lock_guard lock(mu_);
    return executed_;
}

int FakeShell::notify_count() const {
    std::lock_guard lock(mu_);
    return notify_count_;
}

std::vector<FakeShell::SavedLink> FakeShell::saved_links() const {
    std::lock_guard lock(mu_);
    return links_;
}

// ---------------------------------------------------------------- dialogs

int FakeDialogs::message_box(std::u16string_view text, std::u16string_view caption, uint32_t flags) {
    std::lock_guard lock(mu_);
    boxes_.push_back({std::u16string(text), std::u16string(caption), flags});
    // Queued answers are used first, oldest first. Every call is recorded either way.
    if (!box_answers_.empty()) {
        const int answer = box_answers_.front();
        box_answers_.pop_front();
        return answer;
    }
    // The low four bits select the buttons: a yes/no box defaults to IDNO, and any other box to
    // IDOK.
    if ((flags & 0xF) == MB_YESNO_) return IDNO_;
    return IDOK_;
}

std::optional<std::u16string> FakeDialogs::browse_for_folder(std::u16string_view title, uint32_t flags) {
    std::lock_guard lock(mu_);
    browses_.push_back({std::u16string(title), flags});
    // An empty queue means the user cancelled, and so does a queued nullopt.
    if (browse_answers_.empty()) return std::nullopt;
    auto answer = browse_answers_.front();
    browse_answers_.pop_front();
    return answer;
}

void FakeDialogs::push_message_box_answer(int answer) {
    std::lock_guard lock(mu_);
    box_answers_.push_back(answer);
}

void FakeDialogs::push_browse_answer(std::optional<std::u16string> folder) {
    std::lock_guard lock(mu_);
    browse_answers_.push_back(std::move(folder));
}

std::vector<FakeDialogs::Box> FakeDialogs::boxes() const {
    std::lock_guard lock(mu_);
    return boxes_;
}

std::vector<FakeDialogs::Browse> FakeDialogs::browses() const {
    std::lock_guard lock(mu_);
    return browses_;
}

// ---------------------------------------------------------------- process

Result<WinPath> FakeProcess::current_exe() const {
    std::lock_guard lock(mu_);
    return exe_;
}

Status FakeProcess::spawn_detached(const WinPath& exe) {
    {
        std::lock_guard lock(mu_);
        // A code of zero means no failure. With a file system attached, a folder gives
        // ERROR_ACCESS_DENIED and a missing file ERROR_FILE_NOT_FOUND, and only successful spawns
        // are recorded.
        if (spawn_error_) return Status(os_error(spawn_error_));
    }
    if (fs_) {
        if (fs_->is_dir(exe)) return Status(os_error(ERROR_ACCESS_DENIED_));
        if (!fs_->is_file(exe)) return Status(os_error(ERROR_FILE_NOT_FOUND_));
    }
    std::lock_guard lock(mu_);
    spawned_.push_back(exe);
    return Status::success();
}

void FakeProcess::exit(int code) {
    {
        std::lock_guard lock(mu_);
        exits_.push_back(code);
    }
    // The code is recorded before the throw, so it is kept even when the exception is caught.
    // Throwing keeps the [[noreturn]] promise.
    throw ProcessExit{code};
}

// Unlike exit, nothing is recorded; the message travels only in the exception.
void FakeProcess::fast_fail(std::string_view message) { throw FastFail{std::string(message)}; }

void FakeProcess::narrow_dll_search_path() {
    std::lock_guard lock(mu_);
    ++narrow_dll_calls_;
}

bool FakeProcess::raise_priority_above_normal() {
    std::lock_guard lock(mu_);
    ++priority_calls_;
    // Each call is counted, and the configured result is returned.
    return priority_ok_;
}

bool FakeProcess::disable_power_throttling() {
    std::lock_guard lock(mu_);
    ++throttling_calls_;
    return throttling_ok_;
}

void FakeProcess::set_current_exe(const WinPath& exe) {
    std::lock_guard lock(mu_);
    exe_ = exe;
}

void FakeProcess::set_current_exe_error(uint32_t code) {
    std::lock_guard lock(mu_);
    // current_exe() then returns this error instead of a path.
    exe_ = os_error(code);
}

void FakeProcess::fail_spawn(uint32_t code) {
    std::lock_guard lock(mu_);
    spawn_error_ = code;
}

void FakeProcess::set_priority_result(bool ok) {
    std::lock_guard lock(mu_);
    priority_ok_ = ok;
}

void FakeProcess::set_power_throttling_result(bool ok) {
    std::lock_guard lock(mu_);
    throttling_ok_ = ok;
}

std::vector<WinPath> FakeProcess::spawned() const {
    std::lock_guard lock(mu_);
    return spawned_;
}

std::vector<int> FakeProcess::exits() const {
    std::lock_guard lock(mu_);
    return exits_;
}

int FakeProcess::narrow_dll_calls() const {
    std::lock_guard lock(mu_);
    return narrow_dll_calls_;
}

int FakeProcess::priority_calls() const {
    std::lock_guard lock(mu_);
    return priority_calls_;
}

int FakeProcess::power_throttling_calls() const {
    std::lock_guard lock(mu_);
    return throttling_calls_;
}

// ---------------------------------------------------------------- clock

int64_t FakeClock::system_time_ms() const {
    std::lock_guard lock(mu_);
    return system_ms_;
}

std::chrono::steady_clock::time_point FakeClock::now() const {
    std::lock_guard lock(mu_);
    return steady_;
}

void FakeClock::sleep(std::chrono::milliseconds duration) {
    std::lock_guard lock(mu_);
    sleeps_.push_back(duration);
    // Every duration is recorded, zero and negative ones included, but only positive ones move the
    // clocks. For example, sleep(-5ms) is listed and time stands still.
    if (duration.count() > 0) {
        system_ms_ += duration.count();
        steady_ += duration;
    }
}

void FakeClock::set_system_time_ms(int64_t ms) {
    std::lock_guard lock(mu_);
    system_ms_ = ms;
}

// Unlike sleep, this moves both clocks by any amount, negative included.
void FakeClock::advance(std::chrono::milliseconds duration) {
    std::lock_guard lock(mu_);
    system_ms_ += duration.count();
    steady_ += duration;
}

std::vector<std::chrono::milliseconds> FakeClock::sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
}

// ---------------------------------------------------------------- everything at once

FakePlatform::FakePlatform() {
    // Seeds a user profile whose variables point at folders that exist. put_dir adds drive C as a
    // side effect.
    env.set("USERNAME", "tester");
    env.set("USERPROFILE", "C:\\Users\\tester");
    env.set("APPDATA", "C:\\Users\\tester\\AppData\\Roaming");
    env.set("LOCALAPPDATA", "C:\\Users\\tester\\AppData\\Local");
    env.set("TEMP", "C:\\Users\\tester\\AppData\\Local\\Temp");
    fs.put_dir(u"C:\\Users\\tester\\Desktop");
    fs.put_dir(u"C:\\Users\\tester\\AppData\\Roaming");
    fs.put_dir(u"C:\\Users\\tester\\AppData\\Local\\Temp");
    // Installed last, once every fake is set up. platform() serves these fakes until this object
    // is destroyed.
    scope_ = std::make_unique<ScopedPlatform>(table());
}

// Pointers to the member fakes, valid only while this FakePlatform lives.
Platform FakePlatform::table() {
    return Platform{&drives, &env, &registry, &fs, &shell, &dialogs, &process, &clock, &desktop};
}

}  // namespace vornak::win::fake
