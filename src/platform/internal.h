// Contracts between the files of the platform layer (not for the program).
#pragma once

#include <string>

// paths.cpp: reads BRAK_DRIVES, sets up the drive table, the current drive
// and each drive's current directory from the host's current directory.
void paths_init();

// terminal.cpp: hands the terminal to a child program in its normal mode
// (cooked, echo, signals) and takes it back afterwards (raw mode again and a
// full repaint on the next render).
void terminal_suspend();
void terminal_resume();

// machine.cpp: true after platform_init_for_tests().
extern bool platform_test_mode;
// machine.cpp: true after platform_init_tool() (a companion tool: pauses
// return at once, no keys come).
extern bool platform_tool_mode;
