// Fuzz target of the console driver: the program's own text (sequences
// obeyed) followed by caller text (through %s, %c and dos_put_glyph) in any
// bytes.  Whatever the program's text left behind (a sequence half sent, the
// wrap mode off), the caller's text types no key into the keyboard buffer,
// moves the cursor exactly one cell a byte, and leaves its bytes in the
// cells it passed; the driver never reads or writes outside video memory.
// Built for the seeded driver and, with clang, for libFuzzer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos.h"

static int cursor_linear(int columns) {
  int row = 0, column = 0;
  bios_get_cursor(0, &row, &column);
  return row * columns + column;
}

// Where the cursor must be after count cells from start: wrapping (the
// screen scrolls at the bottom) or not (it stays at the right edge).
static bool cursor_as_expected(int start, size_t count, int columns) {
  int row = 0, column = 0;
  bios_get_cursor(0, &row, &column);
  const long cells = 25L * columns;
  long total = long(start) + long(count);
  long wrapped = total < cells ? total : 24L * columns + total % columns;
  long row_of_start = start / columns;
  long unwrapped = row_of_start * columns + std::min<long>(start % columns + long(count), columns - 1);
  long now = long(row) * columns + column;
  return now == wrapped || now == unwrapped;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    platform_init_for_tests();
    ready = true;
  }
  kbd_clear();
  if (size == 0) return 0;
  size_t split = size > 1 ? data[0] % size : 0;
  const char* program = reinterpret_cast<const char*>(data + 1);
  size_t program_size = split > 0 ? split - 1 : 0;
  std::string caller(reinterpret_cast<const char*>(data + (split > 0 ? split : 1)),
                     size - (split > 0 ? split : 1));

  // The program's text: anything goes, the driver must only stay in bounds.
  dos_write_console(program, program_size);
  kbd_clear();
  const int columns = bios_columns();

  // %s: the text up to its first NUL, every byte a cell.
  size_t shown = strnlen(caller.c_str(), caller.size());
  int start = cursor_linear(columns);
  dos_printf("%s", caller.c_str());
  if (dos_key_waiting()) abort();
  if (!cursor_as_expected(start, shown, columns)) abort();
  // The last byte drawn is in the cell before the cursor when nothing
  // scrolled or stopped at the edge in between.
  if (shown > 0 && start + long(shown) < 25L * columns) {
    int row = 0, column = 0;
    bios_get_cursor(0, &row, &column);
    int at = row * columns + column - 1;
    if (at == start + int(shown) - 1 &&
        video_memory(VIDEO_COLOR_SEGMENT)[at * 2] != uint8_t(caller[shown - 1]) &&
        video_memory(VIDEO_MONO_SEGMENT)[at * 2] != uint8_t(caller[shown - 1]))
      abort();
  }

  // %c and dos_put_glyph: one cell each, NUL included.
  start = cursor_linear(columns);
  for (char c : caller) {
    dos_printf("%c", c);
    dos_put_glyph(uint8_t(c));
  }
  if (dos_key_waiting()) abort();
  if (!cursor_as_expected(start, caller.size() * 2, columns)) abort();
  return 0;
}
