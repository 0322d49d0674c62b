// The program's entry point.
#include "shell/desktop_app.h"

int main(int argc, char** argv) { return corvanta::shell::run_desktop_app(argc, argv); }
