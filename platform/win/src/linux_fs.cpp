#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostname.hpp"
#include "linux.hpp"
#include "name_index.hpp"
#include "resolve.hpp"
#include "scratch_file.hpp"
#include "vornak/base/text.hpp"

namespace vornak::win::detail {

namespace fs = std::filesystem;

namespace {

Status fail(uint32_t code) { return Status(os_error(code)); }
Status fail_errno(int err) { return fail(win_error_from_errno(err)); }

using Images = std::set<std::pair<dev_t, ino_t>>;

bool is_image(const Images& images, const struct stat& st) {
    return images.count({st.st_dev, st.st_ino}) != 0;
}

// Samba keeps DOS attributes in this extended attribute; its text form is "0x" and the bits
// in hex, with a closing NUL. Only the bits Samba keeps are stored (read-only, hidden, system,
// archive).
constexpr const char* kDosAttrib = "user.DOSATTRIB";
constexpr uint32_t kStoredBits = 0x1 | 0x2 | 0x4 | 0x20;

std::optional<uint32_t> read_dos_attrib(const fs::path& p) {
    char buf[64];
    const ssize_t n = ::getxattr(p.c_str(), kDosAttrib, buf, sizeof buf - 1);
    if (n <= 2) return std::nullopt;
    buf[n] = 0;
    if (buf[0] != '0' || (buf[1] != 'x' && buf[1] != 'X')) return std::nullopt;
    char* end = nullptr;
    const unsigned long v = std::strtoul(buf + 2, &end, 16);
    if (end == buf + 2) return std::nullopt;
    return static_cast<uint32_t>(v);
}

bool has_exe_extension(const fs::path& p) {
    const std::string name = p.filename().string();
    return name.size() > 4 && text::ascii_iequals(std::string_view(name).substr(name.size() - 4), ".exe");
}

// Writes all bytes to fd, retrying interrupted writes.
Status write_fd(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail_errno(errno);
        if (n == 0) return fail(ERROR_DISK_FULL_);
        done += static_cast<size_t>(n);
    }
    return Status::success();
}

class LinuxFileWriter : public FileWriter {
public:
    explicit LinuxFileWriter(int fd) : fd_(fd) {}
    ~LinuxFileWriter() override {
        if (fd_ >= 0) ::close(fd_);
    }
    Status write_all(std::span<const uint8_t> bytes) override {
        if (fd_ < 0) return fail(ERROR_INVALID_HANDLE_);
        return write_fd(fd_, bytes);
    }
    Status close() override {
        if (fd_ < 0) return fail(ERROR_INVALID_HANDLE_);
        const int r = ::close(fd_);
        fd_ = -1;
        if (r != 0 && errno != EINTR) return fail_errno(errno);
        return Status::success();
    }

private:
    int fd_;
};

// A single name of a folder as Linux spells it; none for what cannot be one.
std::optional<std::string> single_name(std::u16string_view name) {
    if (name.find(u'\\') != std::u16string_view::npos) return std::nullopt;
    std::optional<std::string> bytes = host_name_bytes(name);
    if (!bytes || bytes->empty() || *bytes == "." || *bytes == "..") return std::nullopt;
    return bytes;
}

// A folder held open (an O_PATH descriptor) and its stat, which keys its name index. Its files
// are made without a name where the file system can (O_TMPFILE), else under their scratch names.
class LinuxFolder : public Folder {
public:
    LinuxFolder(FileSystem& fs, WinPath path, int fd, const struct stat& st) : fs_(fs), path_(std::move(path)), fd_(fd), st_(st) {}
    ~LinuxFolder() override { ::close(fd_); }
    LinuxFolder(const LinuxFolder&) = delete;
    LinuxFolder& operator=(const LinuxFolder&) = delete;

    Result<std::unique_ptr<PendingFile>> create_pending(std::u16string_view name, std::u16string_view scratch_name) override;

