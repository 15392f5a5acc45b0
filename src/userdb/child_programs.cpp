// STUB: replaced by the index program and DOS shell.
#include "userdb/child_programs.h"
void init_spawn_kit(const char*, unsigned) {}
void run_index_program() {}
void dos_shell() {}
