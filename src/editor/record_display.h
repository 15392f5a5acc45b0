// The record screen.
#pragma once

#include <cstdint>

#include "editor/editor_state.h"
#include "userdb/db_access.h"

// Composes the record screen into screen_buffer (at the time in run_state.clock_now),
// sends it to the screen, clears the prompt line and leaves the cursor there.
void draw_record_screen(Database& db, const EditorSession& session);

// Composes the record screen into screen_buffer only, at the time in
// run_state.clock_now: the template, the marks and every field of db.record.  The
// help screens draw over it.  session gives the section, the reveal level,
// the *CWF* mark and whether a find is active.
void compose_record_screen(Database& db, const EditorSession& session);

// True when the host directory (opus_path) holds a per-user file of the
// record ("%s%u.?BS"): what EditorSession::has_user_files shows as *CWF*.
bool user_files_exist(uint16_t record);