    FileSystem& fs() const { return fs_; }
    const WinPath& path() const { return path_; }
    int fd() const { return fd_; }
    // Whether nothing in the folder has the name in any letter case.
    // (The folder's index answers when it has one; the first look indexes the folder.)
    bool is_free(std::u16string_view name) const { return !find_ignoring_case(fd_, st_, name); }

private:
    FileSystem& fs_;
    WinPath path_;
    int fd_;
    struct stat st_;
};

// A file made without a name in an open folder: until commit no other program sees it, and it
// is gone with this process. Commit links it under its name when that is free in every letter
// case; otherwise (or should the name be taken between the look and the link) it is linked
// under its scratch name and renamed over what is there, which knows how to replace a file and
// what cannot be replaced.
class UnnamedPendingFile : public PendingFile {
public:
    UnnamedPendingFile(const LinuxFolder& folder, int fd, std::u16string name, std::u16string scratch_name, std::string host_name,
                       std::string host_scratch_name)
        : folder_(folder), fd_(fd), name_(std::move(name)), scratch_name_(std::move(scratch_name)),
          host_name_(std::move(host_name)), host_scratch_name_(std::move(host_scratch_name)) {}
    ~UnnamedPendingFile() override {
        if (fd_ >= 0) ::close(fd_);
        if (named_ && !committed_) (void)folder_.fs().remove_file(folder_.path().join(scratch_name_));
    }
    Status write_all(std::span<const uint8_t> bytes) override {
        if (fd_ < 0 || closed_) return fail(ERROR_INVALID_HANDLE_);
        return write_fd(fd_, bytes);
    }
    // The descriptor is the only way to the file until it has a name, so it stays open until
    // the link. The file systems that make files without a name are local ones, where closing
    // reports nothing that the writes have not.
    Status close() override {
        if (closed_) return fail(ERROR_INVALID_HANDLE_);
        closed_ = true;
        return Status::success();
    }
    Status commit() override {
        if (committed_) return Status::success();
        closed_ = true;
        if (!named_) {
            // The name is looked at now, not when the file was made: whatever took it meanwhile
            // is replaced as at any other time.
            if (folder_.is_free(name_)) {
                if (link_as(host_name_)) {
                    ::close(fd_);
                    fd_ = -1;
                    committed_ = true;
                    return Status::success();
                }
                if (errno != EEXIST) return fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND_ : win_error_from_errno(errno));
            }
            if (!link_as(host_scratch_name_)) return fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND_ : win_error_from_errno(errno));
            named_ = true;
            ::close(fd_);
            fd_ = -1;
        }
        Status moved = folder_.fs().rename(folder_.path().join(scratch_name_), folder_.path().join(name_));
        committed_ = moved.ok();
        return moved;
    }

private:
    bool link_as(const std::string& name) {
        if (::linkat(fd_, "", folder_.fd(), name.c_str(), AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT) return false;
        // The kernel may refuse to link a descriptor itself to a caller without
        // CAP_DAC_READ_SEARCH; the same file is reached through /proc without that right.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        return ::linkat(AT_FDCWD, self.c_str(), folder_.fd(), name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }

    const LinuxFolder& folder_;
    int fd_;
    std::u16string name_;
    std::u16string scratch_name_;
    std::string host_name_;
    std::string host_scratch_name_;
    bool closed_ = false;
    bool named_ = false;  // linked under the scratch name
    bool committed_ = false;
};

Result<std::unique_ptr<PendingFile>> LinuxFolder::create_pending(std::u16string_view name, std::u16string_view scratch_name) {
    std::optional<std::string> host = single_name(name);
    std::optional<std::string> host_scratch = single_name(scratch_name);
    if (!host || !host_scratch) return os_error(ERROR_INVALID_NAME_);
    // Windows runs a program by its name; here it needs the execute bits (the umask still
    // applies), as create() gives them.
    const mode_t mode = has_exe_extension(*host) ? 0777 : 0666;
    const int fd = ::openat(fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) {
        return std::unique_ptr<PendingFile>(std::make_unique<UnnamedPendingFile>(
            *this, fd, std::u16string(name), std::u16string(scratch_name), std::move(*host), std::move(*host_scratch)));
    }
    // A file system that cannot make a file without a name gets the scratch file.
    return create_scratch_pending(fs_, path_.join(scratch_name), path_.join(name));
}

// Removes the entry name of the folder dir_fd with everything below it, without following
// symbolic links out of the tree; entries in name order, stopping at the first failure.
Status remove_tree_at(int dir_fd, const std::string& name, const Images& images) {
    const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail_errno(errno);
    DIR* d = ::fdopendir(fd);
    if (!d) {
        const int e = errno;
        ::close(fd);
        return fail_errno(e);
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    std::sort(names.begin(), names.end());
    Status result;
    for (const auto& n : names) {
        struct stat st;
        if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            result = fail_errno(errno);
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            result = remove_tree_at(fd, n, images);
            if (!result) break;
            continue;
        }
        if (is_image(images, st)) {
            result = fail(ERROR_ACCESS_DENIED_);
            break;
        }
        if (::unlinkat(fd, n.c_str(), 0) != 0) {
            result = fail_errno(errno);
            break;
        }
    }
    ::closedir(d);
    if (!result) return result;
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) return fail_errno(errno);
    return Status::success();
}

