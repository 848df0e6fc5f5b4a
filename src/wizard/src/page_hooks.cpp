#include "vornak/wizard/page_hooks.hpp"

namespace vornak::wizard {

std::string escape_page_text(std::string_view text) {
    std::string doubled;
    doubled.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\\') doubled += '\\';
        doubled += c;
    }
    // The backslashes added here stand before apostrophes and are not doubled again.
    std::string escaped;
    escaped.reserve(doubled.size() + 8);
    for (char c : doubled) {
        if (c == '\'') escaped += '\\';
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
