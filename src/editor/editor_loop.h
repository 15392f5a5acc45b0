// The interactive editor: the key loop, the tag set and the commands that act
// on the whole editor.
#pragma once

#include <cstdint>

#include "console/line_input.h"
#include "editor/editor_state.h"
#include "userdb/db_access.h"
#include "userdb/tag_set.h"

enum EditorState { QUIT = 0, REDRAW = 1, NEXT_KEY = 2, RELOAD = 3, PENDING = 6 };

// The editor: returns when the operator quits (the caller ends the
// program with code 0).
void run_editor(Database& db);

// One key of the editor: key is what read_key_upper gave (0 for an extended
// key, whose scan code is then read here).  Returns the outcome (never
// PENDING).  The loop of run_editor calls it; the tests
// drive it key by key.
EditorState handle_key(Database& db, EditorSession& session, uint8_t key);

// The loop's load step: keeps db.current_record within 1 to db.record_count and the
// tag set as large as the count, sets session.has_user_files, reads the record.
void load_current_record(Database& db, EditorSession& session);

// Starts the editor's run-wide state afresh: the tag set (db.record_count + 2
// records, cleared), section 1, reveal level Disgrace, the kept swap numbers.
// run_editor calls it first; false when the tag set cannot be allocated.
bool start_editor_state(Database& db, EditorSession& session);
