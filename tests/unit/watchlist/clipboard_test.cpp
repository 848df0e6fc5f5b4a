// The clipboard, title and key helpers of the capture against the fake desktop and clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vornak/base/text.hpp"
#include "watchlist_fixture.hpp"

using namespace vornak;
using namespace vornak::shell;
using namespace vornak::shell::testing;

namespace {

std::vector<uint8_t> le_bytes(std::u16string_view units) {
    std::vector<uint8_t> out;
    for (char16_t u : units) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
    return out;
}

// Turns the fake clock's recorded sleeps into plain millisecond counts, so a test can compare them
// with a literal list such as {15, 15}.
std::vector<long long> sleeps_ms(const win::fake::FakeClock& clock) {
    std::vector<long long> out;
    for (auto s : clock.sleeps()) out.push_back(s.count());
    return out;
}

}  // namespace

TEST(ReadClipboardText, MemoryObjectRules) {
    // One unit past CLIPBOARD_TEXT_MAX_UNITS, so the read keeps exactly the limit and the expected
    // text is that many 'x'.
    std::u16string big(CLIPBOARD_TEXT_MAX_UNITS + 1, u'x');
    // The limit minus one 'y', then a two-unit surrogate pair, gives limit plus one units in all:
    // the high half lands on the last allowed unit and the low half is cut off.
    std::u16string split_pair(CLIPBOARD_TEXT_MAX_UNITS - 1, u'y');
    split_pair += u"\U0001D11E";  // the pair straddles the limit: only its high half is read
    // A text of nullopt means the read reports no text; in this table that happens only below two
    // bytes, while a lone NUL unit still gives an empty string.
    struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::optional<std::string> text;
    } cases[] = {
        {"text with its NUL", le_bytes(std::u16string(u"Danh s\u00e1ch\0", 10)), "Danh s\u00e1ch"},
        {"no NUL at all", le_bytes(u"xyz"), "xyz"},
        {"cut at the first NUL", le_bytes(std::u16string(u"ab\0cd\0", 6)), "ab"},
        {"empty text", le_bytes(std::u16string(u"\0", 1)), ""},
        {"odd size: the last byte is no unit", {'a', 0, 'b'}, "a"},
        {"one byte", {'a'}, std::nullopt},
        {"no bytes", {}, std::nullopt},
        {"unpaired high surrogate", le_bytes(u"\xD800" u"a"), "\uFFFDa"},
        {"unpaired low surrogate", le_bytes(u"a\xDC00"), "a\uFFFD"},
        {"paired surrogates", le_bytes(u"\U0001D11E"), "\U0001D11E"},
        {"more than the limit", le_bytes(big), std::string(CLIPBOARD_TEXT_MAX_UNITS, 'x')},
        {"pair split by the limit", le_bytes(split_pair),
         std::string(CLIPBOARD_TEXT_MAX_UNITS - 1, 'y') + "\uFFFD"},
    };
    // Each case gets a fresh FakePlatform, so clipboard content, locks and recorded calls never
    // carry over from the case before.
    for (auto& c : cases) {
        win::fake::FakePlatform sys;
        sys.desktop.set_clipboard_bytes(c.bytes);
        EXPECT_EQ(read_clipboard_text(), c.text) << c.name;
        EXPECT_FALSE(sys.desktop.clipboard_open()) << c.name;
        EXPECT_EQ(sys.desktop.outstanding_locks(), 0) << c.name;
        EXPECT_TRUE(sys.desktop.clipboard_has_content()) << c.name << ": reading leaves the content";
    }
}

// With nothing on the clipboard the read answers nullopt without any OpenClipboard call, so
// availability is checked before the clipboard is opened.
TEST(ReadClipboardText, NoTextMeansNoOpen) {
    win::fake::FakePlatform sys;
    EXPECT_EQ(read_clipboard_text(), std::nullopt);
    EXPECT_EQ(count_of(sys.desktop, DesktopOp::OpenClipboard), 0u);
}

// The fake fails the first failing_opens opens; the cases show a 15 ms sleep after each failed
// open, the third included, and no fourth try.
TEST(ReadClipboardText, ThreeOpenTriesFifteenMillisecondsApart) {
    struct {
        int failing_opens;
        std::optional<std::string> text;
        std::vector<long long> sleeps;
    } cases[] = {
        {0, "payload", {}},
        {1, "payload", {15}},
        {2, "payload", {15, 15}},
        {3, std::nullopt, {15, 15, 15}},
        {5, std::nullopt, {15, 15, 15}},
    };
    for (const auto& c : cases) {
        win::fake::FakePlatform sys;
        sys.desktop.set_clipboard_utf8("payload");
        sys.desktop.fail_next_opens(c.failing_opens);
        EXPECT_EQ(read_clipboard_text(), c.text) << c.failing_opens;
        EXPECT_EQ(sleeps_ms(sys.clock), c.sleeps) << c.failing_opens;
        // Opens expected are the failures plus the one that succeeds, capped at three: 1 failure
        // gives 2 opens, 5 failures give 3.
        EXPECT_EQ(count_of(sys.desktop, DesktopOp::OpenClipboard), size_t(std::min(c.failing_opens + 1, 3)));
        EXPECT_FALSE(sys.desktop.clipboard_open());
    }
}

