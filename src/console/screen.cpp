// Screen output: the off-screen image and the three ways it reaches the
// display, the prompt line, the cursor and the graphics translation.
//
//   1. program-wide state: screen_buffer, the video memory, graphics_table
//   2. show_screen in the direct, BIOS and DOS-writes modes
//   3. composing into an image: put_text, paint_cells
//   4. the cursor and the prompt line
//   5. adapter geometry and translate_graphics
//
// Images are always addressed as 25 rows of 80 cells, (character, colour),
// also when the target is video memory itself; only show_screen's direct
// copy knows that the adapter's rows may be wider.
#include "console/screen.h"

#include <cstdarg>
#include <cstdio>

#include "core/settings.h"
#include "platform/dos.h"

// ---------------------------------------------------------------- 1. state

uint8_t screen_buffer[SCREEN_BYTES];
// The console's screen: the video memory of set_video_segment (none before
// start-up chooses it), and the normal cursor, captured on the first
// set_cursor_shape.
struct ScreenState {
  uint8_t* target_memory = nullptr;
  uint16_t target_segment = 0;
  bool cursor_captured = false;
  int cursor_start_line = 6;
  int cursor_end_line = 7;
};
static ScreenState screen;

uint8_t* video_target() {
  return screen.target_memory;
}

uint16_t video_segment() {
  return screen.target_segment;
}

void video_target_for_tests(uint8_t* target) {
  screen.target_memory = target;
}

// Code page 437 to plain ASCII look-alikes for displays without the IBM set:
// box drawing to / \ | - +, blocks and shades to # _ [ ] ~ = ! *, and the
// control codes a display could act on to spaces.
const uint8_t graphics_table[256] = {
    0x20, 0x01, 0x02, 0x20, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x20, 0x0C, 0x0D, 0x20, 0x20,  // 00
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // 10
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,  // 20
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,  // 30
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,  // 40
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,  // 50
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,  // 60
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x20,  // 70
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,  // 80
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,  // 90
    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0x2F, 0x5C, 0xAB, 0xAC, 0xAD, 0x3C, 0x3E,  // A0
    0x3D, 0x21, 0x2A, 0x7C, 0x2B, 0x2B, 0x2B, 0x5C, 0x5C, 0x2B, 0x7C, 0x5C, 0x2F, 0x2F, 0x2F, 0x5C,  // B0
    0x5C, 0x2B, 0x2B, 0x2B, 0x2D, 0x2B, 0x2B, 0x2B, 0x5C, 0x2F, 0x2B, 0x2B, 0x2B, 0x2D, 0x2B, 0x2B,  // C0
    0x2B, 0x2B, 0x2B, 0x5C, 0x5C, 0x2F, 0x2F, 0x2B, 0x2B, 0x2F, 0x2F, 0x23, 0x5F, 0x5B, 0x5D, 0x7E,  // D0
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,  // E0
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0x25, 0xFF,  // F0
};

// Cursor start line with this bit set: the adapter hides the cursor.
static constexpr int CURSOR_HIDDEN = 0x20;
// Colour of the line editor's characters: yellow on black.
static constexpr uint8_t INPUT_COLOUR = 0x0E;
// What clear_to_line_end leaves behind: the console's plain grey on black.
static constexpr uint8_t CONSOLE_COLOUR = 0x07;

static bool translating() {
  return (options.option_flags & OPT_TRANSLATE_GRAPHICS) != 0;
}

static uint8_t shown_char(uint8_t character) {
  return translating() ? graphics_table[character] : character;
}

static bool bios_writes_mode() {
  return !dos_writes_mode() && (options.option_flags & OPT_BIOS_WRITES) != 0;
}

// Byte offset of cell (column, row) in an 80-column image; -1 outside it.
static int cell_offset(int column, int row) {
  if (column < 1 || column > SCREEN_COLUMNS || row < 1 || row > SCREEN_ROWS) return -1;
  return (row - 1) * SCREEN_COLUMNS * 2 + (column - 1) * 2;
}

