// zazuv: the desktop program. The process entry hands over at once to the
// backend's run function; the program reads no arguments of its own.
#include "shell/window/gtk/program.hpp"

int main() { return zazuv::lib::run(); }
