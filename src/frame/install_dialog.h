// The installation dialog: the full-screen option menu.
#pragma once

// Runs the dialog on the current options; Enter saves (creating the file when
// needed), ESC ends the program with errorlevel 1.
void install_dialog();
