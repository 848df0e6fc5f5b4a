#include "browser.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>
#include <future>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vornak::host::browser {

namespace {
// Keeps the browser's start-up info bars away, for every switch it would warn about.
constexpr const char* kQuietStartSwitch = "--test-type";
// A browser window comes with the browser's own interface pages (the address bar's suggestion
// popup, preloaded), each a page of its own with a renderer to start. The host's windows have no
// address bar: making them would only hold the browser up while a window opens.
constexpr const char* kNoBrowserInterfacePages =
    "--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup,PreloadTopChromeWebUI";
}  // namespace

std::vector<std::string> split_args(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    bool in_arg = false, quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            size_t n = 0;
            while (i + n < text.size() && text[i + n] == '\\') ++n;
            if (i + n < text.size() && text[i + n] == '"') {
                // 2k backslashes + quote: k backslashes, the quote delimits; 2k+1: k and a literal quote.
                cur.append(n / 2, '\\');
                if (n % 2 == 1) {
                    cur += '"';
                    i += n;  // past the quote
                } else {
                    i += n - 1;  // the quote is handled next round
                }
            } else {
                cur.append(n, '\\');
                i += n - 1;
            }
            in_arg = true;
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
            in_arg = true;
            continue;
        }
        if ((c == ' ' || c == '\t' || c == '\n' || c == '\r') && !quoted) {
            if (in_arg) out.push_back(std::move(cur));
            cur.clear();
            in_arg = false;
            continue;
        }
        cur += c;
        in_arg = true;
    }
    if (in_arg) out.push_back(std::move(cur));
    return out;
}

std::vector<std::string> command_line(const LaunchOptions& o) {
    std::vector<std::string> args = {
        "--remote-debugging-pipe",
        "--user-data-dir=" + o.profile.string(),
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-quic",
        // The browser's info bars (an unsupported switch, the default-browser question) speak to
        // a person at a browser; in the host's windows they would cover the program's page.
        kQuietStartSwitch,
        kNoBrowserInterfacePages,
        "--host-resolver-rules=" + std::string(kLocalOriginUnresolved),
    };
    if (o.no_sandbox) args.push_back("--no-sandbox");
    if (o.headless) args.push_back("--headless");
    if (!o.app_url.empty()) {
        // The first window opens with the browser, chromeless, at its size and place. The
        // browser stays when its last window closes: the program ends it.
        if (!o.headless) args.push_back("--keep-alive-for-test");
        args.push_back("--app=" + o.app_url);
        if (o.window_size)
            args.push_back("--window-size=" + std::to_string(o.window_size->first) + "," +
                           std::to_string(o.window_size->second));
        if (o.window_position)
            args.push_back("--window-position=" + std::to_string(o.window_position->first) + "," +
                           std::to_string(o.window_position->second));
    } else if (!o.headless) {
        // No window of the browser's own: the host opens every window itself.
        args.push_back("--no-startup-window");
    }
    args.insert(args.end(), o.extra_args.begin(), o.extra_args.end());
    return merge_list_switches(std::move(args));
}

std::vector<std::string> app_window_request(const std::string& executable, const std::filesystem::path& profile,
                                            const std::string& url, bool no_sandbox) {
    std::vector<std::string> args = {executable, "--user-data-dir=" + profile.string()};
    // As root the browser refuses to start at all without this, even just to pass a request on.
    if (no_sandbox) args.push_back("--no-sandbox");
    // The running browser decides on its start-up info bars from the request's own switches.
    args.push_back(kQuietStartSwitch);
    args.push_back("--app=" + url);
    return args;
}

