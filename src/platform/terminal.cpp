// The terminal back-end and the stream back-end.
//
// Terminal (stdout is a terminal): raw mode (no echo, no canonical mode, no
// IXON, so ^S ^Q ^P reach the program; ISIG only while the break handlers
// are off), restored on every way out; the shown video memory is rendered
// as UTF-8 (the code page 437 glyphs, 0x01 to 0x1F and 0x7F included) with
// SGR colours, monochrome attributes for segment B000h and the BIOS cursor's
// position, visibility and shape.  Rendering keeps a second copy of what
// the terminal shows and sends only the cells that changed, in one write,
// choosing the cheapest cursor motion; it runs when the program waits.
// A resize (SIGWINCH, seen through a flag), a child program and a stop
// and continue (Ctrl-Z, or SIGSTOP and fg) repaint.  A terminal of 24 rows
// shows rows 1 to 23 and, below them, the prompt line or row 24; a terminal
// smaller than 80 x 24 shows a one-line notice instead of a clipped screen.
//
// Stream (stdout is a file or a pipe): printed text only, as UTF-8, each
// line as the screen would show it (backspaces applied, no control bytes
// of their own).
//
// Divisions: 1. glyphs, 2. output, 3. render_frame, 4. raw mode and the
// terminal's life, 5. rendering, 6. stream.
#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos.h"
#include "platform/keys.h"
#include "platform/state.h"

// ------------------------------------------------------------- 1. glyphs

static char glyph_table[256][4];
static bool glyphs_made = false;

static void make_glyphs() {
  for (int c = 0; c < 256; ++c) {
    uint32_t u = cp437_to_unicode(uint8_t(c));
    char* g = glyph_table[c];
    if (u < 0x80) {
      g[0] = char(u);
      g[1] = 0;
    } else if (u < 0x800) {
      g[0] = char(0xC0 | u >> 6);
      g[1] = char(0x80 | (u & 0x3F));
      g[2] = 0;
    } else {
      g[0] = char(0xE0 | u >> 12);
      g[1] = char(0x80 | ((u >> 6) & 0x3F));
      g[2] = char(0x80 | (u & 0x3F));
      g[3] = 0;
    }
  }
  glyphs_made = true;
}

const char* cp437_glyph_utf8(uint8_t character) {
  if (!glyphs_made) make_glyphs();
  return glyph_table[character];
}

// ------------------------------------------------------------- 2. output

static bool output_lost = false;

bool terminal_lost() {
  return output_lost;
}

