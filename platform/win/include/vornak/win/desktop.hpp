#pragma once
// The interactive desktop as the terminal uses it: the system clipboard, synthetic keyboard and
// mouse input, and the foreground window. The calls keep the Win32 shapes (OpenClipboard /
// GetClipboardData with a memory handle, keybd_event by virtual-key code, window handles) so
// that product code reads the same on every platform.
//
// On Linux the implementation talks to the X server named by DISPLAY: the CLIPBOARD selection,
// XTest input, EWMH properties of the window manager (with an input-focus fallback when none
// runs). Without a display every call fails the way the Win32 call fails: nothing opens,
// nothing is in front, input goes nowhere.
#include <cstddef>
#include <cstdint>

#include "vornak/win/platform.hpp"

namespace vornak::win {

// A top-level window (HWND); 0 is none. On Linux the X11 id of the client window, the same
// value the window host gives as a window's native handle.
using Hwnd = uint64_t;
// A clipboard memory object as GetClipboardData hands it out (HGLOBAL); 0 is none. It belongs
// to the clipboard and stays valid until the clipboard is closed or emptied.
using GlobalHandle = uint64_t;

struct Point {
    int32_t x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// Screen coordinates; right and bottom are exclusive.
struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Clipboard format of UTF-16 text with a terminating NUL.
enum : uint32_t { CF_UNICODETEXT_ = 13 };
// Virtual-key codes; letters and digits are their upper-case ASCII codes ('A' = 0x41).
enum : uint8_t { VK_SHIFT_ = 0x10, VK_CONTROL_ = 0x11, VK_MENU_ = 0x12 };
enum : uint32_t { KEYEVENTF_KEYUP_ = 0x0002 };
enum : uint32_t { MOUSEEVENTF_LEFTDOWN_ = 0x0002, MOUSEEVENTF_LEFTUP_ = 0x0004 };
enum : int { SW_RESTORE_ = 9 };
enum : uint32_t { WM_NCLBUTTONDOWN_ = 0x00A1 };
enum : uintptr_t { HTCAPTION_ = 2 };

class Desktop {
public:
    virtual ~Desktop() = default;

    // ------------------------------------------------------------ clipboard
    // OpenClipboard: false while another thread has the clipboard open, or when there is no
    // desktop to reach. owner 0 ties the clipboard to the calling thread.
    virtual bool open_clipboard(Hwnd owner) = 0;
    // EmptyClipboard: drops the content and takes the clipboard over with nothing in it.
    // Fails unless the calling thread has the clipboard open.
    virtual bool empty_clipboard() = 0;
    virtual bool close_clipboard() = 0;
    // IsClipboardFormatAvailable: needs no open clipboard.
    virtual bool is_clipboard_format_available(uint32_t format) = 0;
    // GetClipboardData: 0 unless the calling thread has the clipboard open and the content can
    // be had in that format. CF_UNICODETEXT data is UTF-16 units followed by a NUL unit.
    virtual GlobalHandle get_clipboard_data(uint32_t format) = 0;
    // GlobalSize: the object's size in bytes; 0 for a handle that is not (or no longer) valid.
    virtual size_t global_size(GlobalHandle handle) = 0;
    // GlobalLock: the object's first byte, or null. Readable for global_size() bytes until
    // the matching global_unlock.
    virtual const void* global_lock(GlobalHandle handle) = 0;
    // GlobalUnlock: whether the object is still locked afterwards (false after the last unlock).
    virtual bool global_unlock(GlobalHandle handle) = 0;

    // ------------------------------------------------------------ input
    // keybd_event: a key press (flags 0) or release (KEYEVENTF_KEYUP) of a virtual key, sent to
    // whatever window has the keyboard focus. Keys the desktop cannot type are dropped.
    virtual void keybd_event(uint8_t vk, uint8_t scan, uint32_t flags, uintptr_t extra) = 0;
    // mouse_event: MOUSEEVENTF_LEFTDOWN / MOUSEEVENTF_LEFTUP at the cursor's position.
    virtual void mouse_event(uint32_t flags, int32_t dx, int32_t dy, int32_t data, uintptr_t extra) = 0;
    virtual bool get_cursor_pos(Point* out) = 0;
    virtual bool set_cursor_pos(int32_t x, int32_t y) = 0;

    // ------------------------------------------------------------ windows
    // GetForegroundWindow: the window the user works in, or 0.
    virtual Hwnd get_foreground_window() = 0;
    // GetWindowTextW: copies at most max_count - 1 units of the title and a NUL; returns the
    // number of units copied (0 for no title, no window, or max_count <= 0).
    virtual int get_window_text(Hwnd window, char16_t* buffer, int max_count) = 0;
    // GetWindowRect: the window's outer rectangle, frame included, in screen coordinates.
    virtual bool get_window_rect(Hwnd window, Rect* out) = 0;
    virtual bool is_iconic(Hwnd window) = 0;
    // ShowWindow: only SW_RESTORE is carried out (a minimised window comes back, a maximised
    // one is restored); returns whether the window was visible before.
    virtual bool show_window(Hwnd window, int command) = 0;
    // SetForegroundWindow: asks for the window to be brought to the front and focused.
    virtual bool set_foreground_window(Hwnd window) = 0;
    virtual bool release_capture() = 0;
    // SendMessageW: only WM_NCLBUTTONDOWN with HTCAPTION is understood (the system moves the
    // window with the mouse and the call returns when the move ends); others return 0.
    virtual intptr_t send_message(Hwnd window, uint32_t message, uintptr_t wparam, intptr_t lparam) = 0;
};

namespace detail {
// The X11 desktop, made on first use and kept until the process ends.
Desktop& linux_desktop();
}  // namespace detail

// The desktop in use: the one installed in win::platform() (a test's fake), else the X11 one.
inline Desktop& desktop() {
    Desktop* installed = platform().desktop;
    return installed ? *installed : detail::linux_desktop();
}

}  // namespace vornak::win
