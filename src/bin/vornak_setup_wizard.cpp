// vornak_setup_wizard: installs, launches and uninstalls the terminal.
#include "vornak/wizard_app/wizard_app.hpp"

int main(int argc, char** argv) { vornak::wizard_app::wizard_main(argc, argv); }
