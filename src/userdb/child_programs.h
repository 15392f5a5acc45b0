// The host's index program and the DOS shell, run as child programs with the
// database closed around them.
#pragma once

// Initialises the spawn kit (swap directory, swap methods).
void init_spawn_kit(const char* swap_directory, unsigned swap_methods);
// Runs the index program when the index is stale; reopens the database.
void run_index_program();
// F9: a DOS shell; the database is searched for and reopened afterwards.
void dos_shell();

// What init_spawn_kit was given (the swap directory, the swap methods).
const char* spawn_swap_directory();
unsigned spawn_swap_methods();
