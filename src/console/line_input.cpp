// Key reading with the inactivity timeout, and the two line editors: the
// full-screen editor that edits a field in place (direct and BIOS writes)
// and the plain echoing entry of DOS-writes mode.
//
//   1. the key readers and the inactivity timeout
//   2. the typing rule shared by both editors
//   3. edit_field_screen
//   4. edit_field_plain and edit_field
#include "console/line_input.h"

#include <cstring>
#include <memory>
#include <new>

#include "console/screen.h"
#include "core/ending.h"
#include "core/settings.h"
#include "core/text_rules.h"
#include "platform/dos.h"
#include "platform/lease.h"

static constexpr uint8_t KEY_CTRL_L = 0x0C;

// ------------------------------------------- 1. key readers and the timeout

// The inactivity deadline passed during a read that could not end.
static bool deadline_passed_in_pass;

// The operator has left for good (terminal gone, end of input, hang-up):
// end as after the inactivity timeout, so the loaded record is written back.
static void operator_gone() {
  end_program(1);
}

static void inactivity_ending(unsigned seconds) {
  clear_prompt_line();
  dos_printf("Inactive for %u seconds...\n", seconds);
  end_program(1);
}

// Waits for the next byte of the keyboard.  With a timeout set the operator
// hears a bell 20, 15, 10 and 5 seconds before the deadline and two at it,
// and then the program ends with errorlevel 1.
static uint8_t wait_for_key(KeyEnding ending) {
  const bool deferred = ending == KeyEnding::deferred;
  const unsigned seconds = options.inactivity_seconds;
  if (deadline_passed_in_pass && !deferred) {
    deadline_passed_in_pass = false;
    inactivity_ending(seconds);
    return KEY_ESC;
  }
  int64_t deadline = 0;
  int64_t warning = 0;
  if (seconds != 0) {
    deadline = dos_time() + seconds;
    warning = deadline - 20;
  }
  unsigned empty_polls = 0;
  for (;;) {
    // Another process wants the database a pass holds: the operator is not
    // waited for (the kernel breaks the lease in 45 seconds); the question
    // reads as ESC and the pass gives the file back at its next step.
    if (lease_break_requested()) {
      lease_demand_yield();
      return KEY_ESC;
    }
    const int key = dos_direct_input();
    if (key >= 0) return uint8_t(key);
    if (console_operator_gone()) {
      if (!deferred) operator_gone();
      return KEY_ESC;
    }
    if (seconds != 0 && ++empty_polls >= 10) {
      // The clock is left alone for the first few polls of a burst of typing.
      const int64_t now = dos_time();
      if (now >= warning) {
        dos_printf("\a");
        warning += 5;
        empty_polls = 0;
        if (now >= deadline) {
          dos_printf("\a");
          if (deferred) {
            deadline_passed_in_pass = true;
            return KEY_ESC;
          }
          inactivity_ending(seconds);
          return KEY_ESC;
        }
      }
    }
    // Under DESQview the pause service went on every fifth empty poll; here
    // the slice is given back on every one, since giving it back is what
    // waits (for a key, a few milliseconds at most) and keeps the loop from
    // spinning.
    release_time_slice();
  }
}

uint8_t read_key(KeyEnding ending) {
  return wait_for_key(ending);
}

uint8_t read_key_upper(KeyEnding ending) {
  const uint8_t key = wait_for_key(ending);
  return uint8_t(dos_upper(char(key)));
}

// ------------------------------------------------------ 2. the typing rule

static bool word_break(char c) {
  return c == ' ' || c == '.' || c == ',' || c == '\\' || c == '/';
}

// The character a key becomes when typed at position p of text (length
// characters) in a field of size bytes, or 0 when it is dropped.  first is
// true when p is the first column of the field.
static char typed_char(uint8_t key, const char* text, int length, int p, int size, bool first,
                       int capitalize_words) {
  // No run of spaces at the end of a text.
  if (key == ' ' && p >= length && p > 0 && text[p - 1] == ' ') return 0;
  if (key < 0x20 || key > 0x7E || p >= size - 1) return 0;
  if (key >= 'a' && key <= 'z') {
    if (first || (capitalize_words == 1 && p > 0 && word_break(text[p - 1]))) key = uint8_t(key - 'a' + 'A');
  }
  return char(key);
}

