#pragma once
// An in-memory desktop for unit tests: windows with titles and rectangles, a foreground
// window, a clipboard with Win32 handle rules, a cursor, and a record of every call with the
// time of the (fake) clock at which it was made.
//
// Changes over time are scripted with at(): a change falls due once the clock has reached its
// time and is applied before the next call that the product makes, so a product that sleeps
// through win::clock() sees the desktop change between its polls. on_input() lets a test play
// a program that reacts to keys and clicks (a browser that copies its page on Ctrl+C).
//
//     FakePlatform sys;                      // its desktop is a FakeDesktop on its clock
//     sys.desktop.add_window(0x20, "page", {0, 0, 800, 600});
//     sys.desktop.at(300ms, [](FakeDesktop& d) { d.set_foreground(0x20); });
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vornak/win/desktop.hpp"
#include "vornak/win/platform.hpp"

namespace vornak::win::fake {

enum class DesktopOp {
    OpenClipboard, EmptyClipboard, CloseClipboard, IsFormatAvailable, GetClipboardData,
    GlobalSize, GlobalLock, GlobalUnlock,
    Key, Mouse, GetCursorPos, SetCursorPos,
    GetForegroundWindow, GetWindowText, GetWindowRect, IsIconic, ShowWindow, SetForegroundWindow,
    ReleaseCapture, SendMessage,
};

// One call the product made.
struct DesktopCall {
    std::chrono::milliseconds at{0};  // clock time since the desktop was made
    DesktopOp op{};
    Hwnd window = 0;      // the window asked about or acted on
    uint32_t code = 0;    // virtual key, mouse flags, clipboard format, ShowWindow command, message
    uint32_t flags = 0;   // key flags; wparam of a message
    int32_t x = 0, y = 0; // SetCursorPos
    bool ok = true;       // what the call reported (a key or mouse event is always ok)
};

// "Key", "SetCursorPos", ...
std::string_view op_name(DesktopOp op);
// A compact line for test output: "300 key 0x11 down", "315 mouse down", "355 cursor 400,300",
// "90 EmptyClipboard", "120 ShowWindow 0x10 9".
std::string describe(const DesktopCall& call);

class FakeDesktop : public Desktop {
public:
    explicit FakeDesktop(Clock& clock);
    ~FakeDesktop() override;
    FakeDesktop(const FakeDesktop&) = delete;
    FakeDesktop& operator=(const FakeDesktop&) = delete;

    // ------------------------------------------------------------ Desktop
    bool open_clipboard(Hwnd owner) override;
    bool empty_clipboard() override;
    bool close_clipboard() override;
    bool is_clipboard_format_available(uint32_t format) override;
    GlobalHandle get_clipboard_data(uint32_t format) override;
    size_t global_size(GlobalHandle handle) override;
    const void* global_lock(GlobalHandle handle) override;
    bool global_unlock(GlobalHandle handle) override;
    void keybd_event(uint8_t vk, uint8_t scan, uint32_t flags, uintptr_t extra) override;
    void mouse_event(uint32_t flags, int32_t dx, int32_t dy, int32_t data, uintptr_t extra) override;
    bool get_cursor_pos(Point* out) override;
    bool set_cursor_pos(int32_t x, int32_t y) override;
    Hwnd get_foreground_window() override;
    int get_window_text(Hwnd window, char16_t* buffer, int max_count) override;
    bool get_window_rect(Hwnd window, Rect* out) override;
    bool is_iconic(Hwnd window) override;
    bool show_window(Hwnd window, int command) override;
    bool set_foreground_window(Hwnd window) override;
    bool release_capture() override;
    intptr_t send_message(Hwnd window, uint32_t message, uintptr_t wparam, intptr_t lparam) override;

    // ------------------------------------------------------------ test controls: time
    // Runs change once the clock has reached `since_start` (time since the desktop was made),
    // before the next call that falls at or after it. Changes run in time order (ties in the
    // order they were added), outside the desktop's lock, on the calling thread.
    void at(std::chrono::milliseconds since_start, std::function<void(FakeDesktop&)> change);
    // The clock time since the desktop was made.
    std::chrono::milliseconds elapsed() const;

