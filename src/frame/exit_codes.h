// The single status routine and the break handlers.
#pragma once

#include <cstdint>

// Codes 0 to 8 end the program with that errorlevel (after writing back the
// loaded record, saving the options and closing the database as the code
// asks); codes 10 to 14 print a warning, pause and return.
void report_exit(int16_t code);

// Installs (true) or removes (false) the Ctrl-C and Ctrl-Break handlers.
void set_break_handlers(bool on);
