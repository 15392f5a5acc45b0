// The editor's run-wide state: run_editor (editor/editor_loop) owns one
// EditorSession for the run and hands it to the key handling, the record
// screen, the find and the help screens.
#pragma once

#include <cstdint>

#include "editor/find.h"
#include "userdb/user_record.h"

struct EditorSession {
  // The screen section the keys go to, 1 to 5.
  int section = 1;
  // Passwords of users at or below this level are shown (starts at Disgrace).
  uint8_t password_reveal_level = PRIV_DISGRACE;
  // The current record has per-user files (the *CWF* mark), set at each load.
  bool has_user_files = false;
  // The find, kept for the whole run (the "0" key continues it).
  FindState find;
  // The numbers last given at the two swap prompts.
  uint16_t kept_first_swap = 0;
  uint16_t kept_second_swap = 0;
};