    // ------------------------------------------------------------ test controls: windows
    void add_window(Hwnd window, std::string_view utf8_title, Rect rect = {0, 0, 800, 600});
    void set_title(Hwnd window, std::string_view utf8_title);
    // A title given as raw units (unpaired surrogates, very long titles).
    void set_title_units(Hwnd window, std::u16string units);
    void set_rect(Hwnd window, Rect rect);
    void set_iconic(Hwnd window, bool iconic);
    // The window closes; the foreground goes to none when it was in front.
    void remove_window(Hwnd window);
    // Puts a window in front (0: nothing in front). The window need not be known.
    void set_foreground(Hwnd window);
    void fail_window_rect(bool fail = true);
    void fail_cursor_pos(bool fail = true);
    void fail_set_foreground(bool fail = true);

    // ------------------------------------------------------------ test controls: clipboard
    // CF_UNICODETEXT content: the units followed by a NUL unit.
    void set_clipboard_text(std::u16string_view units);
    void set_clipboard_utf8(std::string_view utf8);
    // The exact bytes of the memory object (odd sizes, no NUL, embedded NULs).
    void set_clipboard_bytes(std::vector<uint8_t> bytes);
    // The user empties the clipboard.
    void clear_clipboard_content();
    // The next `count` open_clipboard calls fail, as while another program holds it.
    void fail_next_opens(int count);
    void fail_get_clipboard_data(bool fail = true);
    void fail_global_lock(bool fail = true);
    // Whether empty_clipboard fails even with the clipboard open.
    void fail_empty(bool fail = true);

    // ------------------------------------------------------------ test controls: programs
    // Called after every key or mouse event the product sends, outside the lock.
    using InputHook = std::function<void(FakeDesktop&, const DesktopCall&)>;
    void on_input(InputHook hook);

    // ------------------------------------------------------------ inspection
    std::vector<DesktopCall> calls() const;
    std::vector<DesktopCall> calls_of(DesktopOp op) const;
    // Key, mouse and cursor-setting calls as describe() lines, in order.
    std::vector<std::string> input_log() const;
    // The clipboard's text up to its first NUL (none when empty or not text).
    std::optional<std::u16string> clipboard_text() const;
    bool clipboard_has_content() const;
    // Whether a thread has the clipboard open now.
    bool clipboard_open() const;
    // Locks taken and not given back.
    int outstanding_locks() const;
    Hwnd foreground() const;
    bool window_exists(Hwnd window) const;
    bool iconic(Hwnd window) const;
    Point cursor() const;
    void set_cursor(Point p);

private:
    struct Window {
        std::u16string title;
        Rect rect;
        bool iconic = false;
        bool visible = true;
    };
    struct Scheduled {
        std::chrono::milliseconds at;
        uint64_t seq;
        std::function<void(FakeDesktop&)> change;
    };
    struct Content {
        uint64_t handle;
        std::shared_ptr<std::vector<uint8_t>> bytes;
    };

    void run_due();
    DesktopCall stamp(DesktopOp op) const;  // caller holds mu_
    void record(const DesktopCall& call);   // caller holds mu_
    void notify_input(const DesktopCall& call);
    bool opened_by_caller() const;          // caller holds mu_
    void set_content(std::vector<uint8_t> bytes);  // caller holds mu_

    Clock& clock_;
    const std::chrono::steady_clock::time_point start_;
    mutable std::mutex mu_;
    std::mutex due_mu_;  // one thread at a time runs scheduled changes, in order
    std::vector<Scheduled> schedule_;
    uint64_t seq_ = 0;
    std::vector<DesktopCall> calls_;
    std::map<Hwnd, Window> windows_;
    Hwnd foreground_ = 0;
    Point cursor_{};
    bool fail_rect_ = false, fail_cursor_ = false, fail_set_foreground_ = false;
    std::optional<Content> content_;
    uint64_t next_handle_ = 0x5000;
    std::map<uint64_t, std::pair<std::shared_ptr<std::vector<uint8_t>>, int>> locks_;  // handle -> bytes, count
    std::optional<std::thread::id> open_by_;
    int fail_opens_ = 0;
    bool fail_get_data_ = false, fail_lock_ = false, fail_empty_ = false;
    InputHook input_hook_;
};

}  // namespace vornak::win::fake