// Stores the accepted text: the first size - 1 bytes of the buffer are
// cleared and the text copied in; a lone space stands for "empty".
static void store_text(char* buffer, int size, char* text) {
  if (std::strcmp(text, " ") == 0) text[0] = '\0';
  std::memset(buffer, 0, size_t(size - 1));
  std::memcpy(buffer, text, std::strlen(text) + 1);
}

// ------------------------------------------------- 3. the full-screen editor

struct LineEditor {
  int column, row;  // where the field starts on the screen
  int size;         // of the caller's buffer, NUL included
  char* text;       // the work copy, size + 1 bytes
  int length;
  int view;    // position of the first character shown
  int offset;  // cursor offset within the window, 0 to width
  int width;   // the window: W = min(79 - column, size - 1)
  bool insert;
  bool redraw;
  bool changed;
};

static int editor_position(const LineEditor* e) {
  return e->view + e->offset;
}

static void editor_draw(LineEditor* e) {
  int shown = 0;
  for (int i = e->view; i < e->length && shown < e->width; ++i, ++shown)
    put_input_char(e->column + shown, e->row, uint8_t(e->text[i]));
  move_cursor(e->column + shown, e->row);
  clear_to_line_end();
  e->redraw = false;
}

static void editor_altered(LineEditor* e) {
  e->text[e->length] = '\0';
  e->changed = true;
  e->redraw = true;
}

static void editor_type(LineEditor* e, uint8_t key, int capitalize_words) {
  const int p = editor_position(e);
  const char c = typed_char(key, e->text, e->length, p, e->size, e->offset == 0, capitalize_words);
  if (c == 0) return;
  if (e->insert && e->length < e->size - 1) {
    std::memmove(e->text + p + 1, e->text + p, size_t(e->length - p));
    ++e->length;
  }
  e->text[p] = c;
  ++e->offset;
  if (editor_position(e) > e->length) e->length = editor_position(e);
  // The view follows the cursor also when typing inside the text, so the
  // cursor never stands outside the window.
  if (e->offset > e->width) {
    e->offset = e->width;
    ++e->view;
  }
  editor_altered(e);
}

static void editor_backspace(LineEditor* e) {
  if (e->offset == 0) return;
  --e->offset;
  const int p = editor_position(e);
  if (p >= e->length) return;
  std::memmove(e->text + p, e->text + p + 1, size_t(e->length - p - 1));
  --e->length;
  editor_altered(e);
}

static void editor_extended(LineEditor* e, uint8_t scan) {
  const int p = editor_position(e);
  switch (scan) {
    case SCAN_DEL:
      if (p < e->length) {
        std::memmove(e->text + p, e->text + p + 1, size_t(e->length - p - 1));
        --e->length;
        editor_altered(e);
      }
      break;
    case SCAN_F6:
      if (p < e->length) {
        e->length = p;
        editor_altered(e);
      }
      break;
    case SCAN_LEFT:
      if (e->offset > 0) {
        --e->offset;
      } else if (e->view > 0) {
        --e->view;
        e->redraw = true;
      }
      break;
    case SCAN_RIGHT:
      if (p < e->length) {
        if (e->offset < e->width) {
          ++e->offset;
        } else {
          ++e->view;
          e->redraw = true;
        }
      }
      break;
    case SCAN_HOME:
      e->offset = 0;
      e->view = 0;
      e->redraw = true;
      break;
    case SCAN_END:
      e->offset = e->length < e->width ? e->length : e->width;
      e->view = e->length - e->offset;
      e->redraw = true;
      break;
    case SCAN_INS:
      e->insert = !e->insert;
      set_cursor_shape(e->insert ? 1 : 0);
      break;
    default:
      break;
  }
}

