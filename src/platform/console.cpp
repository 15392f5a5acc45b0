// DOS console output through a built-in ANSI driver, as ANSI.SYS gives it:
// text is written by teletype into the shown video memory in the driver's
// current attribute, and the escape sequences the program sends are obeyed
// there: cursor position (H, f, A, B, C, D, s, u), erase (J, K), the
// device status report (6n, answered through the keyboard buffer as
// "ESC [ row ; column R"), SGR colours and the wrap mode (=7h / =7l).
// Any other sequence is swallowed; ESC followed by anything but "[" is
// shown, as ANSI.SYS shows it.
//
// dos_putch is DOS function 06h: every byte goes to the driver as it is.
// dos_write_console, dos_puts and dos_printf are the C library's standard
// output in text mode: a line feed is written as CR LF.
//
// Text a caller chose (a name, a password, a line of the screen report)
// must never act as a command: an ESC [ 6 n in a password would make the
// driver type its answer into the keyboard buffer.  So the driver obeys
// control bytes and sequences only in the program's own text: the format of
// dos_printf, dos_puts, dos_putch.  What dos_printf's %s and %c put in, and
// dos_put_glyph, is drawn byte for byte as glyphs (ESC as its arrow, CR as
// its note), moving the cursor one cell each.
//
// The stream back-end also gets the text (the escape sequences taken out,
// characters as UTF-8, line ends as the program wrote them, each line as
// the screen shows it: backspaces applied); the capture
// sink of the tests gets every byte exactly as printed.
#include "platform/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/dos.h"
#include "platform/state.h"
#include "platform/terminal.h"
#include "platform/video.h"

static std::string* capture_sink = nullptr;

// Driver state.
enum ParseState { TEXT, ESCAPE, CSI };
static ParseState parse_state = TEXT;
static char sequence[64];
static size_t sequence_length = 0;
static bool in_quotes = false;  // a quoted string of a key reassignment

static int pen_foreground = 7;  // 0-7, PC colour order
static int pen_background = 0;
static bool pen_bold = false;
static bool pen_blink = false;
static bool pen_reverse = false;
static bool pen_concealed = false;
static bool line_wrap = true;
static int saved_row = 0, saved_column = 0;

// ANSI colour order (red 1, green 2, yellow 3, blue 4) to the PC's (blue 1,
// green 2, cyan 3, red 4, magenta 5, brown 6).
static const int ansi_to_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

static uint8_t pen_attribute() {
  int foreground = pen_foreground | (pen_bold ? 8 : 0);
  int background = pen_background;
  if (pen_reverse) {
    int swap = foreground & 7;
    foreground = (foreground & 8) | background;
    background = swap;
  }
  if (pen_concealed) foreground = background;
  return uint8_t((pen_blink ? 0x80 : 0) | background << 4 | foreground);
}

void console_reset() {
  capture_sink = nullptr;
  parse_state = TEXT;
  sequence_length = 0;
  pen_foreground = 7;
  pen_background = 0;
  pen_bold = pen_blink = pen_reverse = pen_concealed = false;
  line_wrap = true;
  saved_row = saved_column = 0;
}

void console_capture(std::string* sink) {
  capture_sink = sink;
}

// ------------------------------------------------------------ stream text

static void stream_put(uint8_t character) {
  if (console_backend() != BACKEND_STREAM) return;
  switch (character) {
    case 0x00:
      return;
    case '\a':
    case '\b':
    case '\t':
    case '\n':
    case '\r':
      terminal_stream_character(reinterpret_cast<const char*>(&character), 1);
      return;
  }
  const char* glyph = cp437_glyph_utf8(character);
  terminal_stream_character(glyph, strlen(glyph));
}

// ------------------------------------------------------------- the driver

static void teletype(uint8_t character) {
  video_teletype(character, pen_attribute(), line_wrap);
}

static void show_character(uint8_t character) {
  switch (character) {
    case '\a':
      if (console_backend() == BACKEND_TERMINAL) terminal_bell();
      break;
    case '\t': {  // DOS expands tabs to the next multiple of 8
      int row, column;
      bios_get_cursor(0, &row, &column);
      int spaces = 8 - column % 8;
      for (int i = 0; i < spaces; ++i) teletype(' ');
      break;
    }
    default:
      teletype(character);
  }
}