// The terminal shows the memory the program's writes land in.  Direct writes
// go to the chosen segment; BIOS and DOS writes go through the adapter in
// use whatever the pointer says (it stays B800h for them), so a monochrome
// adapter (mode 7) keeps showing its own memory and its own attributes.
void set_video_segment(uint16_t segment) {
  screen.target_segment = segment;
  screen.target_memory = video_memory(segment);
  const bool through_adapter = dos_writes_mode() || (options.option_flags & OPT_BIOS_WRITES) != 0;
  if (through_adapter)
    video_select_segment(bios_video_mode() == 7 ? VIDEO_MONO_SEGMENT : VIDEO_COLOR_SEGMENT);
  else
    video_select_segment(segment);
}

// -------------------------------------------------------- 2. show_screen

// Rows 1 to 24, columns 1 to 79, characters only: what a DOS console can
// take without scrolling or wrapping at the right edge.
static void show_screen_dos() {
  if (run_state.ansi_detected)
    dos_printf("\x1b[H");
  else
    dos_printf("\n");
  for (int row = 0; row < SCREEN_ROWS - 1; ++row) {
    const uint8_t* cell = screen_buffer + row * SCREEN_COLUMNS * 2;
    // A cell is a glyph: a control byte a caller put in a name is shown, not obeyed.
    for (int column = 0; column < SCREEN_COLUMNS - 1; ++column) dos_put_glyph(shown_char(cell[column * 2]));
    // Direct console output as well, so the console gets exactly CR LF.
    dos_putch('\r');
    dos_putch('\n');
  }
}

static void show_screen_bios(int page) {
  const uint8_t* cell = screen_buffer;
  for (int row = 0; row < SCREEN_ROWS; ++row) {
    for (int column = 0; column < SCREEN_COLUMNS; ++column, cell += 2) {
      bios_set_cursor(page, row, column);
      bios_write_char_attr(page, shown_char(cell[0]), cell[1], 1);
    }
  }
}

// 80 cells per row; an adapter with wider rows keeps the rest of each row.
static void show_screen_direct(int columns) {
  if (columns < SCREEN_COLUMNS) columns = SCREEN_COLUMNS;
  const int skip = (columns - SCREEN_COLUMNS) * 2;
  const uint8_t* source = screen_buffer;
  uint8_t* destination = screen.target_memory;
  for (int row = 0; row < SCREEN_ROWS; ++row) {
    for (int column = 0; column < SCREEN_COLUMNS; ++column) {
      *destination++ = shown_char(*source++);
      *destination++ = *source++;
    }
    destination += skip;
  }
}

void show_screen() {
  if (screen.target_memory == nullptr) {
    dos_printf("NULL Pointer!");
    dos_sleep(1);
    return;
  }
  if (dos_writes_mode()) {
    show_screen_dos();
    return;
  }
  const int page = bios_active_page();
  const int columns = bios_columns();
  int start_line = 0, end_line = 0;
  bios_get_cursor_shape(&start_line, &end_line);
  bios_set_cursor_shape(CURSOR_HIDDEN, end_line);
  if (bios_writes_mode())
    show_screen_bios(page);
  else
    show_screen_direct(columns);
  bios_set_cursor(0, PROMPT_ROW - 1, 0);
  bios_set_cursor_shape(start_line, end_line);
}

// ---------------------------------------------------- 3. composing an image

int put_text(int column, int row, uint8_t* target, const char* format, ...) {
  char text[200];
  if (target == nullptr) return 0;
  va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length <= 0) return 0;
  if (length > int(sizeof text) - 1) length = int(sizeof text) - 1;
  for (int i = 0; i < length; ++i) {
    int offset = cell_offset(column, row);
    if (offset >= 0) target[offset] = uint8_t(text[i]);
    if (++column > SCREEN_COLUMNS) {
      column = 1;
      ++row;
    }
  }
  return length;
}