// The editors' working copy of a field of size bytes (and one more for the
// terminator); null, after the warning, when the memory is not there.
static std::unique_ptr<char[]> allocate_text(int size) {
  std::unique_ptr<char[]> text(new (std::nothrow) char[size_t(size) + 1]);
  if (text == nullptr) report_warning(11);
  return text;
}

int edit_field_screen(int column, int row, char* buffer, int size, int capitalize_words) {
  if (buffer == nullptr || size <= 0) return -1;
  std::unique_ptr<char[]> text_memory = allocate_text(size);
  if (text_memory == nullptr) return -1;
  char* text = text_memory.get();
  LineEditor e{};
  e.column = column;
  e.row = row;
  e.size = size;
  e.text = text;
  while (e.length < size - 1 && buffer[e.length] != '\0') ++e.length;
  std::memcpy(text, buffer, size_t(e.length));
  text[e.length] = '\0';
  e.width = 79 - column < size - 1 ? 79 - column : size - 1;
  if (e.width < 0) e.width = 0;
  e.redraw = true;
  move_cursor(column, row);
  set_cursor_shape(0);

  uint8_t key = 0;
  do {
    if (e.length >= size - 1) {
      e.insert = false;
      set_cursor_shape(0);
    }
    if (e.redraw) editor_draw(&e);
    move_cursor(column + e.offset, row);
    key = read_key();
    if (key == 0)
      editor_extended(&e, read_key());
    else if (key == KEY_BACKSPACE)
      editor_backspace(&e);
    else if (key != KEY_ESC && key != KEY_ENTER && key != KEY_CTRL_L)
      editor_type(&e, key, capitalize_words);
  } while (key != KEY_ESC && key != KEY_ENTER && key != KEY_CTRL_L);

  int result = -1;
  if (key != KEY_ESC) {
    result = e.changed ? 1 : 0;
    if (e.changed) store_text(buffer, size, text);
  }
  set_cursor_shape(0);
  return result;
}

// ------------------------------------------------ 4. plain entry, dispatch

int edit_field_plain(char* buffer, int size, int capitalize_words) {
  if (buffer == nullptr || size <= 0) return -1;
  std::unique_ptr<char[]> text_memory = allocate_text(size);
  if (text_memory == nullptr) return -1;
  char* text = text_memory.get();
  int length = 0;
  text[0] = '\0';
  uint8_t key = 0;
  for (;;) {
    key = read_key();
    if (key == KEY_ESC || key == KEY_ENTER || key == KEY_CTRL_L) break;
    if (key == 0) {
      read_key();  // the scan code of an extended key: nothing to do with it
    } else if (key == KEY_BACKSPACE) {
      if (length > 0) {
        text[--length] = '\0';
        dos_printf("\b \b");
      }
    } else {
      const char c = typed_char(key, text, length, length, size, length == 0, capitalize_words);
      if (c != 0) {
        text[length++] = c;
        text[length] = '\0';
        dos_printf("%c", c);
      }
    }
  }
  int result = -1;
  if (key == KEY_ENTER && length == 0) {
    result = 0;
  } else if (key != KEY_ESC) {
    store_text(buffer, size, text);
    result = 1;
  }
  return result;
}

int edit_field(int column, int row, char* buffer, int size, int capitalize_words) {
  if (buffer == nullptr || size < 1) return -1;
  // Keys typed before the field appeared are not meant for it.
  while (dos_key_waiting()) dos_direct_input();
  if (dos_writes_mode()) {
    // The entry is echoed from the cursor and must not wrap: it may reach
    // column 78.
    if (size > 79 - column) size = 80 - column;
    return edit_field_plain(buffer, size, capitalize_words);
  }
  return edit_field_screen(column, row, buffer, size, capitalize_words);
}

uint8_t read_command_key() {
  uint8_t key = read_key_upper();
  if (key == 0) {
    read_key();
    return 0;
  }
  return key;
}