class LinuxMappedFile : public MappedFile {
public:
    LinuxMappedFile(int fd, void* base, size_t size) : fd_(fd), base_(base), size_(size) {}
    ~LinuxMappedFile() override {
        if (base_ != nullptr) ::munmap(base_, size_);
        ::close(fd_);
    }
    Status read_at(uint64_t offset, std::span<uint8_t> out) const override {
        if (offset > size_ || out.size() > size_ - offset) return fail(ERROR_HANDLE_EOF_);
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail_errno(errno);
            if (n == 0) return fail(ERROR_HANDLE_EOF_);
            done += static_cast<size_t>(n);
        }
        return Status::success();
    }
    std::span<const uint8_t> bytes() const override { return {static_cast<const uint8_t*>(base_), size_}; }
    void release(size_t offset, size_t length) override {
        if (base_ == nullptr || offset >= size_) return;
        // Whole pages inside the range only: a page that is partly outside may still be read.
        static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        const size_t end = std::min(size_, offset + std::min(length, size_ - offset));
        const size_t first = (offset + page - 1) / page * page;
        const size_t last = end == size_ ? end : end / page * page;
        if (last <= first) return;
        // The mapping is private and never written, so dropping its pages loses nothing: they
        // are read from the file (or the page cache) again when touched.
        (void)::madvise(static_cast<uint8_t*>(base_) + first, last - first, MADV_DONTNEED);
    }

private:
    int fd_;
    void* base_;
    size_t size_;
};

// A file of a drive opened for reading, its failure as Windows reports it.
Result<int> open_for_reading(const LinuxDriveMap& drives, const WinPath& path) {
    auto h = drives.resolve(path);
    if (!h) return std::move(h).take_error();
    const int fd = ::open(h->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        return os_error(e == ENOENT ? not_found_code(h->path) : win_error_from_errno(e));
    }
    return fd;
}

}  // namespace

Images running_images() {
    Images out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string link = std::string("/proc/") + e->d_name + "/exe";
        struct stat st;
        if (::stat(link.c_str(), &st) == 0) out.insert({st.st_dev, st.st_ino});
    }
    ::closedir(d);
    return out;
}

namespace {

// The open descriptors of one process (its folder /proc/<pid>/fd, open at fd_dir).
void add_open_files(int fd_dir, HeldFiles& out) {
    DIR* d = ::fdopendir(fd_dir);
    if (!d) {
        ::close(fd_dir);
        return;
    }
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        struct stat st;
        if (::fstatat(fd_dir, e->d_name, &st, 0) == 0) out.ids.insert({st.st_dev, st.st_ino});
    }
    ::closedir(d);
}

