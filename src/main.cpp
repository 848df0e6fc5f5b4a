// vornak-plotmere: the terminal.
#include <string_view>

#include "vornak/base/text.hpp"

int main(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (vornak::text::ascii_iequals(arg, "--uninstall") || vornak::text::ascii_iequals(arg, "/uninstall")) {
            return 0;
        }
    }
    return 0;
}
