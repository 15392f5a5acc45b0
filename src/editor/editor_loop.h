// The interactive editor: the key loop, the tag set and the commands that act
// on the whole editor.
#pragma once

#include <cstdint>

enum EditorState { NEXT_KEY, PENDING, REDRAW, RELOAD, QUIT };

// The outcome of the current key.
extern EditorState editor_state;

// The tag set: one bit per record, 1 to record_count (grows with the count).
bool is_tagged(uint16_t record);
void set_tag(uint16_t record, bool tagged);
uint16_t tagged_count();

// Writes record_buffer back when the online guard allows (and it is dirty).
void save_current();
// Never returns.
[[noreturn]] void run_editor();
