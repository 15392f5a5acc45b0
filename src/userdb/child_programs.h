// The host's index program and the DOS shell, run as child programs with the
// database closed around them.
#pragma once

#include "userdb/db_access.h"

// Initialises the spawn kit (swap directory, swap methods).  On this
// platform the process waits for its child and swaps nothing out, so the
// kit needs neither.
void init_spawn_kit(const char* swap_directory, unsigned swap_methods);
// Runs the index program when the index is stale; reopens the database.
void run_index_program(Database& db);
// F9: a DOS shell; the database is searched for and reopened afterwards.
void dos_shell(Database& db);