// The files of one process's /proc/<pid>/maps text: device and inode, and the path as the
// kernel names it (on stacked file systems the two may name different layers).
void add_mapped_files(const std::string& maps, HeldFiles& out) {
    size_t at = 0;
    while (at < maps.size()) {
        size_t end = maps.find('\n', at);
        if (end == std::string::npos) end = maps.size();
        const std::string line = maps.substr(at, end - at);
        at = end + 1;
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        int path_at = 0;
        if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %lu %n", &major, &minor, &inode, &path_at) < 3) continue;
        if (inode != 0) out.ids.insert({makedev(major, minor), static_cast<ino_t>(inode)});
        std::string path = line.substr(static_cast<size_t>(path_at));
        constexpr std::string_view deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
            path.resize(path.size() - deleted.size());
        }
        if (!path.empty() && path[0] == '/') out.mapped_paths.insert(std::move(path));
    }
}

}  // namespace

bool HeldFiles::holds(const fs::path& p, const struct stat& st) const {
    if (ids.count({st.st_dev, st.st_ino})) return true;
    if (mapped_paths.empty()) return false;
    char* real = ::realpath(p.c_str(), nullptr);
    if (!real) return false;
    const bool mapped = mapped_paths.count(real) != 0;
    std::free(real);
    return mapped;
}