// Writes all of it, through EINTR and short writes; a dead terminal is
// remembered (the operator is gone).
static void write_all(int fd, const char* data, size_t length) {
  while (length > 0 && !output_lost) {
    ssize_t n = write(fd, data, length);
    if (n > 0) {
      data += n;
      length -= size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p = {fd, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      output_lost = true;
    }
  }
}

// --------------------------------------------------------- 3. render_frame

// What a cell looks like: SGR state of the terminal.
struct Style {
  int foreground;  // SGR code (30-37, 90-97), 0 for the terminal's default
  int background;  // SGR code (40-47, 100-107), 0 for the default
  bool bold, underline, blink, reverse;
};

static const int pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

static bool mono_hidden(uint8_t attribute) {
  return (attribute & 0x77) == 0;
}

static Style style_of(uint8_t attribute, bool mono, bool blink) {
  Style s = {0, 0, false, false, false, false};
  s.blink = blink && (attribute & 0x80);
  if (mono) {
    if (mono_hidden(attribute)) return Style{0, 0, false, false, false, false};
    s.bold = attribute & 0x08;
    if ((attribute & 0x77) == 0x70)
      s.reverse = true;
    else
      s.underline = (attribute & 0x07) == 0x01;
    return s;
  }
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & (blink ? 0x07 : 0x0F);
  s.foreground = (foreground < 8 ? 30 : 90) + pc_to_ansi[foreground & 7];
  s.background = (background < 8 ? 40 : 100) + pc_to_ansi[background & 7];
  return s;
}

// Pen key of an attribute in a frame (the RenderTarget's pen).
static int pen_key(uint8_t attribute, const RenderFrame* frame) {
  return attribute | (frame->mono ? 0x100 : 0) | (frame->blink ? 0x200 : 0);
}

static uint32_t cell_key(const RenderFrame* frame, int row, int column) {
  const uint8_t* cell = frame->memory + (row * frame->stride + column) * 2;
  return uint32_t(cell[0]) | uint32_t(cell[1]) << 8 | (frame->mono ? 1u << 16 : 0) |
         (frame->blink ? 1u << 17 : 0);
}

static const char* cell_glyph(const RenderFrame* frame, uint32_t key) {
  uint8_t attribute = uint8_t(key >> 8);
  if (frame->mono && mono_hidden(attribute)) return " ";
  return cp437_glyph_utf8(uint8_t(key));
}

static void append_number(std::string& out, int n) {
  char digits[12];
  int length = snprintf(digits, sizeof digits, "%d", n);
  out.append(digits, size_t(length));
}

static void append_code(std::string& codes, int code) {
  if (!codes.empty()) codes += ';';
  append_number(codes, code);
}

static void set_pen(RenderTarget* t, const RenderFrame* frame, uint8_t attribute, std::string& out) {
  int key = pen_key(attribute, frame);
  if (t->pen == key) return;
  Style want = style_of(attribute, frame->mono, frame->blink);
  // from a reset
  std::string full = "0";
  if (want.bold) append_code(full, 1);
  if (want.underline) append_code(full, 4);
  if (want.blink) append_code(full, 5);
  if (want.reverse) append_code(full, 7);
  if (want.foreground) append_code(full, want.foreground);
  if (want.background) append_code(full, want.background);
  if (full == "0") full.clear();  // "ESC [ m"
  std::string codes = full;
  if (t->pen >= 0) {
    Style have = style_of(uint8_t(t->pen), (t->pen & 0x100) != 0, (t->pen & 0x200) != 0);
    std::string step;
    if (have.bold && !want.bold) append_code(step, 22);
    if (have.underline && !want.underline) append_code(step, 24);
    if (have.blink && !want.blink) append_code(step, 25);
    if (have.reverse && !want.reverse) append_code(step, 27);
    if (!have.bold && want.bold) append_code(step, 1);
    if (!have.underline && want.underline) append_code(step, 4);
    if (!have.blink && want.blink) append_code(step, 5);
    if (!have.reverse && want.reverse) append_code(step, 7);
    if (have.foreground != want.foreground) append_code(step, want.foreground ? want.foreground : 39);
    if (have.background != want.background) append_code(step, want.background ? want.background : 49);
    if (step.empty()) {  // another attribute that looks the same
      t->pen = key;
      return;
    }
    if (step.size() < codes.size()) codes = step;
  }
  out += "\x1b[";
  out += codes;
  out += 'm';
  t->pen = key;
}

static std::string cursor_position(int row, int column) {
  std::string s = "\x1b[";
  if (row > 0 || column > 0) append_number(s, row + 1);
  if (column > 0) {
    s += ';';
    append_number(s, column + 1);
  }
  s += 'H';
  return s;
}

static std::string cursor_step(int count, char direction) {
  std::string s = "\x1b[";
  if (count != 1) append_number(s, count);
  s += direction;
  return s;
}

// CR, then the rest of a cursor movement.  Appended rather than built with
// "\r" + rest: GCC 12 at -O3 sees an overlapping copy in that operator+
// (-Wrestrict) that is not there.
static std::string return_then(const std::string& rest) {
  std::string movement(1, '\r');
  movement += rest;
  return movement;
}

// Moves the terminal's cursor by the cheapest of the motions that are
// certain to work: absolute position, relative moves, CR and LF (output
// processing is off in raw mode), or writing out the unchanged cells in
// between when they are few and in the current pen.
static void move_to(RenderTarget* t, const RenderFrame* frame, int row, int column, std::string& out) {
  if (t->cursor_row == row && t->cursor_column == column) return;
  std::string best = cursor_position(row, column);
  int from_row = t->cursor_row, from_column = t->cursor_column;
  if (from_row >= 0 && from_column >= 0) {
    auto consider = [&best](const std::string& candidate) {
      if (candidate.size() < best.size()) best = candidate;
    };
    if (row == from_row && column > from_column) {
      consider(cursor_step(column - from_column, 'C'));
      if (column - from_column <= 8) {
        std::string text;
        bool usable = true;
        for (int c = from_column; c < column && usable; ++c) {
          uint32_t key = t->cells[row][c];
          usable = key == cell_key(frame, row, c) && pen_key(uint8_t(key >> 8), frame) == t->pen;
          if (usable) text += cell_glyph(frame, key);
        }
        if (usable) consider(text);
      }
    } else if (row == from_row && column < from_column) {
      consider(cursor_step(from_column - column, 'D'));
      consider(return_then(column == 0 ? std::string() : cursor_step(column, 'C')));
    } else if (row > from_row && row - from_row <= 4) {
      std::string feeds(size_t(row - from_row), '\n');
      if (column == from_column) consider(feeds);
      if (column > from_column) consider(feeds + cursor_step(column - from_column, 'C'));
      consider(return_then(column == 0 ? feeds : feeds + cursor_step(column, 'C')));
    }
  }
  out += best;
  t->cursor_row = row;
  t->cursor_column = column;
}

// A blank that an erase in this pen leaves exactly as it should look.
static bool erasable(const RenderTarget* t, const RenderFrame* frame, uint32_t key) {
  uint8_t character = uint8_t(key);
  uint8_t attribute = uint8_t(key >> 8);
  if (frame->mono) {
    if (mono_hidden(attribute)) return true;
    Style s = style_of(attribute, true, frame->blink);
    return (character == ' ' || character == 0) && !s.underline && !s.reverse;
  }
  return t->bce && (character == ' ' || character == 0);
}

static const uint32_t UNKNOWN_CELL = 0xFFFFFFFFu;

// True when a row of the image shows anything but blanks.
static bool row_holds_text(const RenderFrame* frame, int row) {
  const uint8_t* cell = frame->memory + row * frame->stride * 2;
  for (int column = 0; column < frame->stride; ++column, cell += 2) {
    if (cell[0] != ' ' && cell[0] != 0 && cell[0] != 0xFF) return true;
  }
  return false;
}

static void render_cells(RenderTarget* t, const RenderFrame* frame, std::string& out);

// A terminal one row short of the screen (24 rows, the default of most
// terminals) shows rows 1 to 23 as they are and, in its last row, the
// prompt line whenever it holds anything, else row 24 (the record screen's
// bottom border).  The cursor shows only on a row that is shown.
void render_frame(RenderTarget* t, const RenderFrame* frame, std::string& out) {
  constexpr int PROMPT_ROW = VIDEO_ROWS - 1;
  t->last_row_source = t->rows < VIDEO_ROWS ? t->rows - 1 : VIDEO_ROWS - 1;
  if (t->rows != VIDEO_ROWS - 1 || !row_holds_text(frame, PROMPT_ROW)) {
    render_cells(t, frame, out);
    return;
  }
  static uint8_t shown[VIDEO_ROWS * VIDEO_MAX_COLUMNS * 2];
  const size_t row_bytes = size_t(frame->stride) * 2;
  memcpy(shown, frame->memory, row_bytes * (VIDEO_ROWS - 2));
  memcpy(shown + row_bytes * (VIDEO_ROWS - 2), frame->memory + row_bytes * PROMPT_ROW, row_bytes);
  RenderFrame moved = *frame;
  moved.memory = shown;
  if (frame->cursor_row == PROMPT_ROW)
    moved.cursor_row = PROMPT_ROW - 1;
  else if (frame->cursor_row == PROMPT_ROW - 1)
    moved.cursor_visible = false;
  t->last_row_source = PROMPT_ROW;
  render_cells(t, &moved, out);
}

static void render_cells(RenderTarget* t, const RenderFrame* frame, std::string& out) {
  int rows = t->rows < VIDEO_ROWS ? t->rows : VIDEO_ROWS;
  int columns = frame->stride < t->columns ? frame->stride : t->columns;
  if (columns > VIDEO_MAX_COLUMNS) columns = VIDEO_MAX_COLUMNS;
  if (!t->valid) {
    // Clear in light grey on black so that blank cells need not be sent
    // where the terminal erases in the pen's colours.
    t->pen = -1;
    set_pen(t, frame, 0x07, out);
    out += "\x1b[H\x1b[2J";
    t->cursor_row = t->cursor_column = 0;
    uint32_t blank =
        uint32_t(' ') | 0x07u << 8 | (frame->mono ? 1u << 16 : 0) | (frame->blink ? 1u << 17 : 0);
    if (!frame->mono && !t->bce) blank = UNKNOWN_CELL;
    for (int r = 0; r < VIDEO_ROWS; ++r)
      for (int c = 0; c < VIDEO_MAX_COLUMNS; ++c) t->cells[r][c] = blank;
    t->valid = true;
  }
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      uint32_t key = cell_key(frame, row, column);
      if (t->cells[row][column] == key) continue;
      if (erasable(t, frame, key)) {
        int end = column + 1, changed = 1;
        while (end < columns && cell_key(frame, row, end) == key) {
          if (t->cells[row][end] != key) ++changed;
          ++end;
        }
        // An erase to the end of the line reaches the terminal's edge, which
        // lies past the adapter's last column on a terminal wider than 160.
        bool to_edge = end == columns && columns >= t->columns;
        if ((to_edge && changed >= 3) || (end - column >= 12 && changed >= 8)) {
          move_to(t, frame, row, column, out);
          set_pen(t, frame, uint8_t(key >> 8), out);
          if (to_edge) {
            out += "\x1b[K";
          } else {
            out += "\x1b[";
            append_number(out, end - column);
            out += 'X';
          }
          for (int c = column; c < end; ++c) t->cells[row][c] = key;
          column = end - 1;
          continue;
        }
      }
      move_to(t, frame, row, column, out);
      set_pen(t, frame, uint8_t(key >> 8), out);
      out += cell_glyph(frame, key);
      t->cells[row][column] = key;
      // The last column leaves the terminal in its pending-wrap state: the
      // position is not to be relied on.
      if (++t->cursor_column >= t->columns) t->cursor_row = t->cursor_column = -1;
    }
  }
  bool visible = frame->cursor_visible && frame->cursor_row >= 0 && frame->cursor_row < rows &&
                 frame->cursor_column >= 0 && frame->cursor_column < columns;
  if (visible) {
    move_to(t, frame, frame->cursor_row, frame->cursor_column, out);
    if (t->cursor_shapes && t->cursor_block != int(frame->cursor_block)) {
      out += frame->cursor_block ? "\x1b[1 q" : "\x1b[3 q";
      t->cursor_block = frame->cursor_block;
    }
    if (t->cursor_visible != 1) out += "\x1b[?25h";
    t->cursor_visible = 1;
  } else if (t->cursor_visible != 0) {
    out += "\x1b[?25l";
    t->cursor_visible = 0;
  }
}

