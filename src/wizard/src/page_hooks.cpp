#include "vornak/wizard/page_hooks.hpp"

namespace vornak::wizard {

std::string escape_page_text(std::string_view text) {
    // One pass gives what doubling every backslash and then putting a backslash before every
    // apostrophe gives, and also writes JavaScript's four line terminators as escapes: a raw line
    // feed or carriage return ends the single-quoted string, the whole script is then a syntax
    // error, and its text never reaches the page.
    std::string escaped;
    escaped.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\': escaped += "\\\\"; continue;
            case '\'': escaped += "\\'"; continue;
            case '\n': escaped += "\\n"; continue;
            case '\r': escaped += "\\r"; continue;
            default: break;
        }
        // U+2028 and U+2029 in UTF-8: E2 80 A8 and E2 80 A9.
        if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            escaped += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        escaped += c;
    }
    return escaped;
}

std::string setup_progress_script(uint32_t percentage, std::string_view message) {
    return "if(window.__onSetupProgress) window.__onSetupProgress(" + std::to_string(percentage) + ", '" +
           escape_page_text(message) + "');";
}

std::string setup_done_script(std::string_view exe_path_text) {
    return "if(window.__onSetupDone) window.__onSetupDone('" + escape_page_text(exe_path_text) + "');";
}

void report_setup_progress(host::WebviewWindow window, uint32_t percentage, std::string_view message) {
    (void)window.eval(setup_progress_script(percentage, message));
}

void report_setup_done(host::WebviewWindow window, std::string_view exe_path_text) {
    (void)window.eval(setup_done_script(exe_path_text));
}

}  // namespace vornak::wizard
