// The field editors of the five screen sections.
#pragma once

#include <cstdint>

#include "editor/editor_loop.h"

// Hands key to the field editor of the section (1 to 5): REDRAW when a field
// editor took the key (the record screen is drawn again), PENDING when none
// knew it.
EditorState edit_section(int section, uint8_t key);
