#include "name_index.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "hostname.hpp"
#include "names.hpp"

namespace vornak::win::detail {

namespace fs = std::filesystem;

namespace {

// Enough for the folders one program fills at a time; the least recently used goes first.
constexpr size_t kMaxIndexedFolders = 64;
constexpr size_t kLargestEvent = sizeof(inotify_event) + NAME_MAX + 1;
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;

std::u16string fold(std::string_view host_name) { return upcase(units_from_host_bytes(host_name)); }

// File systems on which inotify sees every change, whoever makes it. On network and FUSE file
// systems changes made elsewhere go unreported, so their folders are always read.
bool reports_every_change(int dir_fd) {
    struct statfs sfs;
    if (::fstatfs(dir_fd, &sfs) != 0) return false;
    switch (static_cast<unsigned long>(sfs.f_type)) {
        case EXT4_SUPER_MAGIC:  // also ext2 and ext3
        case TMPFS_MAGIC:
        case RAMFS_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case XFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
        case OVERLAYFS_SUPER_MAGIC:
        case 0x2FC12FC1UL:  // zfs
            return true;
        default:
            return false;
    }
}

// Every name in the folder open at dir; false when it cannot be read to the end.
bool read_names(DIR* d, std::vector<std::string>& out) {
    out.clear();
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.emplace_back(e->d_name);
    }
    return errno == 0;
}

// Most names on both sides are ASCII, where the comparison needs no conversion: only a-z have
// an upper case there, and no ASCII character is the upper case of anything else. A name with
// any other character goes the long way.
bool is_ascii(std::u16string_view s) {
    return std::all_of(s.begin(), s.end(), [](char16_t c) { return c < 0x80; });
}
bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
bool ascii_names_equal(std::string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (upcase_unit(static_cast<char16_t>(a[i])) != upcase_unit(b[i])) return false;
    }
    return true;
}

std::optional<std::string> first_match(const std::vector<std::string>& names, std::u16string_view name) {
    const bool ascii_name = is_ascii(name);
    std::optional<std::string> best;
    for (const auto& n : names) {
        if (best && !(n < *best)) continue;
        const bool equal =
            ascii_name && is_ascii(n) ? ascii_names_equal(n, name) : names_equal(units_from_host_bytes(n), name);
        if (equal) best = n;
    }
    return best;
}

struct Folder {
    int wd = -1;
    uint64_t used = 0;
    // Folded spelling -> the names that fold to it (more than one only on Linux).
    std::unordered_map<std::u16string, std::vector<std::string>> names;

    void add(std::string n) {
        auto& v = names[fold(n)];
        if (std::find(v.begin(), v.end(), n) == v.end()) v.push_back(std::move(n));
    }
    void remove(const std::string& n) {
        auto it = names.find(fold(n));
        if (it == names.end()) return;
        std::erase(it->second, n);
        if (it->second.empty()) names.erase(it);
    }
    std::optional<std::string> find(std::u16string_view name) const {
        auto it = names.find(upcase(name));
        if (it == names.end() || it->second.empty()) return std::nullopt;
        return *std::min_element(it->second.begin(), it->second.end());
    }
};

// Set in the child of a fork by the handler indexes() registers.
std::atomic<bool> forked{false};

class Indexes {
public:
    std::optional<std::string> find(const fs::path& dir, std::u16string_view name) {
        struct stat st;
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
        return find(dir, st, name);
    }

