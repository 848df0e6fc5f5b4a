#pragma once
// The browser process: its command line, its start with the protocol pipe, and its end.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "vornak/base/result.hpp"

namespace vornak::host::browser {

// The local origin is answered by the host inside the browser, never by a server: a request for
// it that ever got past the host (a page the host no longer watches, say) fails in the browser
// instead of reaching whatever listens on loopback port 80 or what a hosts entry names. The
// browser's first resolver rule, ahead of any the user adds.
inline constexpr std::string_view kLocalOriginUnresolved = "MAP vornak.localhost ~NOTFOUND";

// Splits switch text into arguments as a Windows command line is read (WebView2 reads its
// additional browser arguments this way): white space separates, double quotes group and are
// dropped, a backslash before a quote makes it literal, other backslashes stay.
std::vector<std::string> split_args(std::string_view text);

struct LaunchOptions {
    std::string executable;
    std::filesystem::path profile;
    bool headless = false;
    bool no_sandbox = false;  // only when running as root
    std::vector<std::string> extra_args;
    // Put first on the browser's PATH (the host's stand-ins for the desktop's URL openers).
    std::filesystem::path helper_bin;
    // A descriptor the browser inherits (the profile's lock): what it holds is held until the
    // browser has ended too, not only the program. -1: none.
    int inherit_fd = -1;
    // The first window, opened by the browser itself as it starts (no second start of the
    // browser to ask for it): its address, and its size and place where known.
    std::string app_url;
    std::optional<std::pair<int, int>> window_size, window_position;
    // Whether the browser's own output (its complaints about the desktop's services, its
    // warnings) reaches the program's stdout and stderr; otherwise it goes nowhere.
    bool show_output = false;
    // The first window is dark: the toolkit's dark theme, so that what the browser paints before
    // the page's first frame (its window, an empty page) is dark as well. A theme the user has
    // chosen through GTK_THEME is kept.
    bool dark_toolkit = false;
};

// The browser's command line (without the executable).
// Gathers repeated --enable-features= / --disable-features= / --host-resolver-rules= switches
// into the first of each.
std::vector<std::string> merge_list_switches(std::vector<std::string> args);
std::vector<std::string> command_line(const LaunchOptions& options);

// The command line (executable first) that asks the browser running on `profile` for a new app
// window at `url`: the same executable started again hands the request over and ends.
std::vector<std::string> app_window_request(const std::string& executable, const std::filesystem::path& profile,
                                            const std::string& url, bool no_sandbox);

// Writes the stand-ins for xdg-open and its relatives: they open nothing, so the browser can
// never hand a link to the desktop on its own. Links leave the program only through the
// product's own policy.
Status write_helper_bin(const std::filesystem::path& dir);

// Records in the profile what keeps the browser's own interface out of the host's windows: no
// translation offers, a last session that ended normally (no offer to restore it, also after a
// killed run) and, when given, whether browser windows keep the system's title bar and frame
// instead of drawing their own caption. Other preferences are kept; a preferences file that
// cannot be read as an object is left as it is.
Status prepare_preferences(const std::filesystem::path& profile, std::optional<bool> system_frame);

class Process {
public:
    // Starts the browser in its own process group, bound to this process's life
    // (PR_SET_PDEATHSIG from a thread that lives as long as the process). on_exit runs on that
    // thread with the wait status when the browser ends.
    // A failed start whose error carries an os_code (the errno of exec) is the executable
    // itself that cannot be run; other failures carry none.
    static Result<std::unique_ptr<Process>> launch(const LaunchOptions& options, std::function<void(int)> on_exit);
    ~Process();

    pid_t pid() const { return pid_; }
    // Our end of the protocol socket; the caller takes it over.
    int take_fd();
    // Waits for the browser to end; false on timeout.
    bool wait_exit(std::chrono::milliseconds timeout);
    bool exited() const;
    // The wait status once the browser has ended (0 before).
    int exit_status() const;
    // Ends the browser and every process it started.
    void kill_group();

private:
    Process() = default;
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool exited = false;
        int status = 0;
    };
    pid_t pid_ = -1;
    int fd_ = -1;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// A readable description of a wait status ("exit status 1", "signal 9").
std::string describe_status(int status);

}  // namespace vornak::host::browser
