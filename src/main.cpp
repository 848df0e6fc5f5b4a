// vornak-plotmere: the terminal.
#include "vornak/shell/startup.hpp"

int main(int argc, char** argv) { vornak::shell::terminal_main(argc, argv); }
