// Prints a page script exactly as the wizard's native code builds it, so that page tests can
// run the real bytes in the browser:
//
//   wizard_page_scripts progress <percentage> <message>
//   wizard_page_scripts done <exe path>
//   wizard_page_scripts browse <folder> <free-space text>
//   wizard_page_scripts defaults <folder> <free-space text>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vornak/wizard/page_hooks.hpp"
#include "vornak/wizard_app/wizard_app.hpp"

int main(int argc, char** argv) {
    const std::string_view kind = argc > 1 ? argv[1] : "";
    std::string script;
    if (kind == "progress" && argc == 4) {
        script = vornak::wizard::setup_progress_script(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)), argv[3]);
    } else if (kind == "done" && argc == 3) {
        script = vornak::wizard::setup_done_script(argv[2]);
    } else if (kind == "browse" && argc == 4) {
        script = vornak::wizard_app::on_browse_selected_script(argv[2], argv[3]);
    } else if (kind == "defaults" && argc == 4) {
        script = vornak::wizard_app::build_wizard_defaults_script(argv[2], argv[3]);
    } else {
        std::fputs("usage: wizard_page_scripts progress <pct> <message> | done <exe> | browse|defaults <dir> <free>\n", stderr);
        return 2;
    }
    std::fwrite(script.data(), 1, script.size(), stdout);
    return 0;
}
