// video.cpp: the emulated video adapter, as the files of the platform layer
// share it (the program uses the BIOS calls of dos.h).
#pragma once

#include <cstdint>

constexpr int VIDEO_ROWS = 25;
constexpr int VIDEO_MIN_COLUMNS = 80;
// The fewest terminal rows that show the screen (row 24 and the prompt line
// share the last one).
constexpr int VIDEO_MIN_ROWS = VIDEO_ROWS - 1;
constexpr int VIDEO_MAX_COLUMNS = 160;

// A fresh adapter for a terminal of that size: both memories blank (spaces
// in light grey on black), cursor home, shape 6-7, blink on, mode 3, or 7
// when monochrome.  The colour segment is shown.
void video_reset(int terminal_columns, int terminal_rows, bool monochrome);
// The terminal changed size: the adapter's columns follow (80 to 160), the
// cells keep their row and column.
void video_resize(int terminal_columns, int terminal_rows);
// The memory of the shown segment and whether it is the monochrome one.
const uint8_t* video_shown_memory();
bool video_shown_mono();
// Attribute bit 7 blinks (true) or gives a bright background (false).
bool video_blink_enabled();

// Teletype of one character with an attribute at the BIOS cursor of the
// shown segment: CR, LF and BS move the cursor, anything else is stored;
// the cursor wraps at the right edge when wrap is true and the screen
// scrolls at the bottom (the new row in that attribute).
void video_teletype(uint8_t character, uint8_t attribute, bool wrap);
// Fills cells of one row with spaces in an attribute (columns from 0, end
// exclusive, clamped to the row).
void video_fill_row(int row, int from_column, int to_column, uint8_t attribute);