// Parameter n of the sequence (numbers separated by ';'), or fallback.
static int parameter(int n, int fallback) {
  const char* p = sequence;
  while (*p == '=' || *p == '?') ++p;
  for (int i = 0; i < n; ++i) {
    p = strchr(p, ';');
    if (p == nullptr) return fallback;
    ++p;
  }
  if (*p < '0' || *p > '9') return fallback;
  int value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p - '0');
    if (value > 9999) value = 9999;
    ++p;
  }
  return value;
}

static int parameter_count() {
  if (sequence_length == 0) return 0;
  int count = 1;
  for (size_t i = 0; i < sequence_length; ++i)
    if (sequence[i] == ';') ++count;
  return count;
}

static void select_graphic_rendition() {
  int count = parameter_count();
  if (count == 0) count = 1;  // "ESC [ m" is a reset
  for (int i = 0; i < count; ++i) {
    int code = parameter(i, 0);
    if (code == 0) {
      pen_foreground = 7;
      pen_background = 0;
      pen_bold = pen_blink = pen_reverse = pen_concealed = false;
    } else if (code == 1) {
      pen_bold = true;
    } else if (code == 2 || code == 22) {
      pen_bold = false;
    } else if (code == 4) {
      pen_foreground = 1;  // underline is blue on colour and underlined on mono
    } else if (code == 5 || code == 6) {
      pen_blink = true;
    } else if (code == 25) {
      pen_blink = false;
    } else if (code == 7) {
      pen_reverse = true;
    } else if (code == 27) {
      pen_reverse = false;
    } else if (code == 8) {
      pen_concealed = true;
    } else if (code == 28) {
      pen_concealed = false;
    } else if (code >= 30 && code <= 37) {
      pen_foreground = ansi_to_pc[code - 30];
    } else if (code == 39) {
      pen_foreground = 7;
    } else if (code >= 40 && code <= 47) {
      pen_background = ansi_to_pc[code - 40];
    } else if (code == 49) {
      pen_background = 0;
    } else if (code >= 90 && code <= 97) {
      pen_foreground = ansi_to_pc[code - 90];
      pen_bold = true;
    }
  }
}

static void report_cursor_position() {
  int row, column;
  bios_get_cursor(0, &row, &column);
  char answer[32];
  snprintf(answer, sizeof answer, "\x1b[%d;%dR", row + 1, column + 1);
  kbd_push_text(answer);
}

static void erase_display(int how) {
  int row, column;
  bios_get_cursor(0, &row, &column);
  uint8_t attribute = pen_attribute();
  int columns = bios_columns();
  if (how == 2) {
    for (int r = 0; r < VIDEO_ROWS; ++r) video_fill_row(r, 0, columns, attribute);
    bios_set_cursor(0, 0, 0);  // ANSI.SYS homes the cursor
  } else if (how == 0) {
    video_fill_row(row, column, columns, attribute);
    for (int r = row + 1; r < VIDEO_ROWS; ++r) video_fill_row(r, 0, columns, attribute);
  } else if (how == 1) {
    for (int r = 0; r < row; ++r) video_fill_row(r, 0, columns, attribute);
    video_fill_row(row, 0, column + 1, attribute);
  }
}

static void erase_line(int how) {
  int row, column;
  bios_get_cursor(0, &row, &column);
  int columns = bios_columns();
  if (how == 0) video_fill_row(row, column, columns, pen_attribute());
  if (how == 1) video_fill_row(row, 0, column + 1, pen_attribute());
  if (how == 2) video_fill_row(row, 0, columns, pen_attribute());
}

static int clamp(int value, int low, int high) {
  return value < low ? low : value > high ? high : value;
}

