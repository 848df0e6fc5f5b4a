/*
 * Implements Windows-style message boxes and folder pickers on Linux. Each dialog tries these
 * sources in order: an answer preset in an environment variable, then a zenity window when a
 * display is set and zenity is on the PATH, then a prompt on the terminal when stdin is one, and
 * finally a fixed default. Captions and texts arrive as UTF-16 units and are converted lossily to
 * UTF-8 before being shown.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "hostname.hpp"
#include "linux.hpp"
#include "vornak/base/text.hpp"

namespace vornak::win::detail {

namespace {

// Only the low four bits choose the button set, so any other flag bits do not change the dialog.
bool is_yes_no(uint32_t flags) { return (flags & 0xF) == MB_YESNO_; }

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

bool use_zenity() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A display variable that is set but empty counts as unset.
    return ((display && *display) || (wayland && *wayland)) && program_on_path("zenity");
}

std::optional<std::string> read_tty_line() {
    char buf[4096];
    // A line longer than the buffer is cut at 4095 bytes, and the rest stays unread in stdin.
    if (!std::fgets(buf, sizeof buf, stdin)) return std::nullopt;
    std::string line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

}  // namespace

int LinuxDialogs::message_box(std::u16string_view text_units, std::u16string_view caption, uint32_t flags) {
    const bool yes_no = is_yes_no(flags);
    if (auto answer = env_text("VORNAK_MESSAGEBOX_ANSWER")) {
        // For example, " Yes\n" becomes "yes" and gives IDYES_. Any other text, including an empty
        // one, gives IDNO_, and for a plain note the text is ignored.
        const std::string a = text::ascii_lower(text::trim(*answer));
        if (!yes_no) return IDOK_;
        return a == "yes" ? IDYES_ : IDNO_;
    }
    const std::string body = text::utf16_to_utf8_lossy(text_units);
    const std::string title = text::utf16_to_utf8_lossy(caption);
    if (use_zenity()) {
        const RunResult r = run_program(
            {"zenity", yes_no ? "--question" : "--info", "--no-markup", "--title=" + title, "--text=" + body}, false);
        // If zenity could not start, control falls through to the terminal prompt; otherwise
        // zenity --question exits with 0 for Yes.
        if (!r.start_error) {
            if (!yes_no) return IDOK_;
            return r.status == 0 ? IDYES_ : IDNO_;
        }
    }
    if (::isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "\n%s\n\n%s\n\n%s", title.c_str(), body.c_str(), yes_no ? "[y/N] " : "[Enter] ");
        std::fflush(stderr);
        const auto line = read_tty_line();
        // A plain note counts as read even when input has ended.
        if (!yes_no) return IDOK_;
        const std::string a = line ? text::ascii_lower(text::trim(*line)) : std::string();
        return (a == "y" || a == "yes") ? IDYES_ : IDNO_;
    }
    // Nobody to ask: a question is declined, a note counts as read.
    return yes_no ? IDNO_ : IDOK_;
}

std::optional<std::u16string> LinuxDialogs::browse_for_folder(std::u16string_view title_units, uint32_t) {
    if (auto answer = env_text("VORNAK_FOLDER_DIALOG_ANSWER")) {
        // A preset that is set but empty means the user cancelled.
        if (answer->empty()) return std::nullopt;
        // Bytes as a Linux name would be read, so a test can pick a folder that is not Unicode.
        return units_from_host_bytes(*answer);
    }
    const std::string title = text::utf16_to_utf8_lossy(title_units);
    if (use_zenity()) {
        const RunResult r = run_program({"zenity", "--file-selection", "--directory", "--title=" + title}, true);
        if (!r.start_error) {
            // A nonzero exit means the picker was cancelled or closed.
            if (r.status != 0) return std::nullopt;
            std::string picked = r.out;
            while (!picked.empty() && (picked.back() == '\n' || picked.back() == '\r')) picked.pop_back();
            if (picked.empty()) return std::nullopt;
            // zenity prints a host path, so drives_ maps it to a Windows-style path.
            return drives_.from_host(picked).units();
        }
    }
    if (::isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "\n%s\nFolder (Windows path, empty to cancel): ", title.c_str());
        std::fflush(stderr);
        const auto line = read_tty_line();
        if (!line) return std::nullopt;
        const std::string picked(text::trim(*line));
        if (picked.empty()) return std::nullopt;
        // Unlike the zenity result, the typed text is not mapped through drives_ and is kept as
        // raw bytes.
        return units_from_host_bytes(picked);
    }
    return std::nullopt;
}

}  // namespace vornak::win::detail
