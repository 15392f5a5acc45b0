// The installation dialog: the full-screen option menu.
#pragma once

// Runs the dialog on the current options; Enter saves (creating the file when
// needed) and returns what the save returned (0 or -1; the callers may ignore
// it), ESC ends the program with errorlevel 1.
int install_dialog();
