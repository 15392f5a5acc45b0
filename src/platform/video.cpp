// The emulated video adapter and its BIOS: two video memories (colour at
// B800h, monochrome at B000h) of 25 rows of cells, as many columns as the
// terminal has (80 to 160), the BIOS cursor and its shape, character and
// attribute writes and reads, teletype output with scrolling, the
// blink/intensity switch and the BIOS data area words the program reads.
//
// The BIOS services always work on the segment the terminal shows, as a
// PC's BIOS works on the adapter in use.  The terminal back-end reads the
// shown memory when it renders; nothing here touches the terminal.
#include "platform/video.h"

#include <cstring>

#include "platform/dos.h"

static uint8_t colour_memory[VIDEO_ROWS * VIDEO_MAX_COLUMNS * 2];
static uint8_t mono_memory[VIDEO_ROWS * VIDEO_MAX_COLUMNS * 2];
static uint8_t* shown_memory = colour_memory;

static int adapter_columns = VIDEO_MIN_COLUMNS;
static int real_columns = VIDEO_MIN_COLUMNS;
static int real_rows = VIDEO_ROWS;
static int video_mode = 3;
static int cursor_row = 0;
static int cursor_column = 0;
static int cursor_start_line = 6;
static int cursor_end_line = 7;
static bool blink_enabled = true;
static uint8_t data_area[256];

static int clamp(int value, int low, int high) {
  return value < low ? low : value > high ? high : value;
}

static void blank_memory(uint8_t* memory) {
  for (int cell = 0; cell < VIDEO_ROWS * VIDEO_MAX_COLUMNS; ++cell) {
    memory[cell * 2] = ' ';
    memory[cell * 2 + 1] = 0x07;
  }
}

static void set_data_area() {
  data_area[0x49] = uint8_t(video_mode);
  data_area[0x4A] = uint8_t(adapter_columns & 0xFF);
  data_area[0x4B] = uint8_t(adapter_columns >> 8);
  data_area[0x84] = VIDEO_ROWS - 1;
}

void video_reset(int terminal_columns, int terminal_rows, bool monochrome);

// A blank adapter even before the machine is started.
static const bool adapter_ready = (video_reset(VIDEO_MIN_COLUMNS, VIDEO_ROWS, false), true);

void video_reset(int terminal_columns, int terminal_rows, bool monochrome) {
  blank_memory(colour_memory);
  blank_memory(mono_memory);
  shown_memory = colour_memory;
  real_columns = terminal_columns;
  real_rows = terminal_rows;
  adapter_columns = clamp(terminal_columns, VIDEO_MIN_COLUMNS, VIDEO_MAX_COLUMNS);
  video_mode = monochrome ? 7 : 3;
  cursor_row = cursor_column = 0;
  cursor_start_line = 6;
  cursor_end_line = 7;
  blink_enabled = true;
  memset(data_area, 0, sizeof data_area);
  set_data_area();
}

// Lays the cells of a memory out again for another row length.
static void relayout(uint8_t* memory, int old_columns, int new_columns) {
  static uint8_t copy[sizeof colour_memory];
  memcpy(copy, memory, sizeof copy);
  blank_memory(memory);
  int kept = old_columns < new_columns ? old_columns : new_columns;
  for (int row = 0; row < VIDEO_ROWS; ++row)
    memcpy(memory + row * new_columns * 2, copy + row * old_columns * 2, size_t(kept) * 2);
}

void video_resize(int terminal_columns, int terminal_rows) {
  real_columns = terminal_columns;
  real_rows = terminal_rows;
  int columns = clamp(terminal_columns, VIDEO_MIN_COLUMNS, VIDEO_MAX_COLUMNS);
  if (columns != adapter_columns) {
    relayout(colour_memory, adapter_columns, columns);
    relayout(mono_memory, adapter_columns, columns);
    adapter_columns = columns;
    if (cursor_column >= columns) cursor_column = columns - 1;
  }
  set_data_area();
}

void video_set_geometry(int columns, int rows) {
  video_resize(columns, rows);
}

const uint8_t* video_shown_memory() {
  return shown_memory;
}
bool video_shown_mono() {
  return shown_memory == mono_memory;
}
bool video_blink_enabled() {
  return blink_enabled;
}

uint8_t* video_memory(uint16_t segment) {
  if (segment == VIDEO_COLOR_SEGMENT) return colour_memory;
  if (segment == VIDEO_MONO_SEGMENT) return mono_memory;
  return nullptr;
}

void video_select_segment(uint16_t segment) {
  uint8_t* memory = video_memory(segment);
  if (memory != nullptr) shown_memory = memory;
}