std::vector<std::string> merge_list_switches(std::vector<std::string> args) {
    // Chromium reads only the last of several copies of a switch, so a list appended through
    // VORNAK_ADDITIONAL_BROWSER_ARGUMENTS would silently drop the host's own. Each list is
    // gathered into its first switch instead, in order and without repeats: the host's resolver
    // rule comes first, and the first rule that matches a name is the one the browser applies.
    struct List {
        std::string_view name, separator;
    };
    for (const List list_switch : {List{"--enable-features=", ","}, List{"--disable-features=", ","},
                                   List{"--host-resolver-rules=", ", "}}) {
        const std::string_view name = list_switch.name;
        std::optional<size_t> first;
        std::vector<std::string> items;
        std::vector<std::string> kept;
        kept.reserve(args.size());
        for (auto& arg : args) {
            if (arg.compare(0, name.size(), name) != 0) {
                kept.push_back(std::move(arg));
                continue;
            }
            std::string_view list = std::string_view(arg).substr(name.size());
            while (!list.empty()) {
                const size_t comma = list.find(',');
                std::string_view item = list.substr(0, comma);
                while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
                while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
                if (!item.empty() && std::find(items.begin(), items.end(), item) == items.end()) items.emplace_back(item);
                list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            }
            if (!first) {
                first = kept.size();
                kept.emplace_back();
            }
        }
        if (first) {
            std::string merged(name);
            for (size_t i = 0; i < items.size(); ++i) merged += (i ? std::string(list_switch.separator) : "") + items[i];
            kept[*first] = std::move(merged);
        }
        args = std::move(kept);
    }
    return args;
}

Status write_helper_bin(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return make_error("cannot create " + dir.string() + ": " + ec.message());
    for (const char* name : {"xdg-open", "xdg-email", "xdg-settings", "gio", "gnome-open", "kde-open", "exo-open"}) {
        std::string body = "#!/bin/sh\n# Links leave the program only through its own policy, never from the browser.\n";
        // Asked whether it is the default handler of a scheme, the browser hears yes: it then
        // neither hands the link on nor asks the user about an outside application.
        if (std::string_view(name) == "xdg-settings") body += "if [ \"$1\" = check ]; then echo yes; fi\n";
        body += "exit 0\n";
        // Written beside and renamed into place: another program's browser may be running these.
        const auto path = dir / name;
        const auto tmp = dir / (std::string(".") + name + "." + std::to_string(::getpid()));
        {
            std::ofstream f(tmp, std::ios::trunc);
            f << body;
            if (!f) return make_error("cannot write " + tmp.string());
        }
        ::chmod(tmp.c_str(), 0755);
        std::filesystem::rename(tmp, path, ec);
        if (ec) return make_error("cannot write " + path.string() + ": " + ec.message());
    }
    return {};
}

Status prepare_preferences(const std::filesystem::path& profile, std::optional<bool> system_frame) {
    const auto dir = profile / "Default";
    const auto file = dir / "Preferences";
    nlohmann::json prefs = nlohmann::json::object();
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        std::ifstream in(file, std::ios::binary);
        prefs = nlohmann::json::parse(in, nullptr, false);
        if (prefs.is_discarded() || !prefs.is_object()) return make_error("the browser preferences are not readable");
    }
    auto section = [&](const char* name) -> nlohmann::json* {
        auto& s = prefs[name];
        if (s.is_null()) s = nlohmann::json::object();
        return s.is_object() ? &s : nullptr;
    };
    auto* browser = section("browser");
    auto* translate = section("translate");
    auto* session = section("profile");
    if (!browser || !translate || !session) return make_error("the browser preferences are not readable");
    if (system_frame) (*browser)["custom_chrome_frame"] = !*system_frame;
    // The pages choose their own language; the browser offers no translation of them.
    (*translate)["enabled"] = false;
    // The program ends its browser by killing it: without this the next start would take the
    // last session for a crashed one and offer to restore it.
    (*session)["exit_type"] = "Normal";
    (*session)["exited_cleanly"] = true;
    std::filesystem::create_directories(dir, ec);
    const auto tmp = dir / "Preferences.vornak-tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << prefs.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (!out) return make_error("cannot write " + tmp.string());
    }
    std::filesystem::rename(tmp, file, ec);
    if (ec) return make_error("cannot write " + file.string() + ": " + ec.message());
    return {};
}

std::string describe_status(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    return "status " + std::to_string(status);
}

