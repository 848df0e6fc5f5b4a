#pragma once
// Import of the user's TradingView watchlists. The terminal never requests TradingView itself:
// it opens the watchlist endpoint in the user's default browser, where the user's own TradingView
// login applies, copies the page's text through the clipboard with synthetic Ctrl+A / Ctrl+C,
// closes the tab again with Ctrl+W and hands the copied text, unparsed, to the calling page.
//
// Window handles are win::Hwnd values; 0 stands for none.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vornak/base/result.hpp"
#include "vornak/host/host.hpp"
#include "vornak/win/desktop.hpp"

namespace vornak::shell {

// Error code strings of the command.
inline constexpr std::string_view TRADINGVIEW_CLIPBOARD_TIMEOUT = "TRADINGVIEW_CLIPBOARD_TIMEOUT";
inline constexpr std::string_view INVALID_HARDCODED_TV_SYNC_ENDPOINT = "INVALID_HARDCODED_TV_SYNC_ENDPOINT";
// A second call while a capture runs: both would fight over the one clipboard and the global
// keyboard and mouse, so it is refused rather than queued or run alongside.
inline constexpr std::string_view TRADINGVIEW_CAPTURE_IN_PROGRESS = "TRADINGVIEW_CAPTURE_IN_PROGRESS";

// The path the endpoint must have on TradingView's web host.
inline constexpr std::string_view TRADINGVIEW_WATCHLISTS_PATH = "/api/v1/symbols_list/all/";

// Timings and limits of one capture.
inline constexpr int CAPTURE_CYCLES = 50;
inline constexpr std::chrono::milliseconds CAPTURE_CYCLE_SLEEP{100};
inline constexpr std::chrono::milliseconds FIRST_ATTEMPT_DELAY{250};
inline constexpr std::chrono::milliseconds EARLY_ATTEMPT_SPACING{250};  // attempts 0 to 3
inline constexpr std::chrono::milliseconds LATE_ATTEMPT_SPACING{500};   // attempts 4 to 7
inline constexpr unsigned MAX_CAPTURE_ATTEMPTS = 8;
inline constexpr int32_t CLICK_MIN_EXCLUSIVE_SIZE = 200;  // px, both width and height
inline constexpr std::chrono::milliseconds CLICK_HOLD{15};
inline constexpr std::chrono::milliseconds AFTER_CLICK{40};
inline constexpr std::chrono::milliseconds AFTER_SELECT_ALL{50};
inline constexpr std::chrono::milliseconds AFTER_COPY{55};
inline constexpr std::chrono::milliseconds CHORD_CTRL_TO_KEY{12};
inline constexpr std::chrono::milliseconds CHORD_KEY_HOLD{15};
inline constexpr std::chrono::milliseconds CHORD_KEY_TO_CTRL{12};
inline constexpr std::chrono::milliseconds AFTER_CLOSE_TAB{45};
inline constexpr int CLIPBOARD_OPEN_TRIES = 3;
inline constexpr std::chrono::milliseconds CLIPBOARD_RETRY_SLEEP{15};
inline constexpr size_t CLIPBOARD_TEXT_MAX_UNITS = 1'048'576;
inline constexpr int WINDOW_TITLE_MAX_UNITS = 512;
inline constexpr size_t REPLY_MIN_BYTES = 12;
inline constexpr size_t PAYLOAD_MAX_BYTES = 2'097'152;
inline constexpr size_t LOGIN_REPLY_MAX_BYTES = 4'096;

struct ForegroundWindow {
    win::Hwnd window = 0;  // 0: nothing in front
    std::string title;     // possibly empty
};

// A JSON object whose `symbols` is an array and which has at least one of `name`, `type`, `id`.
bool is_watchlist_object(const host::Json& object);
// Whether a clipboard text is a watchlist payload or a login-required reply (after trimming
// Unicode white space at both ends).
bool is_final_watchlist_reply(std::string_view text);
// A browser window showing the endpoint: "symbols_list", or TradingView's domain followed by
// "/api", anywhere in the title, ASCII case ignored.
bool is_tradingview_api_title(std::string_view title);

// Ctrl plus a virtual key, to whatever window has the keyboard focus.
void send_ctrl_chord(uint8_t virtual_key);
// Empties the clipboard (three tries to open it); a clipboard that stays busy is left as it is.
void clear_clipboard();
// The clipboard's Unicode text, at most CLIPBOARD_TEXT_MAX_UNITS units and up to the first NUL;
// none when there is none or the clipboard cannot be opened.
std::optional<std::string> read_clipboard_text();
ForegroundWindow foreground_window_title();
// Closes the endpoint's tab when it is still in front, empties the clipboard and brings the
// main window back (restored when minimised) to the front.
void close_tradingview_tab_and_refocus(win::Hwnd tradingview_window, win::Hwnd main_window);
// Polls for the endpoint's window and copies its text; blocks for up to CAPTURE_CYCLES cycles.
// The accepted clipboard text, or none. The main window is never taken for the endpoint's.
std::optional<std::string> capture_watchlists_via_clipboard(win::Hwnd main_window);

// The endpoint constant's own check: the URL parser's text, INVALID_HARDCODED_TV_SYNC_ENDPOINT
// for another scheme, host or path, or success.
Status check_watchlists_endpoint(std::string_view address);

// The fetch_tradingview_watchlists_silent task: reads nothing from the call's arguments and
// answers the page with the captured text (a JSON string) or an error code string. The capture
// runs on the host's blocking pool; the task holds no runtime worker while it waits.
void run_fetch_tradingview_watchlists_silent(host::App& app, host::CommandCall& call);

}  // namespace vornak::shell