// ---------------------------------------------- 4. raw mode, terminal life

static bool terminal_is_open = false;
static bool terminal_suspended = false;
static int tty_fd = -1;
static termios original_modes;
static termios raw_modes;
static RenderTarget target;
static volatile sig_atomic_t resized = 0;
static int pending_bells = 0;
static int64_t last_render_ms = 0;
static int notice_columns = 0;  // the size notice is up (5. rendering)
static void render(bool notice);

// What the signal handlers write on the way out: default pen, cursor shown
// in the terminal's own shape.
static const char leave_sequence[] = "\x1b[m\x1b[?25h\x1b[0 q";
static const char leave_sequence_plain[] = "\x1b[m\x1b[?25h";

static bool term_starts(const char* term, const char* prefix) {
  return strncmp(term, prefix, strlen(prefix)) == 0;
}

static void on_winch(int) {
  resized = 1;
}

static void apply_modes(const termios* modes) {
  while (tcsetattr(tty_fd, TCSADRAIN, modes) < 0 && errno == EINTR) {
  }
}

void terminal_close_from_signal() {
  if (!terminal_is_open || terminal_suspended) return;
  const char* leave = target.cursor_shapes ? leave_sequence : leave_sequence_plain;
  size_t length = target.cursor_shapes ? sizeof leave_sequence - 1 : sizeof leave_sequence_plain - 1;
  ssize_t ignored = write(STDOUT_FILENO, leave, length);
  (void)ignored;
  tcsetattr(tty_fd, TCSANOW, &original_modes);
}

