// The editor's run-wide state that the record screen and the help screens
// read: the loop (editor/editor_loop) sets it.
#pragma once

#include <cstdint>

// The screen section the keys go to, 1 to 5.
extern int current_section;
// Passwords of users at or below this level are shown (starts at Disgrace).
extern uint8_t password_reveal_level;
// The current record has per-user files (the *CWF* mark), set at each load.
extern bool has_user_files;
