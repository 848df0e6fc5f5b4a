/*
 * Simulates a desktop's clipboard, keyboard and mouse input, cursor and top-level windows in
 * memory, and keeps a timestamped DesktopCall for each simulated API call so tests can check what
 * was done and in what order. Most API methods first run any scheduled changes that have come due,
 * then take mu_, stamp a call with the time since construction, apply the effect or an armed
 * failure, and record it. Test controls change the same state under mu_, and inspection methods
 * copy it out under mu_. Clipboard content is a handle plus shared bytes, and global_lock keeps
 * those bytes alive in locks_ even after the content is replaced or emptied.
 */
#include "vornak/win/fake_desktop.hpp"

#include <algorithm>
#include <cstdio>

#include "vornak/base/text.hpp"

namespace vornak::win::fake {

using std::chrono::milliseconds;

// Maps each operation to the name used in logs; names for the Windows-style calls follow the API
// spelling.
std::string_view op_name(DesktopOp op) {
    switch (op) {
        case DesktopOp::OpenClipboard: return "OpenClipboard";
        case DesktopOp::EmptyClipboard: return "EmptyClipboard";
        case DesktopOp::CloseClipboard: return "CloseClipboard";
        case DesktopOp::IsFormatAvailable: return "IsClipboardFormatAvailable";
        case DesktopOp::GetClipboardData: return "GetClipboardData";
        case DesktopOp::GlobalSize: return "GlobalSize";
        case DesktopOp::GlobalLock: return "GlobalLock";
        case DesktopOp::GlobalUnlock: return "GlobalUnlock";
        case DesktopOp::Key: return "Key";
        case DesktopOp::Mouse: return "Mouse";
        case DesktopOp::GetCursorPos: return "GetCursorPos";
        case DesktopOp::SetCursorPos: return "SetCursorPos";
        case DesktopOp::GetForegroundWindow: return "GetForegroundWindow";
        case DesktopOp::GetWindowText: return "GetWindowText";
        case DesktopOp::GetWindowRect: return "GetWindowRect";
        case DesktopOp::IsIconic: return "IsIconic";
        case DesktopOp::ShowWindow: return "ShowWindow";
        case DesktopOp::SetForegroundWindow: return "SetForegroundWindow";
        case DesktopOp::ReleaseCapture: return "ReleaseCapture";
        case DesktopOp::SendMessage: return "SendMessage";
    }
    // Reached only for a value that matches no enumerator, such as an integer cast to DesktopOp.
    return "?";
}

// Builds one log line that starts with the milliseconds since start; for example, a Key call at
// 1500 ms with code 0x41 and the key-up flag gives "1500 key 0x41 up".
std::string describe(const DesktopCall& c) {
    // snprintf truncates anything longer than the buffer instead of writing past it.
    char buf[160];
    const long long t = static_cast<long long>(c.at.count());
    switch (c.op) {
        case DesktopOp::Key:
            std::snprintf(buf, sizeof buf, "%lld key 0x%02X %s", t, unsigned(c.code),
                          (c.flags & KEYEVENTF_KEYUP_) ? "up" : "down");
            break;
        case DesktopOp::Mouse: {
            // Only the exact left-down or left-up value gets a name, so combined flags print as
            // "other".
            const char* what = c.code == MOUSEEVENTF_LEFTDOWN_ ? "down" : c.code == MOUSEEVENTF_LEFTUP_ ? "up" : "other";
            std::snprintf(buf, sizeof buf, "%lld mouse %s", t, what);
            break;
        }
        case DesktopOp::SetCursorPos:
            std::snprintf(buf, sizeof buf, "%lld cursor %d,%d", t, int(c.x), int(c.y));
            break;
        case DesktopOp::ShowWindow:
            std::snprintf(buf, sizeof buf, "%lld ShowWindow 0x%llX %u", t, static_cast<unsigned long long>(c.window),
                          unsigned(c.code));
            break;
        case DesktopOp::SetForegroundWindow:
        case DesktopOp::IsIconic:
        case DesktopOp::GetWindowRect:
        case DesktopOp::GetWindowText:
            std::snprintf(buf, sizeof buf, "%lld %s 0x%llX", t, std::string(op_name(c.op)).c_str(),
                          static_cast<unsigned long long>(c.window));
            break;
        case DesktopOp::SendMessage:
            std::snprintf(buf, sizeof buf, "%lld SendMessage 0x%llX 0x%X %u", t,
                          static_cast<unsigned long long>(c.window), unsigned(c.code), unsigned(c.flags));
            break;
        // Remaining operations print only their name, plus " failed" when the call did not
        // succeed.
        default:
            std::snprintf(buf, sizeof buf, "%lld %s%s", t, std::string(op_name(c.op)).c_str(), c.ok ? "" : " failed");
            break;
    }
    return buf;
}

// start_ is fixed here, and every timestamp and scheduled time is measured from it.
FakeDesktop::FakeDesktop(Clock& clock) : clock_(clock), start_(clock.now()) {}

FakeDesktop::~FakeDesktop() = default;

// ---------------------------------------------------------------- time

void FakeDesktop::at(milliseconds since_start, std::function<void(FakeDesktop&)> change) {
    std::lock_guard lock(mu_);
    // seq_ breaks ties, so changes scheduled for the same time run in the order they were added.
    schedule_.push_back(Scheduled{since_start, seq_++, std::move(change)});
}

milliseconds FakeDesktop::elapsed() const {
    return std::chrono::duration_cast<milliseconds>(clock_.now() - start_);
}

// Runs every scheduled change whose time has passed, earliest first, until none are due.
void FakeDesktop::run_due() {
    // due_mu_ is held across the whole loop so two threads cannot run due changes at once or out
    // of order, while mu_ is held only while choosing an entry.
    std::lock_guard order(due_mu_);
    for (;;) {
        std::function<void(FakeDesktop&)> change;
        {
            std::lock_guard lock(mu_);
            // Time is read again on each pass, so a change that came due while an earlier one ran
            // is also picked up.
            const milliseconds now = elapsed();
            auto best = schedule_.end();
            for (auto it = schedule_.begin(); it != schedule_.end(); ++it) {
                if (it->at > now) continue;
                // Picks the smallest time, then the smallest seq; with entries (30,5), (30,1) and
                // (50,2) at now 40, it runs (30,1), then (30,5), and leaves (50,2).
                if (best == schedule_.end() || it->at < best->at || (it->at == best->at && it->seq < best->seq))
                    best = it;
            }
            if (best == schedule_.end()) return;
            // The entry is taken out before mu_ is released, so a change that calls at() only
            // appends and cannot disturb this selection.
            change = std::move(best->change);
            schedule_.erase(best);
        }
        // Runs without mu_ so the change can call the test controls, which lock mu_ themselves.
        change(*this);
    }
}

// Callers hold mu_; fields other than time and op keep their defaults, including ok.
DesktopCall FakeDesktop::stamp(DesktopOp op) const {
    DesktopCall c;
    c.at = elapsed();
    c.op = op;
    return c;
}

// Does no locking of its own, so every caller must already hold mu_.
void FakeDesktop::record(const DesktopCall& call) { calls_.push_back(call); }

// The hook is copied under mu_ and called without it, so the hook may call back into this desktop
// and on_input may replace it concurrently.
void FakeDesktop::notify_input(const DesktopCall& call) {
    InputHook hook;
    {
        std::lock_guard lock(mu_);
        hook = input_hook_;
    }
    if (hook) hook(*this, call);
}

// ---------------------------------------------------------------- clipboard

bool FakeDesktop::opened_by_caller() const { return open_by_ && *open_by_ == std::this_thread::get_id(); }

// Callers hold mu_. Each new content gets a fresh handle, so an older handle no longer matches
// content_ and resolves only through locks_.
void FakeDesktop::set_content(std::vector<uint8_t> bytes) {
    content_ = Content{next_handle_++, std::make_shared<std::vector<uint8_t>>(std::move(bytes))};
}

bool FakeDesktop::open_clipboard(Hwnd owner) {
    run_due();
    std::lock_guard lock(mu_);
    DesktopCall c = stamp(DesktopOp::OpenClipboard);
    c.window = owner;
    // Armed failures are used up first, even when the clipboard is free; after fail_next_opens(2),
    // the first two opens fail and the third can succeed.
    if (fail_opens_ > 0) {
        --fail_opens_;
        c.ok = false;
    } else if (open_by_ && *open_by_ != std::this_thread::get_id()) {
        c.ok = false;
    } else {
        open_by_ = std::this_thread::get_id();
    }
    record(c);
    return c.ok;
}

bool FakeDesktop::empty_clipboard() {
    run_due();
    std::lock_guard lock(mu_);
    DesktopCall c = stamp(DesktopOp::EmptyClipboard);
    // Needs the calling thread to own the clipboard; any bytes still locked stay alive through
    // locks_.
    c.ok = opened_by_caller() && !fail_empty_;
    if (c.ok) content_.reset();
    record(c);
    return c.ok;
}

bool FakeDesktop::close_clipboard() {
    run_due();
    std::lock_guard lock(mu_);
    DesktopCall c = stamp(DesktopOp::CloseClipboard);
    // Only the owning thread can close; a close by any other thread fails and leaves the owner in
    // place.
    c.ok = opened_by_caller();
    if (c.ok) open_by_.reset();
    record(c);
    return c.ok;
}

bool FakeDesktop::is_clipboard_format_available(uint32_t format) {
    run_due();
    std::lock_guard lock(mu_);
    DesktopCall c = stamp(DesktopOp::IsFormatAvailable);
    c.code = format;
    // Does not require an open clipboard; only CF_UNICODETEXT_ with content present counts as
    // available.
    c.ok = format == CF_UNICODETEXT_ && content_.has_value();
    record(c);
    return c.ok;
}

GlobalHandle FakeDesktop::get_clipboard_data(uint32_t format) {
    run_due();
    std::lock_guard lock(mu_);
    DesktopCall c = stamp(DesktopOp::GetClipboardData);
    c.code = format;
    c.ok = opened_by_caller() && format == CF_UNICODETEXT_ && content_ && !fail_get_data_;
    record(c);
    // Handle 0 signals failure.
    return c.ok ? content_->handle : 0;
}

// Does not run due changes. It checks the current content first, then locked handles; an unknown
// handle gives size 0 and a failed call.
size_t FakeDesktop::global_size(GlobalHandle handle) {
    std::lock_guard lock(mu_);
    DesktopCall c = stamp(DesktopOp::GlobalSize);
    size_t size = 0;
    if (content_ && content_->handle == handle) {
        size = content_->bytes->size();
    } else if (auto it = locks_.find(handle); it != locks_.end()) {
        size = it->second.first->size();
    } else {
        c.ok = false;
    }
    record(c);
    return size;
}

const void* FakeDesktop::global_lock(GlobalHandle handle) {
    std::lock_guard lock(mu_);
    DesktopCall c = stamp(DesktopOp::GlobalLock);
    std::shared_ptr<std::vector<uint8_t>> bytes;
    if (content_ && content_->handle == handle) bytes = content_->bytes;
    // Locked bytes are used only when the handle is not the current content, such as after the
    // content was replaced.
    if (auto it = locks_.find(handle); !bytes && it != locks_.end()) bytes = it->second.first;
    c.ok = bytes && !fail_lock_;
    record(c);
    if (!c.ok) return nullptr;
    // operator[] creates the entry on the first lock; each successful lock adds one to its count
    // and stores the shared bytes.
    auto& entry = locks_[handle];
    entry.first = bytes;
    ++entry.second;
    // A zero-size object still has an address.
    static const uint8_t empty = 0;
    return bytes->empty() ? &empty : bytes->data();
}

// Returns true while other locks on the handle remain; for a handle locked twice, the first unlock
// returns true and the second returns false and drops the entry.
bool FakeDesktop::global_unlock(GlobalHandle handle) {
    std::lock_guard lock(mu_);
    DesktopCall c = stamp(DesktopOp::GlobalUnlock);
    bool still_locked = false;
    if (auto it = locks_.find(handle); it != locks_.end()) {
        if (--it->second.second > 0) {
            still_locked = true;
        } else {
            locks_.erase(it);
        }
    } else {
        // An unknown handle returns false like a final unlock, but the recorded call is marked
        // failed.
        c.ok = false;
    }
    record(c);
    return still_locked;
}

// ---------------------------------------------------------------- input

void FakeDesktop::keybd_event(uint8_t vk, uint8_t scan, uint32_t flags, uintptr_t extra) {
    (void)scan;
    (void)extra;
    // Scan code and extra info are ignored; the key is recorded against whichever window is in the
    // foreground.
    run_due();
    DesktopCall c;
    {
        std::lock_guard lock(mu_);
        c = stamp(DesktopOp::Key);
        c.code = vk;
        c.flags = flags;
        c.window = foreground_;
        record(c);
    }
    // The hook runs after mu_ is released so it can react, for example by changing the foreground
    // window.
    notify_input(c);
}

void FakeDesktop::mouse_event(uint32_t flags, int32_t dx, int32_t dy, int32_t data, uintptr_t extra) {
    (void)dx;
    (void)dy;
    (void)data;
    (void)extra;
    run_due();
    DesktopCall c;
    {
        std::lock_guard lock(mu_);
        c = stamp(DesktopOp::Mouse);
        c.code = flags;
        // Deltas are ignored; the recorded position is the simulated cursor's position at the time
        // of the event.
        c.x = cursor_.x;
        c.y = cursor_.y;
        c.window = foreground_;
        record(c);
    }
    notify_input(c);
}

bool FakeDesktop::get_cursor_pos(Point* out) {
    run_due();
    std::lock_guard lock(mu_);
    DesktopCall c = stamp(DesktopOp::GetCursorPos);
    // A null out pointer fails as well as an armed failure.
    c.ok = !fail_cursor_ && out;
    if (c.ok) *out = cursor_;
    record(c);
    return c.ok;
}

// Always succeeds and applies no bounds to the coordinates.
bool FakeDesktop::set_cursor_pos(int32_t x, int32_t y) {
    run_due();
    std::lock_guard lock(mu_);
    DesktopCall c = stamp(DesktopOp::SetCursorPos);
    c.x = x;
    c.y = y;
    cursor_ = Point{x, y};
    record(c);
    return true;
}

// ---------------------------------------------------------------- windows

Hwnd FakeDesktop::get_foreground_window() {
    run_due();
    std::lock_guard lock(mu_);
    DesktopCall c = stamp(DesktopOp::GetForegroundWindow);
    c.window = foreground_;
    record(c);
    // 0 when no window is in the foreground.
    return foreground_;
}

int FakeDesktop::get_window_text(Hwnd window, char16_t* buffer, int max_count) {
    run_due();
    std::lock_guard lock(mu_);
    DesktopCall c = stamp(DesktopOp::GetWindowText);
    c.window = window;
    auto it = windows_.find(window);
    int copied = 0;
    if (it == windows_.end() || max_count <= 0 || !buffer) {
        c.ok = false;
    } else {
        const auto& title = it->second.title;
        // Leaves room for the terminator; for the title "Notes" with max_count 4, it copies "Not",
        // writes a zero at index 3 and returns 3.
        copied = static_cast<int>(std::min<size_t>(title.size(), size_t(max_count - 1)));
        std::copy_n(title.data(), copied, buffer);
        buffer[copied] = u'\0';
    }
    record(c);
    return copied;
}

bool FakeDesktop::get_window_rect(Hwnd window, Rect* out) {
    run_due();
    std::lock_guard lock(mu_);
    DesktopCall c = stamp(DesktopOp::GetWindowRect);
    c.window = window;
    auto it = windows_.find(window);
    // An unknown window, an armed failure or a null out pointer each make the call fail.
    c.ok = it != windows_.end() && !fail_rect_ && out;
    if (c.ok) *out = it->second.rect;
    record(c);
    return c.ok;
}

bool FakeDesktop::is_iconic(Hwnd window) {
    run_due();
    std::lock_guard lock(mu_);
    DesktopCall c = stamp(DesktopOp::IsIconic);
    c.window = window;
    auto it = windows_.find(window);
    // An unknown window reads as not minimized.
    c.ok = it != windows_.end() && it->second.iconic;
    record(c);
    return c.ok;
}

bool FakeDesktop::show_window(Hwnd window, int command) {
    run_due();
    std::lock_guard lock(mu_);
    DesktopCall c = stamp(DesktopOp::ShowWindow);
    c.window = window;
    c.code = static_cast<uint32_t>(command);
    auto it = windows_.find(window);
    // The return value reports the state before the command: visible and not minimized.
    const bool was_visible = it != windows_.end() && it->second.visible && !it->second.iconic;
    // Only SW_RESTORE_ changes state, by clearing iconic; a minimized window being restored
    // returns false yet ends up not minimized.
    if (it != windows_.end() && command == SW_RESTORE_) it->second.iconic = false;
    c.ok = was_visible;
    record(c);
    return was_visible;
}

bool FakeDesktop::set_foreground_window(Hwnd window) {
    run_due();
    std::lock_guard lock(mu_);
    DesktopCall c = stamp(DesktopOp::SetForegroundWindow);
    c.window = window;
    // Only a window that was added can become foreground.
    c.ok = windows_.count(window) > 0 && !fail_set_foreground_;
    if (c.ok) foreground_ = window;
    record(c);
    return c.ok;
}

bool FakeDesktop::release_capture() {
    run_due();
    std::lock_guard lock(mu_);
    // Always succeeds and only records the call.
    record(stamp(DesktopOp::ReleaseCapture));
    return true;
}

intptr_t FakeDesktop::send_message(Hwnd window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    (void)lparam;
    run_due();
    std::lock_guard lock(mu_);
    DesktopCall c = stamp(DesktopOp::SendMessage);
    c.window = window;
    c.code = message;
    // wparam is kept in the 32-bit flags field, so higher bits are dropped from the record; the
    // result is always 0.
    c.flags = static_cast<uint32_t>(wparam);
    c.ok = windows_.count(window) > 0;
    record(c);
    return 0;
}

// ---------------------------------------------------------------- test controls

void FakeDesktop::add_window(Hwnd window, std::string_view utf8_title, Rect rect) {
    std::lock_guard lock(mu_);
    // Replaces any existing window with the same handle, including its title and rect.
    windows_[window] = Window{text::utf8_to_utf16(utf8_title), rect, false, true};
}

void FakeDesktop::set_title(Hwnd window, std::string_view utf8_title) {
    set_title_units(window, text::utf8_to_utf16(utf8_title));
}

void FakeDesktop::set_title_units(Hwnd window, std::u16string units) {
    std::lock_guard lock(mu_);
    // operator[] creates a default window when the handle is unknown, so this and the other
    // setters can add windows implicitly.
    windows_[window].title = std::move(units);
}

void FakeDesktop::set_rect(Hwnd window, Rect rect) {
    std::lock_guard lock(mu_);
    windows_[window].rect = rect;
}

void FakeDesktop::set_iconic(Hwnd window, bool iconic) {
    std::lock_guard lock(mu_);
    windows_[window].iconic = iconic;
}

void FakeDesktop::remove_window(Hwnd window) {
    std::lock_guard lock(mu_);
    windows_.erase(window);
    // A removed foreground window leaves no foreground window (0).
    if (foreground_ == window) foreground_ = 0;
}

void FakeDesktop::set_foreground(Hwnd window) {
    std::lock_guard lock(mu_);
    // Unlike set_foreground_window, this does not check that the window exists and records no
    // call.
    foreground_ = window;
}

void FakeDesktop::fail_window_rect(bool fail) {
    std::lock_guard lock(mu_);
    fail_rect_ = fail;
}

void FakeDesktop::fail_cursor_pos(bool fail) {
    std::lock_guard lock(mu_);
    fail_cursor_ = fail;
}

void FakeDesktop::fail_set_foreground(bool fail) {
    std::lock_guard lock(mu_);
    fail_set_foreground_ = fail;
}

void FakeDesktop::set_clipboard_text(std::u16string_view units) {
    // Encodes UTF-16 little-endian with a trailing zero unit, so u"Hi" becomes the six bytes 48 00
    // 69 00 00 00.
    std::vector<uint8_t> bytes((units.size() + 1) * 2, 0);
    for (size_t i = 0; i < units.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
    }
    std::lock_guard lock(mu_);
    set_content(std::move(bytes));
}

void FakeDesktop::set_clipboard_utf8(std::string_view utf8) { set_clipboard_text(text::utf8_to_utf16(utf8)); }

// Stores bytes exactly as given, with no terminator added, so tests can supply odd-sized or
// unterminated content.
void FakeDesktop::set_clipboard_bytes(std::vector<uint8_t> bytes) {
    std::lock_guard lock(mu_);
    set_content(std::move(bytes));
}

void FakeDesktop::clear_clipboard_content() {
    std::lock_guard lock(mu_);
    content_.reset();
}

void FakeDesktop::fail_next_opens(int count) {
    std::lock_guard lock(mu_);
    // Replaces any remaining count rather than adding to it.
    fail_opens_ = count;
}

void FakeDesktop::fail_get_clipboard_data(bool fail) {
    std::lock_guard lock(mu_);
    fail_get_data_ = fail;
}

void FakeDesktop::fail_global_lock(bool fail) {
    std::lock_guard lock(mu_);
    fail_lock_ = fail;
}

void FakeDesktop::fail_empty(bool fail) {
    std::lock_guard lock(mu_);
    fail_empty_ = fail;
}

void FakeDesktop::on_input(InputHook hook) {
    std::lock_guard lock(mu_);
    input_hook_ = std::move(hook);
}

// ---------------------------------------------------------------- inspection

std::vector<DesktopCall> FakeDesktop::calls() const {
    std::lock_guard lock(mu_);
    // Returns a copy, so the caller can read it while other threads keep making calls.
    return calls_;
}

std::vector<DesktopCall> FakeDesktop::calls_of(DesktopOp op) const {
    std::lock_guard lock(mu_);
    std::vector<DesktopCall> out;
    for (const auto& c : calls_)
        if (c.op == op) out.push_back(c);
    return out;
}

std::vector<std::string> FakeDesktop::input_log() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    // Keeps only keyboard, mouse and cursor-move calls, in call order.
    for (const auto& c : calls_)
        if (c.op == DesktopOp::Key || c.op == DesktopOp::Mouse || c.op == DesktopOp::SetCursorPos)
            out.push_back(describe(c));
    return out;
}