// Ctrl-Z while the signals are on: give the terminal back, stop, take it
// again when continued and repaint.
static void on_stop(int) {
  int saved_errno = errno;
  terminal_close_from_signal();
  kill(getpid(), SIGSTOP);
  if (terminal_is_open && !terminal_suspended) tcsetattr(tty_fd, TCSANOW, &raw_modes);
  resized = 1;  // the next render repaints the whole screen
  errno = saved_errno;
}

// Continued after a stop that did not come through on_stop (SIGSTOP from
// outside, then fg): the shell has put its own modes on the terminal in
// between and written over the screen, so raw mode goes back on and the next
// render repaints.  Harmless after on_stop, which has done the same.
static void on_continue(int) {
  int saved_errno = errno;
  if (terminal_is_open && !terminal_suspended) tcsetattr(tty_fd, TCSANOW, &raw_modes);
  resized = 1;
  errno = saved_errno;
}

bool terminal_size(int* columns, int* rows) {
  winsize size;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) < 0 || size.ws_col == 0 || size.ws_row == 0) return false;
  *columns = size.ws_col;
  *rows = size.ws_row;
  return true;
}

bool terminal_open() {
  tty_fd = isatty(STDIN_FILENO) ? STDIN_FILENO : STDOUT_FILENO;
  if (tcgetattr(tty_fd, &original_modes) < 0) return false;
  raw_modes = original_modes;
  raw_modes.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  raw_modes.c_oflag &= ~tcflag_t(OPOST);
  raw_modes.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | IEXTEN);
  raw_modes.c_lflag |= ISIG;
  raw_modes.c_cflag &= ~tcflag_t(CSIZE | PARENB);
  raw_modes.c_cflag |= CS8;
  raw_modes.c_cc[VMIN] = 1;
  raw_modes.c_cc[VTIME] = 0;
  apply_modes(&raw_modes);

  const char* term = getenv("TERM");
  if (term == nullptr) term = "";
  bool bce_named = strstr(term, "bce") != nullptr;
  target = RenderTarget();
  target.bce = bce_named || !(term[0] == 0 || term_starts(term, "screen") || term_starts(term, "vt") ||
                              term_starts(term, "dumb"));
  target.cursor_shapes = !(term[0] == 0 || term_starts(term, "linux") || term_starts(term, "vt") ||
                           term_starts(term, "dumb") || term_starts(term, "cons"));
  int columns = 80, rows = 25;
  terminal_size(&columns, &rows);
  target.columns = columns;
  target.rows = rows;
  target.valid = false;

  struct sigaction action;
  memset(&action, 0, sizeof action);
  sigemptyset(&action.sa_mask);
  action.sa_handler = on_winch;
  sigaction(SIGWINCH, &action, nullptr);
  action.sa_handler = on_stop;
  action.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &action, nullptr);
  action.sa_handler = on_continue;
  sigaction(SIGCONT, &action, nullptr);

  // Push what the terminal showed into its scroll-back, as the screen is
  // taken over from the top.
  std::string out = "\x1b[";
  append_number(out, rows);
  out += "H";
  out.append(size_t(rows), '\n');
  write_all(STDOUT_FILENO, out.data(), out.size());
  terminal_is_open = true;
  terminal_suspended = false;
  return true;
}

