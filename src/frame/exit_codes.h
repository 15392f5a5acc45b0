// The program's status routine: the one entry that sorts a code into its
// ending, and the orderly ending start-up installs.
#pragma once

#include <cstdint>

#include "core/ending.h"

// Codes 0 to 8 end the program with that errorlevel (after writing back the
// loaded record, saving the options and closing the database as the code
// asks); codes 10 to 14 print a warning, pause and return.
void report_exit(int16_t code);

// The orderly ending of codes 0 and 1: the loaded record written back under
// the guard and the index program (code 1 with a record loaded), the
// automatic option save, the done line, then finish_program.  start_program
// installs it as the ending the layers below reach through end_program.
[[noreturn]] void orderly_ending(int16_t code);