// which 0 makes getting the data fail and which 1 makes locking it fail; both must end with
// exactly one close and no lock left held.
TEST(ReadClipboardText, FailedDataOrLockStillClosesTheClipboard) {
    for (int which = 0; which < 2; ++which) {
        win::fake::FakePlatform sys;
        sys.desktop.set_clipboard_utf8("payload");
        if (which == 0) sys.desktop.fail_get_clipboard_data();
        if (which == 1) sys.desktop.fail_global_lock();
        EXPECT_EQ(read_clipboard_text(), std::nullopt) << which;
        EXPECT_FALSE(sys.desktop.clipboard_open()) << which;
        EXPECT_EQ(count_of(sys.desktop, DesktopOp::CloseClipboard), 1u) << which;
        EXPECT_EQ(sys.desktop.outstanding_locks(), 0) << which;
    }
}

// clear_clipboard retries the open on the same schedule as the read; once three opens fail it
// gives up and the old content stays.
TEST(ClearClipboard, EmptiesOrLeavesTheContentAfterThreeTries) {
    struct {
        int failing_opens;
        bool emptied;
        std::vector<long long> sleeps;
    } cases[] = {
        {0, true, {}},
        {2, true, {15, 15}},
        {3, false, {15, 15, 15}},  // a sleep after the third failure too
    };
    for (const auto& c : cases) {
        win::fake::FakePlatform sys;
        sys.desktop.set_clipboard_utf8("old");
        sys.desktop.fail_next_opens(c.failing_opens);
        clear_clipboard();
        EXPECT_EQ(sys.desktop.clipboard_has_content(), !c.emptied) << c.failing_opens;
        EXPECT_EQ(sleeps_ms(sys.clock), c.sleeps) << c.failing_opens;
        EXPECT_FALSE(sys.desktop.clipboard_open());
    }
}

TEST(ForegroundWindowTitle, Table) {
    // 600 units overflow the 512-unit title buffer, so 511 units and a NUL are kept, hence the
    // expected 511 't'.
    std::u16string long_title(600, u't');
    struct {
        const char* name;
        win::Hwnd front;
        std::optional<std::u16string> title;  // none: the window is unknown to the desktop
        win::Hwnd window;
        std::string text;
    } cases[] = {
        {"nothing in front", 0, std::nullopt, 0, ""},
        {"a titled window", 0x44, u"symbols_list \u2014 Chromium", 0x44, "symbols_list \u2014 Chromium"},
        {"an untitled window", 0x44, u"", 0x44, ""},
        {"a window that is gone", 0x45, std::nullopt, 0x45, ""},
        {"a title longer than the buffer", 0x44, long_title, 0x44, std::string(511, 't')},
        {"an unpaired surrogate", 0x44, u"a\xD83D" u"b", 0x44, "a\uFFFDb"},
    };
    for (const auto& c : cases) {
        win::fake::FakePlatform sys;
        // Only cases with a title register the window; 0x45 is still made foreground while
        // unknown, standing for a window that closed after it came to the front.
        if (c.title) {
            sys.desktop.add_window(c.front, "");
            sys.desktop.set_title_units(c.front, *c.title);
        }
        sys.desktop.set_foreground(c.front);
        const ForegroundWindow fw = foreground_window_title();
        EXPECT_EQ(fw.window, c.window) << c.name;
        EXPECT_EQ(fw.title, c.text) << c.name;
        // The title is asked for once whenever some window is in front, even an unknown one, and
        // never when the foreground is 0.
        EXPECT_EQ(count_of(sys.desktop, DesktopOp::GetWindowText), c.front ? 1u : 0u) << c.name;
    }
}

// Ctrl goes down, W goes down 12 ms later, W comes up 15 ms after that and Ctrl 12 ms after that;
// the log times 0, 12, 27, 39 are running sums of those sleeps.
TEST(SendCtrlChord, KeysAndDelays) {
    win::fake::FakePlatform sys;
    send_ctrl_chord('W');
    EXPECT_EQ(sys.desktop.input_log(),
              (std::vector<std::string>{"0 key 0x11 down", "12 key 0x57 down", "27 key 0x57 up", "39 key 0x11 up"}));
    EXPECT_EQ(sleeps_ms(sys.clock), (std::vector<long long>{12, 15, 12}));
}
