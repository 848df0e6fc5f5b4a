/*
 * Supports opening windows in a browser that is already running. blank_page_url builds a data:
 * page, coloured and titled from the window settings and tagged with kBlankMarker and a token,
 * which is_blank_page later recognises. hand_over sends a start request over the profile's
 * singleton socket and waits for an acknowledgement. run_launcher starts a launcher process and
 * reaps it in the background. remove_socket_folder clears the socket folder once no live process
 * holds the profile lock.
 */
#include "window_start.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vornak::host::start {

namespace {

using namespace std::chrono_literals;

// Escapes only the characters that matter in element text and double-quoted attributes; single
// quotes pass through.
std::string html_text(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Everything but letters, digits and a few harmless marks is escaped, so the browser keeps the
// address exactly as written and the page's bytes are read as UTF-8.
std::string percent_encoded(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size() * 2);
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            // Each escaped byte becomes % and two hex digits from its high and low halves; for
            // example, a space (0x20) gives %20 and the UTF-8 byte 0xC3 gives %C3.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string hex_colour(Rgba c) {
    char buf[8];
    // Alpha is dropped and only red, green and blue are written; for example, r=255, g=0, b=16
    // gives #FF0010.
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c.r, c.g, c.b);
    return buf;
}

}  // namespace

std::string new_token() {
    std::random_device rd;
    char buf[20];
    // Two draws are printed as 16 lowercase hex digits, and the 20-byte buffer holds them along
    // with the terminating NUL.
    std::snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
    return buf;
}

std::string blank_page_url(const WindowSettings& s, std::string_view token) {
    const auto bg = first_colour(s);
    std::string html = "<!doctype html><meta charset=\"utf-8\">";
    if (!s.title.empty()) html += "<title>" + html_text(s.title) + "</title>";
    // With no colour in the settings, the background is white.
    html += "<style>html{background:" + (bg ? hex_colour(*bg) : std::string("#FFFFFF")) + "}</style>";
    std::string url = "data:text/html;charset=utf-8," + percent_encoded(html);
    // The marker and token go after the encoded body without escaping, and are what is_blank_page
    // looks for.
    url += kBlankMarker;
    url += token;
    return url;
}

// Any data: address that contains the marker counts, whatever token follows it.
bool is_blank_page(std::string_view address) {
    return address.starts_with("data:") && address.find(kBlankMarker) != std::string_view::npos;
}

Status hand_over(const std::filesystem::path& profile, const std::vector<std::string>& argv,
                 std::chrono::milliseconds timeout) {
    // The profile's entry is a link to the socket in a short temporary folder; the link's target
    // is used, since a socket address holds little more than 100 bytes.
    const auto link = profile / "SingletonSocket";
    std::error_code ec;
    std::filesystem::path target = std::filesystem::read_symlink(link, ec);
    // If the entry is not a link or cannot be read, the entry's own path is tried as the socket.
    if (ec) target = link;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Leaves room for the terminating NUL, which the zeroed address already supplies.
    if (target.native().size() >= sizeof addr.sun_path) return make_error("the browser's socket path is too long");
    std::memcpy(addr.sun_path, target.c_str(), target.native().size());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return make_error(std::string("cannot create a socket: ") + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return make_error(std::string("the browser's socket does not answer: ") + std::strerror(errno));

    // The request as a second browser start sends it: a start mark, the working folder, then the
    // command line, separated by NUL bytes; the end of the stream ends the request.
    std::string message = "START";
    message += '\0';
    std::error_code cwd_ec;
    message += std::filesystem::current_path(cwd_ec).string();
    for (const auto& arg : argv) {
        message += '\0';
        message += arg;
    }
    // send may write only part of the message, so the loop resumes from done. MSG_NOSIGNAL turns a
    // closed peer into an error instead of SIGPIPE.
    for (size_t done = 0; done < message.size();) {
        const ssize_t n = ::send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(std::string("writing to the browser's socket failed: ") + std::strerror(errno));
        }
        done += size_t(n);
    }
    ::shutdown(fd, SHUT_WR);

    std::string reply;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The deadline is checked on every pass, so poll timeouts and interrupted calls simply
        // loop until it runs out.
        if (left.count() <= 0) return make_error("the browser did not acknowledge the new window");
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        char buf[16];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // End of stream or a read error stops reading; three bytes are enough to compare with ACK.
        if (n <= 0) break;
        reply.append(buf, size_t(n));
        if (reply.size() >= 3) break;
    }
    if (reply.starts_with("ACK")) return {};
    return make_error(reply.empty() ? "the browser closed its socket without taking the new window"
                                    : "the browser refused the new window (" + reply + ")");
}

void remove_socket_folder(const std::filesystem::path& profile) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The lock names the browser that holds the profile as "host-pid".
    const std::string lock = fs::read_symlink(profile / "SingletonLock", ec).string();
    if (!ec) {
        const auto dash = lock.rfind('-');
        const long pid = dash == std::string::npos ? 0 : std::strtol(lock.c_str() + dash + 1, nullptr, 10);
        // If the lock names a process that still exists, or one that kill cannot probe for any
        // reason other than ESRCH, the browser may still use the socket, so nothing is removed.
        if (pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)) return;
    }
    const fs::path socket = fs::read_symlink(profile / "SingletonSocket", ec);
    if (ec || socket.filename() != "SingletonSocket") return;
    const fs::path folder = socket.parent_path();
    // Only a real folder with the expected name prefix is touched, never a link to one.
    if (!folder.filename().string().starts_with("org.chromium.") || fs::is_symlink(folder, ec)) return;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto name = it->path().filename();
        if (name != "SingletonSocket" && name != "SingletonCookie") return;  // not the browser's alone
    }
    // An error while listing the folder also leaves everything in place.
    if (ec) return;
    fs::remove(socket, ec);
    fs::remove(folder / "SingletonCookie", ec);
    fs::remove(folder, ec);
}

Status run_launcher(const std::vector<std::string>& argv) {
    if (argv.empty()) return make_error("no browser to start");
    std::vector<char*> args;
    // posix_spawn takes mutable char pointers, so the strings are copied first. args[0] is used as
    // a path, with no PATH search.
    std::vector<std::string> copy = argv;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // What the launcher says about passing the request on is not the program's output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int err = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return make_error("cannot start the browser for a new window: " + std::string(std::strerror(err)));
    // The child is polled every 100 ms, up to 300 times (about 30 seconds), then killed and reaped
    // so it does not remain as a zombie.
    std::thread([pid] {
        // The request is handed over within moments; a launcher that lingers is not ours to keep.
        for (int i = 0; i < 300; ++i) {
            int st;
            if (::waitpid(pid, &st, WNOHANG) == pid) return;
            std::this_thread::sleep_for(100ms);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }).detach();
    return {};
}

}  // namespace vornak::host::start