static void run_sequence(char final) {
  sequence[sequence_length] = '\0';
  int row, column;
  bios_get_cursor(0, &row, &column);
  int last_row = VIDEO_ROWS - 1;
  int last_column = bios_columns() - 1;
  bool private_mode = sequence[0] == '=' || sequence[0] == '?';
  if (private_mode) {
    if ((final == 'h' || final == 'l') && parameter(0, -1) == 7) line_wrap = final == 'h';
    return;
  }
  switch (final) {
    case 'H':
    case 'f':
      bios_set_cursor(0, clamp(parameter(0, 1), 1, last_row + 1) - 1,
                      clamp(parameter(1, 1), 1, last_column + 1) - 1);
      break;
    case 'A':
      bios_set_cursor(0, clamp(row - parameter(0, 1), 0, last_row), column);
      break;
    case 'B':
      bios_set_cursor(0, clamp(row + parameter(0, 1), 0, last_row), column);
      break;
    case 'C':
      bios_set_cursor(0, row, clamp(column + parameter(0, 1), 0, last_column));
      break;
    case 'D':
      bios_set_cursor(0, row, clamp(column - parameter(0, 1), 0, last_column));
      break;
    case 's':
      saved_row = row;
      saved_column = column;
      break;
    case 'u':
      bios_set_cursor(0, saved_row, saved_column);
      break;
    case 'J':
      erase_display(parameter(0, 0));
      break;
    case 'K':
      erase_line(parameter(0, 0));
      break;
    case 'm':
      select_graphic_rendition();
      break;
    case 'n':
      if (parameter(0, 0) == 6) report_cursor_position();
      break;
  }
}

// One byte through the driver.
static void driver_put(uint8_t byte) {
  switch (parse_state) {
    case TEXT:
      if (byte == 0x1B) {
        parse_state = ESCAPE;
        return;
      }
      show_character(byte);
      stream_put(byte);
      return;
    case ESCAPE:
      if (byte == '[') {
        parse_state = CSI;
        sequence_length = 0;
        in_quotes = false;
        return;
      }
      parse_state = TEXT;  // not a sequence: the escape character shows
      show_character(0x1B);
      stream_put(0x1B);
      driver_put(byte);
      return;
    case CSI:
      if (byte == '"') in_quotes = !in_quotes;
      if (in_quotes || byte == '"') return;
      if (byte >= 0x40 && byte <= 0x7E) {
        parse_state = TEXT;
        run_sequence(char(byte));
        return;
      }
      if (byte < 0x20 || byte == 0x7F) {  // broken off: swallowed, the byte itself still counts
        parse_state = TEXT;
        driver_put(byte);
        return;
      }
      if (sequence_length < sizeof sequence - 1) sequence[sequence_length++] = char(byte);
      return;
  }
}

// A byte of caller text, past the parser: a sequence the program's own text
// left open is dropped (caller text cannot finish it), and a control byte
// shows as its glyph.
static void data_put(uint8_t byte) {
  parse_state = TEXT;
  if (byte >= 0x20 && byte != 0x7F) {
    teletype(byte);
    stream_put(byte);
    return;
  }
  video_teletype_glyph(byte, pen_attribute(), line_wrap);
  if (console_backend() == BACKEND_STREAM) {
    const char* glyph = cp437_glyph_utf8(byte);
    terminal_stream_character(glyph, strlen(glyph));
  }
}

static void data_write(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) data_put(uint8_t(text[i]));
}

// -------------------------------------------------------------- interface

void dos_put_glyph(int character) {
  uint8_t byte = uint8_t(character);
  if (capture_sink != nullptr) capture_sink->push_back(char(byte));
  data_put(byte);
  terminal_render_if_stale();
}

void dos_putch(int character) {
  uint8_t byte = uint8_t(character);
  if (capture_sink != nullptr) capture_sink->push_back(char(byte));
  driver_put(byte);
  terminal_render_if_stale();
}

// The program's own bytes, with the C library's CR LF: text mode writes
// CR LF for a line feed; the stream keeps a bare LF.
static void format_write(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    uint8_t byte = uint8_t(text[i]);
    if (byte == '\n' && parse_state == TEXT) {
      video_teletype('\r', pen_attribute(), line_wrap);
      video_teletype('\n', pen_attribute(), line_wrap);
      stream_put('\n');
      continue;
    }
    driver_put(byte);
  }
}

void dos_write_console(const char* text, size_t length) {
  if (capture_sink != nullptr) capture_sink->append(text, length);
  format_write(text, length);
  terminal_render_if_stale();
}

void dos_puts(const char* text) {
  dos_write_console(text, strlen(text));
}