HeldFiles held_files() {
    HeldFiles out;
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return out;
    DIR* d = ::fdopendir(proc);
    if (!d) {
        ::close(proc);
        return out;
    }
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string pid = e->d_name;
        struct stat st;
        // What it runs and the folder it works in (a folder in use cannot go on Windows either).
        for (const char* link : {"/exe", "/cwd"}) {
            if (::fstatat(proc, (pid + link).c_str(), &st, 0) == 0) out.ids.insert({st.st_dev, st.st_ino});
        }
        if (const int maps = ::openat(proc, (pid + "/maps").c_str(), O_RDONLY | O_CLOEXEC); maps >= 0) {
            std::string text;
            (void)read_to_end(maps, text);
            ::close(maps);
            add_mapped_files(text, out);
        }
        if (const int fds = ::openat(proc, (pid + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fds >= 0) {
            add_open_files(fds, out);
        }
    }
    ::closedir(d);
    return out;
}

bool LinuxFileSystem::exists(const WinPath& path) const {
    auto h = drives_.resolve(path);
    struct stat st;
    return h.ok() && ::stat(h->path.c_str(), &st) == 0;
}

bool LinuxFileSystem::is_file(const WinPath& path) const {
    auto h = drives_.resolve(path);
    struct stat st;
    return h.ok() && ::stat(h->path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool LinuxFileSystem::is_dir(const WinPath& path) const {
    auto h = drives_.resolve(path);
    struct stat st;
    return h.ok() && ::stat(h->path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status LinuxFileSystem::remove_file(const WinPath& path) {
    auto h = drives_.resolve(path);
    if (!h) return fail(h.os_code());
    struct stat st;
    if (::lstat(h->path.c_str(), &st) != 0) {
        return errno == ENOENT ? fail(not_found_code(h->path)) : fail_errno(errno);
    }
    if (S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED_);
    // The image of a running program cannot be deleted on Windows.
    if (is_image(running_images(), st)) return fail(ERROR_ACCESS_DENIED_);
    if (::unlink(h->path.c_str()) != 0) return fail_errno(errno);
    return Status::success();
}

Status LinuxFileSystem::remove_dir_all(const WinPath& path) {
    auto h = drives_.resolve(path);
    if (!h) return fail(h.os_code());
    if (h->is_root) return fail(ERROR_ACCESS_DENIED_);
    struct stat st;
    if (::lstat(h->path.c_str(), &st) != 0) {
        return errno == ENOENT ? fail(not_found_code(h->path)) : fail_errno(errno);
    }
    if (S_ISLNK(st.st_mode)) {
        // A link to a folder goes, not what it points at.
        if (::unlink(h->path.c_str()) != 0) return fail_errno(errno);
        return Status::success();
    }
    if (!S_ISDIR(st.st_mode)) return fail(ERROR_DIRECTORY_);
    const fs::path parent = h->path.parent_path();
    const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0) return fail_errno(errno);
    Status st2 = remove_tree_at(parent_fd, h->path.filename().string(), running_images());
    ::close(parent_fd);
    return st2;
}

Status LinuxFileSystem::create_dir_all(const WinPath& path) {
    auto h = drives_.resolve(path);
    if (!h) return Status(std::move(h).take_error());  // says which drive is missing
    std::error_code ec;
    fs::create_directories(h->path, ec);
    if (ec) {
        struct stat st;
        if (::stat(h->path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status::success();
        return ec.value() == ENOTDIR || ec.value() == EEXIST ? fail(ERROR_ALREADY_EXISTS_) : fail_errno(ec.value());
    }
    return Status::success();
}

Status LinuxFileSystem::rename(const WinPath& from, const WinPath& to) {
    auto src = drives_.resolve(from);
    if (!src) return fail(src.os_code());
    // The new name as written, and what is already there under it in any letter case.
    fs::path dst_path;
    auto existing = drives_.resolve_both(to, dst_path, true);
    if (!existing) return fail(existing.os_code());
    if (src->is_root || existing->is_root) return fail(ERROR_ACCESS_DENIED_);
    // The lookups have just looked at both names; what they saw is not looked at again.
    struct stat sst = src->st;
    if (src->seen != HostPath::Seen::Exists && ::lstat(src->path.c_str(), &sst) != 0) {
        return errno == ENOENT ? fail(not_found_code(src->path)) : fail_errno(errno);
    }
    // Drives are separate volumes: MoveFileExW without MOVEFILE_COPY_ALLOWED does not copy.
    if (src->drive != existing->drive) return fail(ERROR_NOT_SAME_DEVICE_);

    std::optional<fs::path> in_the_way;
    struct stat dst_st = existing->st;
    const bool occupied = existing->seen == HostPath::Seen::Exists ||
                          (existing->seen == HostPath::Seen::Unknown && ::lstat(existing->path.c_str(), &dst_st) == 0);
    if (occupied && !(dst_st.st_dev == sst.st_dev && dst_st.st_ino == sst.st_ino)) {
        if (S_ISDIR(sst.st_mode) || S_ISDIR(dst_st.st_mode)) return fail(ERROR_ACCESS_DENIED_);
        if (is_image(running_images(), dst_st)) return fail(ERROR_ACCESS_DENIED_);
        if (existing->path != dst_path) in_the_way = existing->path;
    }
    if (in_the_way && ::unlink(in_the_way->c_str()) != 0) return fail_errno(errno);
    if (::rename(src->path.c_str(), dst_path.c_str()) != 0) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR) return fail(ERROR_PATH_NOT_FOUND_);
        if (e == EINVAL) return fail(ERROR_SHARING_VIOLATION_);  // a folder into itself
        return fail_errno(e);
    }
    // A file that takes a program's name becomes runnable, as it would on Windows (a program
    // written under a scratch name and renamed into place must start).
    if (S_ISREG(sst.st_mode) && has_exe_extension(dst_path)) {
        (void)::chmod(dst_path.c_str(), (sst.st_mode & 07777) | ((sst.st_mode & 0444) >> 2));
    }
    return Status::success();
}

Result<std::unique_ptr<FileWriter>> LinuxFileSystem::create(const WinPath& path) {
    auto h = drives_.resolve_new(path);
    if (!h) return std::move(h).take_error();
    if (h->is_root) return os_error(ERROR_ACCESS_DENIED_);
    // Windows runs a program by its name; here a program needs the execute bit, so files named
    // *.exe get it (the umask still applies).
    const mode_t mode = has_exe_extension(h->path) ? 0777 : 0666;
    // A new file needs no look at what is there; only something already there (a folder, a
    // running program) can refuse to be emptied.
    int fd = ::open(h->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) {
        struct stat st;
        if (::stat(h->path.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return os_error(ERROR_ACCESS_DENIED_);
            if (is_image(running_images(), st)) return os_error(ERROR_SHARING_VIOLATION_);
        }
        fd = ::open(h->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    }
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR) return os_error(ERROR_PATH_NOT_FOUND_);
        return os_error(win_error_from_errno(e));
    }
    return std::unique_ptr<FileWriter>(std::make_unique<LinuxFileWriter>(fd));
}

Result<std::unique_ptr<Folder>> LinuxFileSystem::open_folder(const WinPath& path) {
    auto h = drives_.resolve(path);
    if (!h) return std::move(h).take_error();
    const int fd = ::open(h->path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        const int e = errno;
        if (fd >= 0) ::close(fd);
        if (e == ENOENT) return os_error(not_found_code(h->path));
        if (e == ENOTDIR) {
            const bool is_file = ::stat(h->path.c_str(), &st) == 0;
            return os_error(is_file ? ERROR_DIRECTORY_ : ERROR_PATH_NOT_FOUND_);
        }
        return os_error(win_error_from_errno(e));
    }
    // Held by its full path, which its files' scratch names and targets are joined to.
    const WinPath full = full_path(path, path.is_absolute() ? WinPath(u"C:\\") : drives_.current_dir()).to_path();
    return std::unique_ptr<Folder>(std::make_unique<LinuxFolder>(*this, full, fd, st));
}

Result<std::vector<uint8_t>> LinuxFileSystem::read_all(const WinPath& path) const {
    auto opened = open_for_reading(drives_, path);
    if (!opened) return std::move(opened).take_error();
    const int fd = *opened;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return os_error(ERROR_ACCESS_DENIED_);
    }
    std::vector<uint8_t> out;
    if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    const int e = read_to_end(fd, out);
    ::close(fd);
    if (e != 0) return os_error(win_error_from_errno(e));
    return out;
}

Result<std::unique_ptr<MappedFile>> LinuxFileSystem::map_read_only(const WinPath& path) const {
    auto opened = open_for_reading(drives_, path);
    if (!opened) return std::move(opened).take_error();
    const int fd = *opened;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return os_error(win_error_from_errno(e));
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return os_error(ERROR_ACCESS_DENIED_);
    }
    const size_t size = static_cast<size_t>(st.st_size);
    void* base = nullptr;
    if (size > 0) {
        base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (base == MAP_FAILED) {
            const int e = errno;
            ::close(fd);
            return os_error(win_error_from_errno(e));
        }
        // Read front to back: read ahead generously, drop what lies behind.
        (void)::madvise(base, size, MADV_SEQUENTIAL);
    }
    return std::unique_ptr<MappedFile>(std::make_unique<LinuxMappedFile>(fd, base, size));
}

Result<std::vector<std::u16string>> LinuxFileSystem::list_dir(const WinPath& path) const {
    auto h = drives_.resolve(path);
    if (!h) return std::move(h).take_error();
    DIR* d = ::opendir(h->path.c_str());
    if (!d) {
        const int e = errno;
        if (e == ENOENT) return os_error(not_found_code(h->path));
        return os_error(e == ENOTDIR ? ERROR_DIRECTORY_ : win_error_from_errno(e));
    }
    std::vector<std::u16string> names;
    int e = 0;
    for (;;) {
        errno = 0;  // readdir reports its failures only through errno
        const dirent* entry = ::readdir(d);
        if (entry == nullptr) {
            e = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.push_back(units_from_host_bytes(entry->d_name));
        }
    }
    ::closedir(d);
    if (e != 0) return os_error(win_error_from_errno(e));
    return names;
}

Result<uint64_t> LinuxFileSystem::free_bytes_available(const WinPath& root) const {
    auto h = drives_.resolve(root);
    if (!h) return std::move(h).take_error();
    struct statvfs vfs;
    if (::statvfs(h->path.c_str(), &vfs) != 0) {
        const int e = errno;
        return os_error(e == ENOENT ? ERROR_PATH_NOT_FOUND_ : win_error_from_errno(e));
    }
    return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

bool LinuxFileSystem::set_attributes(const WinPath& path, uint32_t attributes) {
    auto h = drives_.resolve(path);
    if (!h || h->is_root) return false;
    struct stat st;
    if (::stat(h->path.c_str(), &st) != 0) return false;
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "0x%x", attributes & kStoredBits);
    return ::setxattr(h->path.c_str(), kDosAttrib, buf, static_cast<size_t>(n) + 1, 0) == 0;
}

std::optional<uint32_t> LinuxFileSystem::attributes(const WinPath& path) const {
    auto h = drives_.resolve(path);
    if (!h) return std::nullopt;
    struct stat st;
    if (::stat(h->path.c_str(), &st) != 0) return std::nullopt;
    uint32_t a = read_dos_attrib(h->path).value_or(0) & kStoredBits;
    if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY_;
    return a ? a : uint32_t{FILE_ATTRIBUTE_NORMAL_};
}

bool LinuxFileSystem::delete_at_reboot(const WinPath& path) {
    const FullPath full = full_path(path, path.is_absolute() ? WinPath(u"C:\\") : drives_.current_dir());
    if (!full.ok()) return false;
    const WinPath target = full.to_path();
    auto key = split_key_path(kSessionManagerKey);
    const LStatus st = hives_.update(Hive::LocalMachine, [&](RegNode& root, bool& changed) -> LStatus {
        RegNode* at = &root;
        for (const auto& n : *key) {
            RegNode* next = at->find_subkey(n);
            if (!next) {
                at->subkeys.push_back(RegNode{n, {}, {}});
                next = &at->subkeys.back();
            }
            at = next;
        }
        RegValue* v = at->find_value(kPendingRenamesValue);
        if (!v) {
            at->values.push_back(RegValue{std::u16string(kPendingRenamesValue), static_cast<uint32_t>(RegType::MultiSz), {}});
            v = &at->values.back();
        }
        v->type = static_cast<uint32_t>(RegType::MultiSz);
        v->data = append_pending_delete(v->data, target.units());
        changed = true;
        return ERROR_SUCCESS_;
    });
    return st == ERROR_SUCCESS_;
}

}  // namespace vornak::win::detail

namespace vornak::win::detail {

std::vector<bool> LinuxFileSystem::carry_out(const std::vector<PendingOperation>& ops) {
    std::vector<bool> done(ops.size(), false);
    // Looked up once, when the first file that is there is about to be touched.
    std::optional<HeldFiles> held;
    auto is_held = [&](const fs::path& p, const struct stat& st) {
        if (!held) held = held_files();
        return held->holds(p, st);
    };
    for (size_t i = 0; i < ops.size(); ++i) {
        const std::optional<WinPath> source = pending_operation_path(ops[i].source);
        if (!source) continue;  // no drive path: nothing here can carry it out
        const Result<HostPath> src = drives_.resolve(*source);
        if (!src) {
            // A drive that is not there holds no file to delete or move.
            done[i] = src.os_code() == ERROR_PATH_NOT_FOUND_;
            continue;
        }
        struct stat st;
        if (::lstat(src->path.c_str(), &st) != 0) {
            done[i] = errno == ENOENT || errno == ENOTDIR;
            continue;
        }
        if (src->is_root || is_held(src->path, st)) continue;
        if (ops[i].target.empty()) {
            // As at restart, a folder goes only when it is empty.
            const int r = S_ISDIR(st.st_mode) ? ::rmdir(src->path.c_str()) : ::unlink(src->path.c_str());
            done[i] = r == 0 || errno == ENOENT;
            continue;
        }
        const bool replace = ops[i].target[0] == u'!';
        const std::optional<WinPath> target = pending_operation_path(std::u16string_view(ops[i].target).substr(replace ? 1 : 0));
        if (!target) continue;
        if (const Result<HostPath> dst = drives_.resolve(*target); dst.ok()) {
            struct stat dst_st;
            const bool occupied = ::lstat(dst->path.c_str(), &dst_st) == 0 &&
                                  !(dst_st.st_dev == st.st_dev && dst_st.st_ino == st.st_ino);
            if (occupied && (!replace || is_held(dst->path, dst_st))) continue;
        }
        done[i] = rename(*source, *target).ok();
    }
    return done;
}

Status LinuxFileSystem::run_pending_file_operations() {
    const LStatus st = run_pending_operations(hives_, [this](const std::vector<PendingOperation>& ops) { return carry_out(ops); });
    return st == ERROR_SUCCESS_ ? Status::success() : fail(st);
}

}  // namespace vornak::win::detail
