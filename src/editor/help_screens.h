// The help screens over the record screen.
#pragma once

#include <cstdint>

#include "editor/editor_state.h"
#include "userdb/db_access.h"

// key: the scan code of F1 or F2, or '?'.
void show_help(Database& db, const EditorSession& session, uint8_t key);
// A box over the record screen of the given section (its mark goes dark).
void draw_help_box(int section, int left, int top, int right, int bottom, bool shadow);