    std::optional<std::string> find(const fs::path& dir, const struct stat& st, std::u16string_view name) {
        return find(st, name, [&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    }

    // open_dir opens the folder for reading when it has to be read; with index_any_size, the
    // folder is indexed whatever its size.
    template <class OpenDir>
    std::optional<std::string> find(const struct stat& st, std::u16string_view name, const OpenDir& open_dir,
                                    bool index_any_size = false) {
        if (!S_ISDIR(st.st_mode)) return std::nullopt;
        std::lock_guard lock(mu_);
        if (const Folder* f = indexed(st)) return f->find(name);
        const int dfd = open_dir();
        if (dfd < 0) return std::nullopt;
        DIR* d = ::fdopendir(dfd);
        if (!d) {
            ::close(dfd);
            return std::nullopt;
        }
        std::vector<std::string> names;
        const bool complete = read_names(d, names);
        std::optional<std::string> answer = first_match(names, name);
        if (complete && (index_any_size || names.size() >= kIndexedFolderEntries)) {
            if (const Folder* f = start_index(d); f) answer = f->find(name);
        }
        ::closedir(d);
        return answer;
    }

    IndexAnswer find_indexed(const struct stat& st, std::u16string_view name, std::string& match) {
        if (!S_ISDIR(st.st_mode)) return IndexAnswer::NotIndexed;
        std::lock_guard lock(mu_);
        const Folder* f = indexed(st);
        if (!f) return IndexAnswer::NotIndexed;
        std::optional<std::string> found = f->find(name);
        if (!found) return IndexAnswer::Absent;
        match = std::move(*found);
        return IndexAnswer::Present;
    }

    size_t count() {
        std::lock_guard lock(mu_);
        take_over_after_fork();
        drain();
        return folders_.size();
    }

private:
    using Key = std::pair<dev_t, ino_t>;

    // The index of the folder whose stat is st, brought up to date; none when it keeps none.
    // Called with mu_ held.
    const Folder* indexed(const struct stat& st) {
        take_over_after_fork();
        drain();
        auto it = folders_.find({st.st_dev, st.st_ino});
        if (it == folders_.end()) return nullptr;
        it->second.used = ++clock_;
        return &it->second;
    }

    // A child of fork shares the parent's inotify queue: reading it would take events the
    // parent's indexes need. The child starts afresh with a queue of its own. The fork is
    // noticed by a handler rather than by asking for the process id on every lookup, which
    // would cost a system call per name.
    void take_over_after_fork() {
        if (!forked.load(std::memory_order_relaxed)) return;
        forked.store(false, std::memory_order_relaxed);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        unavailable_ = false;
        folders_.clear();
        by_wd_.clear();
    }

    // Watches the open folder d and indexes its names; none when it cannot be watched.
    const Folder* start_index(DIR* d) {
        const int dfd = ::dirfd(d);
        struct stat st;
        if (::fstat(dfd, &st) != 0 || !reports_every_change(dfd)) return nullptr;
        if (fd_ < 0 && !unavailable_) {
            fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (fd_ < 0) unavailable_ = true;  // the user's instances are used up: folders are read
        }
        if (fd_ < 0) return nullptr;
        // The watch goes on the folder that is open, whatever its path names by now.
        const std::string self = "/proc/self/fd/" + std::to_string(dfd);
        const int wd = ::inotify_add_watch(fd_, self.c_str(), kWatchMask);
        if (wd < 0) return nullptr;
        // Read again now that changes are reported: what changes from here on is in the queue,
        // and applying it over the listing gives the folder as it is (adding a name that is
        // there or removing one that is not changes nothing).
        ::rewinddir(d);
        std::vector<std::string> names;
        if (!read_names(d, names)) {
            ::inotify_rm_watch(fd_, wd);
            return nullptr;
        }
        if (folders_.size() >= kMaxIndexedFolders) {
            auto oldest = std::min_element(folders_.begin(), folders_.end(),
                                           [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
            forget(oldest->first, true);
        }
        const Key key{st.st_dev, st.st_ino};
        Folder& f = folders_[key];
        f.wd = wd;
        f.used = ++clock_;
        for (auto& n : names) f.add(std::move(n));
        by_wd_[wd] = key;
        drain();
        auto it = folders_.find(key);
        return it == folders_.end() ? nullptr : &it->second;
    }

    void forget(const Key& key, bool remove_watch) {
        auto it = folders_.find(key);
        if (it == folders_.end()) return;
        if (remove_watch) ::inotify_rm_watch(fd_, it->second.wd);
        by_wd_.erase(it->second.wd);
        folders_.erase(it);
    }

    void forget_all() {
        while (!folders_.empty()) forget(folders_.begin()->first, true);
    }

    // Applies every change reported so far.
    void drain() {
        if (fd_ < 0) return;
        alignas(inotify_event) char buf[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // EAGAIN: nothing more
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                apply(*ev);
            }
            // A read hands out every queued event that fits. One that left room for the largest
            // event there is has emptied the queue: asking again would only cost a call that
            // answers EAGAIN, for every name a folder gets.
            if (sizeof buf - static_cast<size_t>(n) >= kLargestEvent) return;
        }
    }

    void apply(const inotify_event& ev) {
        if (ev.mask & IN_Q_OVERFLOW) {
            forget_all();  // changes were lost: every folder is read afresh
            return;
        }
        auto w = by_wd_.find(ev.wd);
        if (w == by_wd_.end()) return;
        const Key key = w->second;
        if (ev.mask & IN_IGNORED) {
            forget(key, false);
            return;
        }
        if (ev.mask & (IN_DELETE_SELF | IN_UNMOUNT)) {
            forget(key, true);
            return;
        }
        if (ev.len == 0) return;
        Folder& f = folders_.at(key);
        std::string name(ev.name, ::strnlen(ev.name, ev.len));
        if (ev.mask & (IN_CREATE | IN_MOVED_TO)) f.add(std::move(name));
        else if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) f.remove(name);
    }

    std::mutex mu_;
    int fd_ = -1;
    bool unavailable_ = false;
    std::map<Key, Folder> folders_;
    std::unordered_map<int, Key> by_wd_;
    uint64_t clock_ = 0;
};

Indexes& indexes() {
    // Never destroyed: threads may look names up while the process ends.
    static auto* i = [] {
        ::pthread_atfork(nullptr, nullptr, [] { forked.store(true, std::memory_order_relaxed); });
        return new Indexes();
    }();
    return *i;
}

}  // namespace

std::optional<std::string> find_ignoring_case(const fs::path& dir, std::u16string_view name) {
    return indexes().find(dir, name);
}

std::optional<std::string> find_ignoring_case(const fs::path& dir, const struct stat& dir_st, std::u16string_view name) {
    return indexes().find(dir, dir_st, name);
}

std::optional<std::string> find_ignoring_case(int dir_fd, const struct stat& dir_st, std::u16string_view name) {
    return indexes().find(dir_st, name, [&] { return ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }, true);
}

IndexAnswer find_in_index(const struct stat& dir_st, std::u16string_view name, std::string& match) {
    return indexes().find_indexed(dir_st, name, match);
}

size_t indexed_folder_count() { return indexes().count(); }

}  // namespace vornak::win::detail
