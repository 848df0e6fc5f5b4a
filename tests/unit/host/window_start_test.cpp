// How a window starts: the blank page it opens on, the browser's command line for the window
// that opens with it, and the hand-over of a new window to a running browser through its
// single-instance socket (against a socket of the test's own playing the browser).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "browser.hpp"
#include "window_start.hpp"

using namespace vornak::host;
namespace fs = std::filesystem;

namespace {

std::string percent_decoded(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += char(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

TEST(HostWindowStart, TheBlankPageCarriesTheWindowsTitleAndBackgroundAndNeverTheNetwork) {
    struct Case {
        std::string title;
        std::optional<Rgba> window_bg, webview_bg;
        std::string html;
    } cases[] = {
        {"Vornak Plotmere \u2014 Multi-Chart Terminal v1.10.4.0", Rgba{9, 13, 22, 255}, Rgba{9, 13, 22, 255},
         "<!doctype html><meta charset=\"utf-8\"><title>Vornak Plotmere \u2014 Multi-Chart Terminal v1.10.4.0</title>"
         "<style>html{background:#090D16}</style>"},
        // No colour of its own: light, as the browser's own pages are.
        {"Setup <&> \"x\"", std::nullopt, std::nullopt,
         "<!doctype html><meta charset=\"utf-8\"><title>Setup &lt;&amp;&gt; &quot;x&quot;</title>"
         "<style>html{background:#FFFFFF}</style>"},
        // The webview's colour is what the page area shows.
        {"", Rgba{1, 2, 3, 255}, Rgba{255, 128, 0, 255},
         "<!doctype html><meta charset=\"utf-8\"><style>html{background:#FF8000}</style>"},
        {"", Rgba{1, 2, 3, 255}, std::nullopt, "<!doctype html><meta charset=\"utf-8\"><style>html{background:#010203}</style>"},
    };
    for (const auto& c : cases) {
        WindowSettings s;
        s.title = c.title;
        s.background_color = c.window_bg;
        s.webview_background_color = c.webview_bg;
        const std::string url = start::blank_page_url(s, "0123abcd");
        const std::string prefix = "data:text/html;charset=utf-8,";
        ASSERT_TRUE(url.starts_with(prefix)) << url;
        const std::string suffix = "#vornak-blank-0123abcd";
        ASSERT_TRUE(url.ends_with(suffix)) << url;
        const std::string body = url.substr(prefix.size(), url.size() - prefix.size() - suffix.size());
        // Nothing the browser would rewrite or read as the end of the page: the address it
        // reports for the new window is the one asked for.
        EXPECT_TRUE(std::all_of(body.begin(), body.end(), [](char ch) {
            return std::isalnum(static_cast<unsigned char>(ch)) || std::string_view("%-_.~").find(ch) != std::string_view::npos;
        })) << body;
        EXPECT_EQ(percent_decoded(body), c.html);
        EXPECT_TRUE(start::is_blank_page(url));
    }
    for (const char* other : {"data:text/html,hello", "https://vornak.example/chart#vornak-blank-1", "about:blank", ""})
        EXPECT_FALSE(start::is_blank_page(other)) << other;
    EXPECT_NE(start::new_token(), start::new_token());
    EXPECT_EQ(start::new_token().size(), 16u);
}

TEST(HostWindowStart, TheFirstWindowOpensWithTheBrowserAtItsSizeAndPlace) {
    browser::LaunchOptions o;
    o.profile = "/p/EBWebView";
    o.app_url = "data:text/html;charset=utf-8,x#vornak-blank-1";
    o.window_size = std::make_pair(1600, 920);
    o.window_position = std::make_pair(160, 40);
    struct Case {
        bool headless;
        std::set<std::string> present, absent;
    } cases[] = {
        // With a display the browser stays when its last window closes; the program ends it.
        {false, {"--keep-alive-for-test", "--app=data:text/html;charset=utf-8,x#vornak-blank-1", "--window-size=1600,920",
                 "--window-position=160,40"}, {"--no-startup-window", "--headless"}},
        {true, {"--headless", "--app=data:text/html;charset=utf-8,x#vornak-blank-1", "--window-size=1600,920"},
         {"--no-startup-window"}},
    };
    for (const auto& c : cases) {
        o.headless = c.headless;
        const auto args = browser::command_line(o);
        const std::set<std::string> have(args.begin(), args.end());
        for (const auto& a : c.present) EXPECT_TRUE(have.count(a)) << a;
        for (const auto& a : c.absent) EXPECT_FALSE(have.count(a)) << a;
    }
    // Without a first window the browser opens none of its own.
    o.app_url.clear();
    o.headless = false;
    const auto args = browser::command_line(o);
    EXPECT_NE(std::find(args.begin(), args.end(), "--no-startup-window"), args.end());
}

namespace {

// A socket in a short folder, linked from the profile as the browser links its own, answering
// one request as told.
class FakeBrowserSocket {
public:
    explicit FakeBrowserSocket(std::string answer) : answer_(std::move(answer)) {
        char dir[] = "/tmp/vk-sock-XXXXXX";
        sock_dir_ = ::mkdtemp(dir);
        char prof[] = "/tmp/vk-profile-XXXXXX";
        profile_ = ::mkdtemp(prof);
        const fs::path sock = sock_dir_ / "SingletonSocket";
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, sock.c_str());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd_, 1), 0);
        fs::create_symlink(sock, profile_ / "SingletonSocket");
        server_ = std::thread([this] {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char buf[4096];
            ssize_t n;
            while ((n = ::read(c, buf, sizeof buf)) > 0) received_.append(buf, size_t(n));
            if (!answer_.empty()) (void)!::write(c, answer_.data(), answer_.size());
            ::close(c);
        });
    }
    ~FakeBrowserSocket() {
        ::shutdown(fd_, SHUT_RDWR);
        if (server_.joinable()) server_.join();
        ::close(fd_);
        fs::remove_all(sock_dir_);
        fs::remove_all(profile_);
    }
    const fs::path& profile() const { return profile_; }
    std::string received() {
        if (server_.joinable()) server_.join();
        return received_;
    }

private:
    std::string answer_;
    fs::path sock_dir_, profile_;
    int fd_ = -1;
    std::thread server_;
    std::string received_;
};

}  // namespace