void terminal_set_signals(bool on) {
  if (on)
    raw_modes.c_lflag |= ISIG;
  else
    raw_modes.c_lflag &= ~tcflag_t(ISIG);
  if (terminal_is_open && !terminal_suspended) apply_modes(&raw_modes);
}

// Pen reset, cursor shown in the terminal's own shape, modes as found.
static void leave_terminal() {
  std::string out = "\x1b[m\x1b[?25h";
  if (target.cursor_shapes && target.cursor_block >= 0) out += "\x1b[0 q";
  write_all(STDOUT_FILENO, out.data(), out.size());
  apply_modes(&original_modes);
  target.pen = -1;
  target.cursor_visible = -1;
  target.cursor_block = -1;
}

void terminal_close() {
  if (!terminal_is_open) return;
  if (!terminal_suspended) {
    // The last things printed are shown, clipped, also on a terminal too
    // small for the whole screen.
    if (notice_columns != 0) render(false);
    // The cursor goes where DOS has it: after the last thing printed.
    int row, column;
    bios_get_cursor(0, &row, &column);
    if (row >= VIDEO_ROWS) row = VIDEO_ROWS - 1;
    if (column >= target.columns) column = target.columns - 1;
    // On a terminal one row short the cursor may stand on the prompt line
    // below the row shown last: a line feed takes it there, so the shell's
    // prompt does not land on the last line printed.
    bool below = target.rows == VIDEO_ROWS - 1 && row == VIDEO_ROWS - 1 && target.last_row_source != row;
    if (target.rows == VIDEO_ROWS - 1 && row == VIDEO_ROWS - 1) row = target.rows - 1;
    if (row >= target.rows) row = target.rows - 1;
    std::string out = cursor_position(row, column);
    if (below) out += '\n';
    write_all(STDOUT_FILENO, out.data(), out.size());
    leave_terminal();
  }
  terminal_is_open = false;
  signal(SIGTSTP, SIG_DFL);
  signal(SIGCONT, SIG_DFL);
}

