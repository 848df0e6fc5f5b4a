#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "linux.hpp"

namespace vornak::win::detail {

namespace fs = std::filesystem;

namespace {

struct HiveFiles {
    fs::path dir;
    fs::path file;
    fs::path lock;
};

HiveFiles files_of(Hive hive) {
    HiveFiles f;
    f.dir = windows_root() / "registry";
    f.file = f.dir / (std::string(hive_name(hive)) + ".reg");
    f.lock = f.dir / (std::string(hive_name(hive)) + ".lock");
    return f;
}

// flock on a file of its own, so that the hive file itself can be replaced by rename while
// others wait.
class HiveLock {
public:
    HiveLock(const HiveFiles& f, bool exclusive) {
        std::error_code ec;
        fs::create_directories(f.dir, ec);
        fd_ = ::open(f.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
            if (errno != EINTR) {
                error_ = errno;
                return;
            }
        }
    }
    ~HiveLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;
    int error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

// The file's bytes; a missing file is an empty hive.
Result<std::string> read_file(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::string();
        return os_error(win_error_from_errno(errno));
    }
    std::string out;
    const int e = read_to_end(fd, out);
    ::close(fd);
    if (e != 0) return os_error(win_error_from_errno(e));
    return out;
}

Result<RegNode> parse_file(const HiveFiles& f, Hive hive) {
    auto text = read_file(f.file);
    if (!text) {
        std::fprintf(stderr, "vornak: cannot read registry hive %s: %s\n", f.file.c_str(), text.error().c_str());
        return std::move(text).take_error();
    }
    if (text->empty()) return RegNode{};
    auto root = parse_hive(*text, hive);
    if (!root) {
        // Never replaced silently: the file stays as it is for someone to look at.
        std::fprintf(stderr, "vornak: registry hive %s does not parse (%s); it is left unchanged\n", f.file.c_str(),
                     root.error().c_str());
    }
    return root;
}

bool write_all_fd(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string temp_prefix(const HiveFiles& f) { return f.file.filename().string() + ".tmp."; }

// Temporary file beside the hive, flushed to disk, then renamed over it: a reader sees the old
// or the new hive, never a part of one. The writer holds a lock on the temporary file until it
// has been renamed, so a later writer can tell the file of one that was killed on the way.
uint32_t replace_file(const HiveFiles& f, const std::string& data) {
    static std::atomic<unsigned> counter{0};
    const fs::path tmp = f.dir / (temp_prefix(f) + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)));
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return win_error_from_errno(errno);
    int err = 0;
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            err = errno;
            break;
        }
    }
    if (!err && !write_all_fd(fd, data)) err = errno ? errno : EIO;
    if (!err && ::fsync(fd) != 0) err = errno;
    if (!err && ::rename(tmp.c_str(), f.file.c_str()) != 0) err = errno;
    if (err) ::unlink(tmp.c_str());
    if (::close(fd) != 0 && !err) err = errno;
    if (err) return win_error_from_errno(err);
    if (const int dfd = ::open(f.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return 0;
}

// Removes the temporary files of this hive whose writers died before renaming them. Called with
// the hive locked, when no writer of this hive can be at work; the lock on each file is tested
// all the same, and a file still locked is left to its holder.
void remove_dead_temps(const HiveFiles& f) {
    const int dfd = ::open(f.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    DIR* d = ::fdopendir(dfd);
    if (!d) {
        ::close(dfd);
        return;
    }
    const std::string prefix = temp_prefix(f);
    while (const dirent* e = ::readdir(d)) {
        if (std::string_view(e->d_name).substr(0, prefix.size()) != prefix) continue;
        const int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat held, named;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
            ::fstatat(dfd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev && S_ISREG(named.st_mode)) {
            (void)::unlinkat(dfd, e->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(d);
}

}  // namespace

Result<RegNode> FileHiveStore::load(Hive hive) {
    const HiveFiles f = files_of(hive);
    HiveLock lock(f, false);
    if (lock.error()) return os_error(win_error_from_errno(lock.error()));
    return parse_file(f, hive);
}

LStatus FileHiveStore::update(Hive hive, const Change& change) {
    const HiveFiles f = files_of(hive);
    HiveLock lock(f, true);
    if (lock.error()) return win_error_from_errno(lock.error());
    remove_dead_temps(f);
    auto root = parse_file(f, hive);
    if (!root) return ERROR_BADDB_;
    bool changed = false;
    const LStatus st = change(*root, changed);
    if (st != ERROR_SUCCESS_ || !changed) return st;
    if (const uint32_t err = replace_file(f, serialize_hive(*root, hive))) {
        std::fprintf(stderr, "vornak: cannot write registry hive %s: %s\n", f.file.c_str(), describe_os_error(err).c_str());
        return err;
    }
    return ERROR_SUCCESS_;
}

}  // namespace vornak::win::detail