TEST(HostWindowStart, ANewWindowIsHandedToTheRunningBrowserAsASecondStartWouldAskForIt) {
    FakeBrowserSocket browser("ACK");
    const std::vector<std::string> argv = {"/usr/bin/chromium", "--user-data-dir=/p", "--app=data:text/html,x#vornak-blank-9"};
    auto st = start::hand_over(browser.profile(), argv, std::chrono::seconds(30));
    ASSERT_TRUE(st) << st.error();
    std::string expected = "START";
    expected += '\0';
    expected += fs::current_path().string();
    for (const auto& a : argv) {
        expected += '\0';
        expected += a;
    }
    EXPECT_EQ(browser.received(), expected);
}

TEST(HostWindowStart, AHandOverThatIsNotAcknowledgedFails) {
    for (const char* answer : {"SHUTDOWN", ""}) {
        FakeBrowserSocket browser(answer);
        auto st = start::hand_over(browser.profile(), {"/usr/bin/chromium", "--app=x"}, std::chrono::seconds(30));
        EXPECT_FALSE(st) << answer;
    }
    // No browser listening on the profile at all.
    char prof[] = "/tmp/vk-profile-XXXXXX";
    const fs::path empty = ::mkdtemp(prof);
    EXPECT_FALSE(start::hand_over(empty, {"/usr/bin/chromium"}, std::chrono::seconds(30)));
    fs::remove_all(empty);
}

TEST(HostWindowStart, TheSocketFolderOfABrowserThatWasKilledIsRemovedAndNothingElse) {
    struct Case {
        const char* what;
        const char* folder_name;
        bool holder_running;
        bool extra_entry;
        bool removed;
    };
    const Case cases[] = {
        {"left by a killed browser", "org.chromium.Chromium.a1B2c3", false, false, true},
        {"its browser still runs", "org.chromium.Chromium.d4E5f6", true, false, false},
        {"not a browser's socket folder", "vk-other-folder", false, false, false},
        {"something else lives in it", "org.chromium.Chromium.g7H8i9", false, true, false},
    };
    char tmp[] = "/tmp/vk-socket-folders-XXXXXX";
    const fs::path root = ::mkdtemp(tmp);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    for (const auto& c : cases) {
        const fs::path folder = root / c.folder_name;
        const fs::path profile = root / (std::string("profile-") + c.folder_name);
        fs::create_directories(folder);
        fs::create_directories(profile);
        { std::ofstream(folder / "SingletonSocket"); }
        fs::create_symlink("1234567890", folder / "SingletonCookie");
        if (c.extra_entry) { std::ofstream(folder / "notes.txt") << "keep"; }
        fs::create_symlink(folder / "SingletonSocket", profile / "SingletonSocket");
        // A process id above any the system hands out has no process.
        const long holder = c.holder_running ? long(::getpid()) : 2147483000L;
        fs::create_symlink(std::string(host) + "-" + std::to_string(holder), profile / "SingletonLock");

        start::remove_socket_folder(profile);
        EXPECT_EQ(!fs::exists(folder), c.removed) << c.what;
        if (!c.removed) {
            EXPECT_TRUE(fs::exists(folder / "SingletonSocket")) << c.what;
        }
        if (c.extra_entry) {
            EXPECT_TRUE(fs::exists(folder / "notes.txt")) << c.what;
        }
    }
    // A profile without a socket link (a browser that was closed) is left as it is.
    const fs::path closed = root / "profile-closed";
    fs::create_directories(closed);
    start::remove_socket_folder(closed);
    EXPECT_TRUE(fs::exists(closed));
    fs::remove_all(root);
}