void terminal_suspend() {
  if (console_backend() == BACKEND_STREAM) terminal_stream_flush();
  if (!terminal_is_open || terminal_suspended) return;
  console_render();
  leave_terminal();
  terminal_suspended = true;
  signal(SIGTSTP, SIG_DFL);
}

void terminal_resume() {
  if (!terminal_is_open || !terminal_suspended) return;
  terminal_suspended = false;
  // raw_modes holds ISIG as terminal_set_signals last asked for it, also
  // when that came while the terminal was handed over.
  apply_modes(&raw_modes);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  sigemptyset(&action.sa_mask);
  action.sa_handler = on_stop;
  action.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &action, nullptr);
  resized = 1;  // the child may have resized it, and it has written over the screen
}

void terminal_bell() {
  ++pending_bells;
}

// ----------------------------------------------------------- 5. rendering

void terminal_poll_resize() {
  if (!resized || console_backend() != BACKEND_TERMINAL || !terminal_is_open || terminal_suspended) return;
  resized = 0;
  int columns = target.columns, rows = target.rows;
  terminal_size(&columns, &rows);
  video_resize(columns, rows);
  target.columns = columns;
  target.rows = rows;
  target.valid = false;
}

static void render_screen(std::string& out);

// A terminal made smaller than 80 x 24 during the run shows one line saying
// so in place of a clipped screen (whose prompt line would be out of
// sight).  The program runs on unchanged; once the terminal is large enough again the
// whole screen is painted anew.  notice_columns and notice_rows are the
// size the notice was drawn for, 0 while none is up.
static int notice_rows = 0;

// Set once the terminal has had the whole screen: a terminal too small from
// the start is the screen check's business (and a forced video mode, which
// skips that check, asks for the clipped screen).
static bool had_full_size = false;

static bool terminal_too_small() {
  const bool small = target.columns < VIDEO_MIN_COLUMNS || target.rows < VIDEO_MIN_ROWS;
  if (!small) had_full_size = true;
  return small && had_full_size;
}

static void size_notice(std::string& out) {
  if (notice_columns == target.columns && notice_rows == target.rows) return;
  char text[96];
  int length = snprintf(text, sizeof text, "The terminal must be at least %d x %d (it is %d x %d).",
                        VIDEO_MIN_COLUMNS, VIDEO_MIN_ROWS, target.columns, target.rows);
  if (length < 0) length = 0;
  if (length > target.columns) length = target.columns;
  out += "\x1b[m\x1b[?25l\x1b[H\x1b[2J";
  out.append(text, size_t(length));
  notice_columns = target.columns;
  notice_rows = target.rows;
  // What the terminal shows is no longer the last frame.
  target.valid = false;
  target.pen = -1;
  target.cursor_visible = 0;
  target.cursor_row = target.cursor_column = -1;
}