void text_mode_info(TextInfo* info) {
  info->mode = video_mode;
  info->columns = real_columns;
  info->rows = real_rows;
}

int bios_video_mode() {
  return video_mode;
}
int bios_active_page() {
  return 0;
}
int bios_columns() {
  return adapter_columns;
}

// The BIOS keeps any position it is given (a cursor put below the last row
// is how DOS programs hide it); the writes below clamp.
void bios_set_cursor(int, int row, int column) {
  cursor_row = clamp(row, 0, 255);
  cursor_column = clamp(column, 0, 255);
}

void bios_get_cursor(int, int* row, int* column) {
  *row = cursor_row;
  *column = cursor_column;
}

void bios_set_cursor_shape(int start_line, int end_line) {
  cursor_start_line = start_line & 0x3F;
  cursor_end_line = end_line & 0x1F;
}

void bios_get_cursor_shape(int* start_line, int* end_line) {
  *start_line = cursor_start_line;
  *end_line = cursor_end_line;
}

// Offset of the cell under the cursor, the cursor clamped to the screen.
static int cursor_offset() {
  int row = clamp(cursor_row, 0, VIDEO_ROWS - 1);
  int column = clamp(cursor_column, 0, adapter_columns - 1);
  return (row * adapter_columns + column) * 2;
}

// Like the BIOS, the count runs on through the following rows of memory
// (it stops at the end of the page).
void bios_write_char_attr(int, uint8_t character, uint8_t attribute, int count) {
  int offset = cursor_offset();
  int end = VIDEO_ROWS * adapter_columns * 2;
  for (int i = 0; i < count && offset < end; ++i, offset += 2) {
    shown_memory[offset] = character;
    shown_memory[offset + 1] = attribute;
  }
}

void bios_read_char_attr(int, uint8_t* character, uint8_t* attribute) {
  int offset = cursor_offset();
  *character = shown_memory[offset];
  *attribute = shown_memory[offset + 1];
}

void bios_set_blink(bool blink) {
  blink_enabled = blink;
}

uint16_t bios_data_word(unsigned offset) {
  if (offset >= sizeof data_area - 1) return 0;
  return uint16_t(data_area[offset] | data_area[offset + 1] << 8);
}

uint8_t bios_data_byte(unsigned offset) {
  return offset < sizeof data_area ? data_area[offset] : 0;
}

void bios_set_data_byte(unsigned offset, uint8_t value) {
  if (offset < sizeof data_area) data_area[offset] = value;
}

void video_fill_row(int row, int from_column, int to_column, uint8_t attribute) {
  if (row < 0 || row >= VIDEO_ROWS) return;
  from_column = clamp(from_column, 0, adapter_columns);
  to_column = clamp(to_column, 0, adapter_columns);
  uint8_t* cell = shown_memory + (row * adapter_columns + from_column) * 2;
  for (int column = from_column; column < to_column; ++column, cell += 2) {
    cell[0] = ' ';
    cell[1] = attribute;
  }
}

static void line_feed(uint8_t attribute) {
  if (cursor_row < VIDEO_ROWS - 1) {
    ++cursor_row;
    return;
  }
  size_t row_bytes = size_t(adapter_columns) * 2;
  memmove(shown_memory, shown_memory + row_bytes, row_bytes * (VIDEO_ROWS - 1));
  video_fill_row(VIDEO_ROWS - 1, 0, adapter_columns, attribute);
}

void video_teletype(uint8_t character, uint8_t attribute, bool wrap) {
  cursor_row = clamp(cursor_row, 0, VIDEO_ROWS - 1);
  cursor_column = clamp(cursor_column, 0, adapter_columns - 1);
  switch (character) {
    case '\r':
      cursor_column = 0;
      return;
    case '\n':
      line_feed(attribute);
      return;
    case '\b':
      if (cursor_column > 0) --cursor_column;
      return;
  }
  video_teletype_glyph(character, attribute, wrap);
}

void video_teletype_glyph(uint8_t character, uint8_t attribute, bool wrap) {
  cursor_row = clamp(cursor_row, 0, VIDEO_ROWS - 1);
  cursor_column = clamp(cursor_column, 0, adapter_columns - 1);
  int offset = (cursor_row * adapter_columns + cursor_column) * 2;
  shown_memory[offset] = character;
  shown_memory[offset + 1] = attribute;
  // DOS wraps at once after the last column (no pending wrap as on a VT100).
  if (++cursor_column >= adapter_columns) {
    if (wrap) {
      cursor_column = 0;
      line_feed(attribute);
    } else {
      cursor_column = adapter_columns - 1;
    }
  }
}