// One conversion of a format ("%-15.15s", "%u", "%ld") formatted alone: the
// conversion is one dos_printf's own literal format held, checked there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
static std::string format_one(const char* directive, size_t directive_length, va_list* arguments) {
  std::string one(directive, directive_length);
  char conversion = one.back();
  // The length modifiers decide the argument's type.
  bool is_long = one.find('l') != std::string::npos;
  bool is_long_long = one.find("ll") != std::string::npos;
  bool is_size = one.find('z') != std::string::npos;
  int stars[2];
  int star_count = 0;
  for (char c : one)
    if (c == '*' && star_count < 2) stars[star_count++] = va_arg(*arguments, int);
  char buffer[512];
  int length = 0;
  auto put = [&](auto value) {
    if (star_count == 2)
      length = snprintf(buffer, sizeof buffer, one.c_str(), stars[0], stars[1], value);
    else if (star_count == 1)
      length = snprintf(buffer, sizeof buffer, one.c_str(), stars[0], value);
    else
      length = snprintf(buffer, sizeof buffer, one.c_str(), value);
  };
  switch (conversion) {
    case 'd':
    case 'i':
      if (is_long_long)
        put(va_arg(*arguments, long long));
      else if (is_long)
        put(va_arg(*arguments, long));
      else if (is_size)
        put(va_arg(*arguments, ssize_t));
      else
        put(va_arg(*arguments, int));
      break;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      if (is_long_long)
        put(va_arg(*arguments, unsigned long long));
      else if (is_long)
        put(va_arg(*arguments, unsigned long));
      else if (is_size)
        put(va_arg(*arguments, size_t));
      else
        put(va_arg(*arguments, unsigned));
      break;
    case 'c':
      put(va_arg(*arguments, int));
      break;
    case 's': {
      const char* text = va_arg(*arguments, const char*);
      if (text == nullptr) text = "(null)";
      // A string may be longer than the buffer: formatted into its own.
      int needed = star_count == 2   ? snprintf(nullptr, 0, one.c_str(), stars[0], stars[1], text)
                   : star_count == 1 ? snprintf(nullptr, 0, one.c_str(), stars[0], text)
                                     : snprintf(nullptr, 0, one.c_str(), text);
      if (needed < 0) return std::string();
      std::string out(size_t(needed) + 1, '\0');
      if (star_count == 2)
        snprintf(out.data(), out.size(), one.c_str(), stars[0], stars[1], text);
      else if (star_count == 1)
        snprintf(out.data(), out.size(), one.c_str(), stars[0], text);
      else
        snprintf(out.data(), out.size(), one.c_str(), text);
      out.resize(size_t(needed));
      return out;
    }
    case 'p':
      put(va_arg(*arguments, void*));
      break;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
      put(va_arg(*arguments, double));
      break;
    default:
      return one;  // not a conversion this program uses: shown as written
  }
  if (length < 0) return std::string();
  return std::string(buffer, size_t(length) < sizeof buffer ? size_t(length) : sizeof buffer - 1);
}
#pragma GCC diagnostic pop

int dos_printf(const char* format, ...) {
  std::string captured;
  va_list arguments;
  va_start(arguments, format);
  int total = 0;
  const char* p = format;
  while (*p != '\0') {
    const char* literal = p;
    while (*p != '\0' && *p != '%') ++p;
    if (p > literal) {
      format_write(literal, size_t(p - literal));
      captured.append(literal, size_t(p - literal));
      total += int(p - literal);
    }
    if (*p == '\0') break;
    const char* directive = p++;
    if (*p == '%') {
      format_write("%", 1);
      captured.push_back('%');
      ++total;
      ++p;
      continue;
    }
    while (*p != '\0' && std::strchr("-+ #0123456789.*hlLqjzt", *p) != nullptr) ++p;
    if (*p == '\0') break;
    char conversion = *p++;
    std::string text = format_one(directive, size_t(p - directive), &arguments);
    if (conversion == 's' || conversion == 'c')
      data_write(text.data(), text.size());
    else
      format_write(text.data(), text.size());
    captured += text;
    total += int(text.size());
  }
  va_end(arguments);
  if (capture_sink != nullptr) capture_sink->append(captured);
  terminal_render_if_stale();
  return total;
}
