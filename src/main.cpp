/*
 * Program entry point; all the work is handed to the desktop shell.
 */
#include "shell/desktop_shell.h"

int main() {
    tavrin::run_desktop_shell();
}