std::optional<std::u16string> FakeDesktop::clipboard_text() const {
    std::lock_guard lock(mu_);
    if (!content_) return std::nullopt;
    const auto& b = *content_->bytes;
    std::u16string units;
    // Reads little-endian pairs and stops at the first zero unit; an odd trailing byte is ignored,
    // so 41 00 00 00 42 00 yields u"A".
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        const char16_t u = static_cast<char16_t>(b[i] | (b[i + 1] << 8));
        if (u == 0) break;
        units.push_back(u);
    }
    return units;
}

bool FakeDesktop::clipboard_has_content() const {
    std::lock_guard lock(mu_);
    return content_.has_value();
}

bool FakeDesktop::clipboard_open() const {
    std::lock_guard lock(mu_);
    return open_by_.has_value();
}

int FakeDesktop::outstanding_locks() const {
    std::lock_guard lock(mu_);
    int n = 0;
    // Sums the lock counts across all handles, so one handle locked twice counts as 2.
    for (const auto& [handle, entry] : locks_) n += entry.second;
    return n;
}

Hwnd FakeDesktop::foreground() const {
    std::lock_guard lock(mu_);
    return foreground_;
}

bool FakeDesktop::window_exists(Hwnd window) const {
    std::lock_guard lock(mu_);
    return windows_.count(window) > 0;
}

bool FakeDesktop::iconic(Hwnd window) const {
    std::lock_guard lock(mu_);
    auto it = windows_.find(window);
    return it != windows_.end() && it->second.iconic;
}

Point FakeDesktop::cursor() const {
    std::lock_guard lock(mu_);
    return cursor_;
}

void FakeDesktop::set_cursor(Point p) {
    std::lock_guard lock(mu_);
    // Test control: moves the cursor without recording a call, unlike set_cursor_pos.
    cursor_ = p;
}

}  // namespace vornak::win::fake
