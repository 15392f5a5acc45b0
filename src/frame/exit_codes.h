// The program's status routine: the one entry that sorts a code into its
// ending, and the orderly ending start-up installs.
#pragma once

#include <cstdint>

#include "core/ending.h"
#include "userdb/db_access.h"

// Codes 0 to 8 end the program with that errorlevel (after writing back the
// loaded record, saving the options and closing the database as the code
// asks); codes 10 to 14 print a warning, pause and return.
void report_exit(Database& db, int16_t code);

// The orderly ending of codes 0 and 1: the loaded record written back under
// the guard and the index program (code 1 with a record loaded), the
// automatic option save, the done line, then finish_program.
[[noreturn]] void orderly_ending(Database& db, int16_t code);
// Installs the orderly ending of db as the ending the layers below reach
// through end_program (start_program's, and each test's).  db must outlive
// every call that may end the program.
void install_orderly_ending(Database& db);
