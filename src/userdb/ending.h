// The fatal ending (errorlevels 2 to 8) and the last steps every ending
// shares.
#pragma once

#include <cstdint>

// Codes 2 to 8 (and any other code the program does not produce): "Error: "
// and the code's message, then finish_program.  file is the file code 6
// names (the option file the installation dialog could not create).
[[noreturn]] void fatal_exit(int16_t code, const char* file = nullptr);

// The last steps of every ending: the database closed, the break handlers
// out, the errorlevel line (codes above 0), the errorlevel.
[[noreturn]] void finish_program(int16_t code);
