// The fatal ending (errorlevels 2 to 8) and the last steps every ending
// shares.
#pragma once

#include <cstdint>

#include "userdb/db_access.h"

// Codes 4 to 8 (and any other code the program does not produce): "Error: "
// and the code's message, then finish_program.  file is the file code 6
// names (the option file the installation dialog could not create).  Codes
// 2 and 3 name record 0 of the database: a failed record has its own
// ending below.
[[noreturn]] void fatal_exit(int16_t code, const char* file = nullptr);

// Code 2 (a failed read) or 3 (a failed write) of the record failure names:
// "Error: Reading Record (%d: %s)", then finish_program.
[[noreturn]] void end_failed_record(int16_t code, const RecordFailure& failure);

// The last steps of every ending: the break handlers out, the errorlevel
// line (codes above 0), the errorlevel.  The process's exit closes its
// files, the database and the lease it may carry among them.
[[noreturn]] void finish_program(int16_t code);

// count_records, and the ending when it fails: a handle that cannot be
// measured is errorlevel 5; a database of more than MAX_RECORDS records is
// "Error: %s%s Holds More Than 65534 Records", errorlevel 5.
void count_records_or_end(Database& db);
// reopen_database_shared and count_records_or_end: errorlevel 5 when the
// database cannot be opened again or counted.
void reopen_shared_or_end(Database& db);