// Sends what changed; with notice allowed, a terminal too small gets the
// notice instead.
static void render(bool notice) {
  terminal_poll_resize();
  std::string out;
  if (notice && terminal_too_small()) {
    size_notice(out);
  } else {
    notice_columns = notice_rows = 0;
    render_screen(out);
  }
  for (; pending_bells > 0; --pending_bells) out += '\a';
  if (!out.empty()) write_all(STDOUT_FILENO, out.data(), out.size());
  last_render_ms = monotonic_ms();
}

void console_render() {
  if (console_backend() == BACKEND_STREAM) {
    terminal_stream_show();
    return;
  }
  if (console_backend() != BACKEND_TERMINAL || !terminal_is_open || terminal_suspended) return;
  render(true);
}

static void render_screen(std::string& out) {
  int row, column, start_line, end_line;
  bios_get_cursor(0, &row, &column);
  bios_get_cursor_shape(&start_line, &end_line);
  RenderFrame frame;
  frame.memory = video_shown_memory();
  frame.stride = bios_columns();
  frame.mono = video_shown_mono();
  frame.blink = video_blink_enabled();
  frame.cursor_row = row;
  frame.cursor_column = column;
  frame.cursor_visible = (start_line & 0x20) == 0;
  frame.cursor_block = end_line - (start_line & 0x1F) >= 3;
  render_frame(&target, &frame, out);
}

void terminal_render_if_stale() {
  if (console_backend() != BACKEND_TERMINAL) return;
  if (monotonic_ms() - last_render_ms >= 50) console_render();
}

// --------------------------------------------------------------- 6. stream

// The printed text of a batch run goes to a log, where a backspace is no
// use: the line being printed is kept as the screen would show it, one cell
// per character, and a backspace steps back so that what follows overwrites
// (a progress figure is replaced by the next one).  A line reaches the log
// at its end, as it was last shown.  While the program waits (a pause, a
// prompt) the line is written as far as the cursor; cells written that way
// stay as they were.
static std::vector<std::string> line_cells;
static size_t line_column = 0;   // where the next character goes
static size_t line_sent = 0;     // cells already in stream_text or written
static std::string stream_text;  // text to write
static int stream_fd = STDOUT_FILENO;

void terminal_stream_to_stderr() {
  terminal_stream_flush();
  stream_fd = STDERR_FILENO;
}

static void take_line_cells(size_t end) {
  for (size_t i = line_sent; i < end; ++i) stream_text += line_cells[i];
  if (end > line_sent) line_sent = end;
}

static void write_stream_text() {
  if (stream_text.empty()) return;
  write_all(stream_fd, stream_text.data(), stream_text.size());
  stream_text.clear();
}

void terminal_stream_character(const char* text, size_t length) {
  if (length == 1 && text[0] == '\b') {
    if (line_column > 0) --line_column;
    return;
  }
  if (length == 1 && text[0] == '\n') {
    take_line_cells(line_cells.size());
    line_cells.clear();
    line_column = line_sent = 0;
    stream_text += '\n';
    write_stream_text();
    return;
  }
  if (line_column >= line_sent) {
    if (line_column == line_cells.size())
      line_cells.emplace_back(text, length);
    else
      line_cells[line_column].assign(text, length);
  }
  ++line_column;
  // A line that never ends (a long run of text without a line feed) goes
  // out in parts, as far as the cursor.
  if (line_column >= line_sent + 4096) take_line_cells(line_column);
  if (stream_text.size() >= 4096) write_stream_text();
}

void terminal_stream_show() {
  take_line_cells(line_column);
  write_stream_text();
}

void terminal_stream_flush() {
  take_line_cells(line_cells.size());
  write_stream_text();
}
