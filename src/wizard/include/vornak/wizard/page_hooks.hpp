#pragma once
// Native code answers the wizard page only by evaluating calls of the page's hook functions,
// each guarded by a test that the page defines the hook. Texts go between apostrophes after
// page-text escaping.
#include <cstdint>
#include <string>
#include <string_view>

#include "vornak/host/host.hpp"

namespace vornak::wizard {

// Each backslash doubled first, then each apostrophe preceded by a backslash; line feed,
// carriage return, U+2028 and U+2029 become \n, \r, \u2028 and \u2029, so that the text stands
// in one single-quoted string whatever it holds. Nothing else changes.
std::string escape_page_text(std::string_view text);

// if(window.__onSetupProgress) window.__onSetupProgress(<pct>, '<message>');
std::string setup_progress_script(uint32_t percentage, std::string_view message);
// if(window.__onSetupDone) window.__onSetupDone('<exe path>');
std::string setup_done_script(std::string_view exe_path_text);

// Evaluates the progress hook call in the window; the outcome is ignored.
void report_setup_progress(host::WebviewWindow window, uint32_t percentage, std::string_view message);
// Evaluates the completion hook call in the window; the outcome is ignored.
void report_setup_done(host::WebviewWindow window, std::string_view exe_path_text);

}  // namespace vornak::wizard
