// Runs fetch_tradingview_watchlists_silent through the terminal's dispatcher on the real
// platform layer (shell opener, X11 desktop, system clock), with the window host replaced by
// the in-memory one whose "main" window is a real X window made here.
//
//     watchlist_e2e_driver [--minimize-main]
//
// Prints one JSON line: the command's answer and what became of the main window.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "vornak/context/context.hpp"
#include "vornak/host/fake.hpp"
#include "vornak/shell/commands.hpp"
#include "vornak/shell/main_window.hpp"
#include "vornak/win/desktop.hpp"

// After our headers: Xlib defines None, Status and other plain names as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

using namespace vornak;
using namespace std::chrono_literals;

namespace {

// The in-memory host, except that the main window's native handle is a real X window.
class DriverBackend : public host::FakeBackend {
public:
    explicit DriverBackend(host::NativeHandle main) : host::FakeBackend(host::FakeBackend::Tasks::Threads), main_(main) {}
    Result<host::NativeHandle> native_handle(std::string_view label) override {
        if (label == shell::MAIN_WINDOW_LABEL && has_window(label)) return main_;
        return host::FakeBackend::native_handle(label);
    }

private:
    host::NativeHandle main_;
};

// How long a wait on the X server or the window manager may take: a bound against a hang, far
// beyond what a busy machine needs, never a margin.
constexpr std::chrono::milliseconds kWait = 120s;

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = kWait) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

::Window make_main_window(Display* x) {
    ::Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 200, 150, 900, 600, 0, 0, 0x090D16);
    const std::string title(shell::MAIN_WINDOW_TITLE);
    XChangeProperty(x, w, XInternAtom(x, "_NET_WM_NAME", False), XInternAtom(x, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
    XStoreName(x, w, "Vornak Plotmere");
    XMapWindow(x, w);
    XSync(x, False);
    return w;
}

}  // namespace

int main(int argc, char** argv) {
    const bool minimize = argc > 1 && std::strcmp(argv[1], "--minimize-main") == 0;
    Display* x = XOpenDisplay(nullptr);
    if (!x) {
        std::printf("{\"error\":\"no X display\"}\n");
        return 2;
    }
    const ::Window main = make_main_window(x);
    win::Desktop& desktop = win::desktop();

    // The terminal is the window the user works in when the page asks for the import.
    wait_until([&] {
        XWindowAttributes wa;
        return XGetWindowAttributes(x, main, &wa) && wa.map_state == IsViewable;
    });
    desktop.set_foreground_window(main);
    wait_until([&] { return desktop.get_foreground_window() == main; });
    if (minimize) {
        XIconifyWindow(x, main, DefaultScreen(x));
        XSync(x, False);
        wait_until([&] { return desktop.is_iconic(main); });
    }
    const bool iconic_before = desktop.is_iconic(main);

    auto backend = std::make_shared<DriverBackend>(main);
    host::App app = host::Builder()
                        .backend(backend)
                        .invoke_handler(shell::dispatch_command)
                        .build(context::generate_application_context(context::embedded_asset_table()))
                        .value();
    host::WebviewWindowBuilder(app, std::string(shell::MAIN_WINDOW_LABEL), host::WebviewUrl::app("index.html"))
        .build()
        .value();
    if (minimize) backend->set_state(shell::MAIN_WINDOW_LABEL, host::WindowState::Minimized);

    const auto started = std::chrono::steady_clock::now();
    auto answer = backend->invoke(shell::MAIN_WINDOW_LABEL, "http://vornak.localhost/index.html",
                                  "fetch_tradingview_watchlists_silent");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

    // The window manager carries the restore out on its own time.
    const bool in_front = wait_until([&] { return desktop.get_foreground_window() == main; });
    const bool iconic_after = desktop.is_iconic(main);

    host::Json out = {
        {"ok", answer.ok},
        {"value", answer.value},
        {"main_window", main},
        {"main_iconic_before", iconic_before},
        {"main_iconic_after", iconic_after},
        {"main_in_front_after", in_front},
        {"host_focused", backend->focused().value_or("")},
        {"took_ms", took.count()},
    };
    std::printf("%s\n", out.dump().c_str());
    std::fflush(stdout);
    XCloseDisplay(x);
    // Tasks of the fake host are done; end without unwinding the host's threads.
    std::_Exit(0);
}
