#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "linux.hpp"

extern char** environ;

namespace vornak::win::detail {

namespace fs = std::filesystem;

namespace {

Status fail(uint32_t code) { return Status(os_error(code)); }

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

bool program_on_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        const std::string candidate = dir + "/" + name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

RunResult run_program(const std::vector<std::string>& args, bool capture_stdout) {
    RunResult r;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int out_pipe[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture_stdout) {
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
            r.start_error = errno;
            posix_spawn_file_actions_destroy(&actions);
            return r;
        }
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    }
    pid_t pid = 0;
    const int err = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (capture_stdout) ::close(out_pipe[1]);
    if (err != 0) {
        r.start_error = err;
        if (capture_stdout) ::close(out_pipe[0]);
        return r;
    }
    if (capture_stdout) {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            r.out.append(buf, static_cast<size_t>(n));
        }
        ::close(out_pipe[0]);
    }
    r.status = wait_for(pid);
    return r;
}

namespace {

// The executable's host path as the process started. Windows keeps reporting the path a
// program was started from even after its file has been renamed (the uninstallers rename a
// running executable out of the way and then ask for its folder again); /proc/self/exe follows
// the rename, so the path is taken once, while the program loads.
struct StartExe {
    std::string path;
    int error = 0;
    StartExe() {
        std::error_code ec;
        fs::path p = fs::read_symlink("/proc/self/exe", ec);
        if (ec) {
            error = ec.value();
            return;
        }
        path = p.string();
        // A program whose file was replaced or removed before this point still has its path.
        constexpr std::string_view deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
            path.resize(path.size() - deleted.size());
        }
    }
};
const StartExe start_exe;

}  // namespace

Result<WinPath> LinuxProcess::current_exe() const {
    if (start_exe.error != 0) return os_error(win_error_from_errno(start_exe.error));
    return drives_.from_host(start_exe.path);
}

Status LinuxProcess::spawn_detached(const WinPath& exe) {
    auto h = drives_.resolve(exe);
    if (!h) return fail(h.os_code());
    struct stat st;
    if (::stat(h->path.c_str(), &st) != 0) return fail(errno == ENOENT ? not_found_code(h->path) : win_error_from_errno(errno));
    if (S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED_);

    std::string program = h->path.string();
    char* argv[] = {program.data(), nullptr};
    // The grandchild reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return fail(win_error_from_errno(errno));
    const pid_t child = ::fork();
    if (child < 0) {
        const int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        return fail(win_error_from_errno(e));
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        ::close(report[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            if (grandchild < 0) {
                const int e = errno;
                (void)!::write(report[1], &e, sizeof e);
            }
            ::_exit(0);  // the grandchild is adopted by init, which reaps it
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        // Like CreateProcessW without handle inheritance: the new program gets standard input,
        // output and error, nothing else that this process has open.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execv(program.c_str(), argv);
        const int e = errno;
        (void)!::write(report[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(report[1]);
    (void)wait_for(child);
    int e = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &e, sizeof e);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof e)) {
        if (e == ENOEXEC) return fail(193);
        return fail(e == ENOENT ? ERROR_FILE_NOT_FOUND_ : win_error_from_errno(e));
    }
    return Status::success();
}

void LinuxProcess::exit(int code) {
    std::fflush(nullptr);
    ::_exit(code);
}

void LinuxProcess::fast_fail(std::string_view message) {
    std::string line(message);
    line.push_back('\n');
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    std::abort();
}

void LinuxProcess::narrow_dll_search_path() {
    // Programs here find their libraries through the dynamic loader's fixed paths; the current
    // folder is never searched, so there is nothing to narrow.
}

bool LinuxProcess::raise_priority_above_normal() { return ::setpriority(PRIO_PROCESS, 0, -5) == 0; }

bool LinuxProcess::disable_power_throttling() {
    // Linux does not throttle a process's execution speed on its own.
    return true;
}

int64_t LinuxClock::system_time_ms() const {
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::chrono::steady_clock::time_point LinuxClock::now() const { return std::chrono::steady_clock::now(); }

void LinuxClock::sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace vornak::win::detail