Result<std::unique_ptr<Process>> Process::launch(const LaunchOptions& options, std::function<void(int)> on_exit) {
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::vector<std::string> args = command_line(options);
    args.insert(args.begin(), options.executable);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_store;
    const std::string path_prefix = options.helper_bin.empty() ? std::string() : options.helper_bin.string() + ":";
    bool saw_path = false, saw_theme = false;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        if (kv.starts_with("PATH=")) {
            env_store.push_back("PATH=" + path_prefix + std::string(kv.substr(5)));
            saw_path = true;
        } else {
            saw_theme = saw_theme || kv.starts_with("GTK_THEME=");
            env_store.emplace_back(kv);
        }
    }
    if (!saw_path) env_store.push_back("PATH=" + path_prefix + "/usr/local/bin:/usr/bin:/bin");
    if (options.dark_toolkit && !saw_theme) env_store.push_back("GTK_THEME=Adwaita:dark");
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return make_error(std::string("cannot create the browser's pipe: ") + std::strerror(errno));
    int status_pipe[2];
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
        ::close(sv[0]);
        ::close(sv[1]);
        return make_error(std::string("cannot create a pipe: ") + std::strerror(errno));
    }

    std::unique_ptr<Process> proc(new Process());
    auto shared = proc->shared_;
    std::promise<pid_t> forked;
    auto forked_future = forked.get_future();
    const pid_t parent = ::getpid();
    const int child_sock = sv[1], status_w = status_pipe[1], inherit_fd = options.inherit_fd;
    const int devnull = options.show_output ? -1 : ::open("/dev/null", O_WRONLY | O_CLOEXEC);

    // The browser's parent-death signal is tied to the thread that forks it; this thread stays
    // until the browser has ended, so the browser never outlives the program.
    std::thread([&, shared, on_exit = std::move(on_exit)]() mutable {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            ::setpgid(0, 0);
            int fd = child_sock;
            if (fd == 3 || fd == 4) fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
            int keep = inherit_fd;
            if (keep == 3 || keep == 4) keep = ::fcntl(keep, F_DUPFD_CLOEXEC, 10);
            int quiet = devnull;
            if (quiet == 3 || quiet == 4) quiet = ::fcntl(quiet, F_DUPFD_CLOEXEC, 10);
            ::dup2(fd, 3);
            ::dup2(fd, 4);
            if (quiet >= 0) {
                ::dup2(quiet, STDOUT_FILENO);
                ::dup2(quiet, STDERR_FILENO);
            }
            if (::syscall(SYS_close_range, 5u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
                for (int i = 5; i < 4096; ++i)
                    if (i != status_w) ::fcntl(i, F_SETFD, FD_CLOEXEC);
            }
            if (keep >= 0) ::fcntl(keep, F_SETFD, 0);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(SIGPIPE, SIG_DFL);
            ::execve(argv[0], argv.data(), envp.data());
            const int err = errno;
            [[maybe_unused]] ssize_t w = ::write(status_w, &err, sizeof err);
            ::_exit(127);
        }
        forked.set_value(pid);
        if (pid < 0) return;
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        {
            std::lock_guard lock(shared->m);
            shared->exited = true;
            shared->status = st;
        }
        shared->cv.notify_all();
        if (on_exit) on_exit(st);
    }).detach();

    const pid_t pid = forked_future.get();
    if (devnull >= 0) ::close(devnull);
    ::close(sv[1]);
    ::close(status_pipe[1]);
    if (pid < 0) {
        ::close(sv[0]);
        ::close(status_pipe[0]);
        return make_error(std::string("cannot start a process: ") + std::strerror(errno));
    }
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(status_pipe[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    ::close(status_pipe[0]);
    if (n == ssize_t(sizeof child_errno)) {
        ::close(sv[0]);
        return make_error("cannot run " + options.executable + ": " + std::strerror(child_errno), uint32_t(child_errno));
    }
    proc->pid_ = pid;
    proc->fd_ = sv[0];
    return proc;
}

Process::~Process() {
    if (fd_ >= 0) ::close(fd_);
}

int Process::take_fd() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

bool Process::wait_exit(std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->m);
    return shared_->cv.wait_for(lock, timeout, [&] { return shared_->exited; });
}

bool Process::exited() const {
    std::lock_guard lock(shared_->m);
    return shared_->exited;
}

int Process::exit_status() const {
    std::lock_guard lock(shared_->m);
    return shared_->status;
}

void Process::kill_group() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
    }
}

}  // namespace vornak::host::browser