// Through the BIOS, cell by cell, restoring the cursor afterwards; a run
// never goes past column 80.
static void paint_cells_bios(int column, int row, uint8_t colour, int count) {
  const int page = bios_active_page();
  int cursor_row_was = 0, cursor_column_was = 0, start_line = 0, end_line = 0;
  bios_get_cursor(page, &cursor_row_was, &cursor_column_was);
  bios_get_cursor_shape(&start_line, &end_line);
  bios_set_cursor_shape(CURSOR_HIDDEN, end_line);
  for (int i = 0; i < count && column <= SCREEN_COLUMNS; ++i, ++column) {
    uint8_t character = 0, attribute = 0;
    bios_set_cursor(page, row - 1, column - 1);
    bios_read_char_attr(page, &character, &attribute);
    bios_write_char_attr(page, character, colour, 1);
  }
  bios_set_cursor(page, cursor_row_was, cursor_column_was);
  bios_set_cursor_shape(start_line, end_line);
}

void paint_cells(int column, int row, uint8_t colour, int count, uint8_t* target) {
  if (target == nullptr || count <= 0) return;
  if (count > 255) count = 255;
  if (bios_writes_mode() && target == screen.target_memory) {
    paint_cells_bios(column, row, colour, count);
    return;
  }
  for (int i = 0; i < count; ++i) {
    int offset = cell_offset(column, row);
    if (offset >= 0) target[offset + 1] = colour;
    if (++column > SCREEN_COLUMNS) {
      column = 1;
      ++row;
    }
  }
}

// ---------------------------------------------- 4. cursor and prompt line

void move_cursor(int column, int row) {
  if (dos_writes_mode() && run_state.ansi_detected)
    dos_printf("\x1b[%u;%uH", unsigned(row), unsigned(column));
  bios_set_cursor(0, row - 1, column - 1);
}

void clear_prompt_line() {
  move_cursor(1, PROMPT_ROW);
  if (dos_writes_mode() && run_state.ansi_detected) dos_printf("\x1b[%u;1H\x1b[K", unsigned(PROMPT_ROW));
  clear_to_line_end();
}

// Spaces in the console's own colour from the cursor to the right edge; the
// BIOS write leaves the cursor where it is.
void clear_to_line_end() {
  const int page = bios_active_page();
  int row = 0, column = 0;
  bios_get_cursor(page, &row, &column);
  const int count = screen_columns() - column;
  if (count > 0) bios_write_char_attr(page, ' ', CONSOLE_COLOUR, count);
}

void put_input_char(int column, int row, uint8_t character) {
  const int page = bios_active_page();
  int start_line = 0, end_line = 0;
  bios_get_cursor_shape(&start_line, &end_line);
  bios_set_cursor_shape(CURSOR_HIDDEN, end_line);
  bios_set_cursor(page, row - 1, column - 1);
  bios_write_char_attr(page, character, INPUT_COLOUR, 1);
  bios_set_cursor_shape(start_line, end_line);
}

// Adapters report odd normal shapes (0-0 on some, a hidden start line on
// others), so the first call settles on something at least two lines high
// at the bottom of the cell.
void set_cursor_shape(int block) {
  if (!screen.cursor_captured) {
    int start_line = 0, end_line = 0;
    bios_get_cursor_shape(&start_line, &end_line);
    if (end_line < 7) end_line = 7;
    if (start_line < 6) start_line = end_line - 1;
    screen.cursor_start_line = start_line;
    screen.cursor_end_line = end_line;
    screen.cursor_captured = true;
  }
  if (block == 1)
    bios_set_cursor_shape(0, screen.cursor_end_line);
  else
    bios_set_cursor_shape(screen.cursor_start_line, screen.cursor_end_line);
}

// ------------------------------------------------ 5. geometry, translation

int screen_columns() {
  const uint16_t columns = bios_data_word(0x4A);
  return (columns < 40 || columns > 160) ? 80 : columns;
}

// The BIOS keeps rows minus one; adapters that do not keep it leave 0.
int screen_rows() {
  int rows = bios_data_byte(0x84);
  if (rows < 20 || rows > 60) rows = 24;
  return rows + 1;
}

int cursor_column() {
  int row = 0, column = 0;
  bios_get_cursor(bios_active_page(), &row, &column);
  return column + 1;
}

int cursor_row() {
  int row = 0, column = 0;
  bios_get_cursor(bios_active_page(), &row, &column);
  return row + 1;
}

void translate_graphics(char* text) {
  if (text == nullptr || !translating()) return;
  for (; *text != '\0'; ++text) *text = char(graphics_table[uint8_t(*text)]);
}
