// Bytes the terminal back-end sends, against ncurses drawing the same.
//
// Two 80 x 25 images of the record-screen kind (a double-line box, shaded
// section marks, labels and values in their colours, a blinking mark, the
// prompt row), the second differing from the first in about 300 cells (the
// values of another record).  Ours: what render_frame sends for (a) the
// first image on a fresh terminal and (b) the step from the first to the
// second.  ncurses: the same two images drawn with the same colours into a
// pty (newterm on xterm-256color, every cell through add_wch, refresh), the
// bytes counted as they come out of the master side.  Prints both figures
// and the ratio; the aim is ours <= ncurses.
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

// Must come before curses.h, which declares cchar_t, setcchar and mvadd_wch only when
// wide-character support is asked for.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include "platform/adapter.h"
#include "platform/keys.h"

namespace {

constexpr int ROWS = 25;
constexpr int COLUMNS = 80;

struct Image {
  // Row by row, two bytes a cell, the character and then its attribute, 4000 bytes in all. Row 1,
  // column 2 starts at byte (80 + 2) * 2 = 164.
  uint8_t cells[ROWS * COLUMNS * 2];
  int cursor_row, cursor_column;
};

// Nothing is checked here, so row must be 0 to 24 and column 0 to 79.
void put(Image& image, int row, int column, uint8_t character, uint8_t attribute) {
  image.cells[(row * COLUMNS + column) * 2] = character;
  image.cells[(row * COLUMNS + column) * 2 + 1] = attribute;
}

// Text that reaches the right edge is cut there, not wrapped into the next row. Cells beyond the
// end of s keep what they held.
void text(Image& image, int row, int column, const char* s, uint8_t attribute) {
  for (; *s && column < COLUMNS; ++s) put(image, row, column++, uint8_t(*s), attribute);
}

// The two records below are filled by position, so a member added or moved here needs the same
// change in both.
struct Record {
  const char* name;
  const char* city;
  const char* alias;
  const char* phone;
  const char* last_call;
  const char* first_call;
  const char* birthday;
  const char* privilege;
  const char* keys;
  const char* comment;
  const char* answer;
  const char* address;
  const char* language;
  const char* areas;       // message and file area
  const char* options[6];  // the yes/no column of section 3
  const char* expiry[3];   // time, expire date, action
  int number, calls, uploads, downloads, minutes;
};

// The record screen: frame, labels in yellow, values in bright white,
// section marks on shaded blocks, a status row in black on grey.
void record_screen(Image& image, const Record& r) {
  // Every cell gets a grey-on-black blank first, so cells that nothing draws on are equal in both
  // images and a short value leaves no old text behind it.
  for (int i = 0; i < ROWS * COLUMNS; ++i) {
    image.cells[i * 2] = ' ';
    image.cells[i * 2 + 1] = 0x07;
  }
  const uint8_t frame = 0x03, label = 0x0E, value = 0x0F, title = 0x0B;
  // The corners and side joints are put separately, so the horizontal lines cover columns 1 to 78
  // only.
  for (int c = 1; c < 79; ++c) {
    put(image, 0, c, 0xCD, frame);
    put(image, 10, c, 0xC4, frame);
    put(image, 17, c, 0xC4, frame);
    put(image, 23, c, 0xCD, frame);
  }
  put(image, 0, 0, 0xC9, frame);
  put(image, 0, 79, 0xBB, frame);
  put(image, 23, 0, 0xC8, frame);
  put(image, 23, 79, 0xBC, frame);
  put(image, 10, 0, 0xC7, frame);
  put(image, 10, 79, 0xB6, frame);
  put(image, 17, 0, 0xC7, frame);
  put(image, 17, 79, 0xB6, frame);
  for (int row = 1; row < 23; ++row) {
    // The side joints of these two rows are already in place, and the plain double bar would
    // overwrite them.
    if (row == 10 || row == 17) continue;
    put(image, row, 0, 0xBA, frame);
    put(image, row, 79, 0xBA, frame);
  }
  for (int row = 18; row < 23; ++row) put(image, row, 40, 0xB3, frame);
  char line[96];
  snprintf(line, sizeof line, "Record: %5d of 1234 ", r.number);
  text(image, 0, 2, line, title);
  text(image, 0, 30, "Status: Normal ", title);
  text(image, 0, 60, "ScrnSect: ", title);
  put(image, 0, 70, 0xB1, 0x03);
  put(image, 0, 71, '1', 0x0F);
  put(image, 0, 72, 0xB1, 0x03);
  // section marks
  put(image, 1, 0, 0xDB, 0x09);
  // The marks replace pieces of the left border, so they are drawn after it. Bit 7 of 0x8C makes
  // this the blinking cell; the rest, 0x0C, is bright red on black.
  put(image, 2, 0, '1', 0x8C);
  put(image, 3, 0, 0xDB, 0x09);
  put(image, 11, 0, 0xB1, 0x03);
  put(image, 12, 0, '2', 0x08);
  put(image, 13, 0, 0xB1, 0x03);
  put(image, 18, 0, 0xB1, 0x03);
  put(image, 19, 0, '3', 0x08);
  put(image, 20, 0, 0xB1, 0x03);
  struct Field {
    int row, column;
    const char* label;
    const char* value;
  } fields[] = {
      {1, 2, "L)astCall: ", r.last_call},   {1, 44, "G)Language: ", r.language},
      {2, 2, "V)Priv: ", r.privilege},      {2, 26, "F)irstCall: ", r.first_call},
      {2, 52, "B)irthday: ", r.birthday},   {3, 2, "N)ame : ", r.name},
      {3, 52, "#)Phone #: ", r.phone},      {4, 2, "S)Addr: ", r.address},
      {5, 2, "C)ity : ", r.city},           {6, 2, "A)lias: ", r.alias},
      {7, 2, "K)eys : ", r.keys},           {11, 2, "M)sgArea : ", r.areas},
      {12, 2, "F)ileArea: ", r.areas},      {14, 2, "X)Cmnt: ", r.comment},
      {15, 2, "A)nswr: ", r.answer},        {18, 2, "O)pEd: ", r.options[0]},
      {19, 2, "T)abs: ", r.options[1]},     {20, 2, "L)en : ", r.options[2]},
      {21, 22, "W)ide: ", r.options[3]},    {18, 22, "G)Ask Gr: ", r.options[4]},
      {19, 22, "U)AscMnu: ", r.options[5]}, {18, 42, "T)ime: ", r.expiry[0]},
      {19, 42, "E)xpire: ", r.expiry[1]},   {20, 42, "A)ction: ", r.expiry[2]},
  };
  for (const Field& f : fields) {
    text(image, f.row, f.column, f.label, label);
    // The value starts right behind its label: "L)astCall: " is 11 characters at column 2, so the
    // date starts at column 13.
    text(image, f.row, f.column + int(strlen(f.label)), f.value, value);
  }
  // The fixed width keeps the K in one column for both records: 1024 gives "  1024K" and 65536
  // gives " 65536K".
  snprintf(line, sizeof line, "%6dK", r.uploads);
  text(image, 5, 52, "U)ploadTotal: ", label);
  text(image, 5, 66, line, value);
  snprintf(line, sizeof line, "%6dK", r.downloads);
  text(image, 6, 52, "D)ownldTotal: ", label);
  text(image, 6, 66, line, value);
  snprintf(line, sizeof line, "%5d", r.calls);
  text(image, 21, 2, "C)alls : ", label);
  text(image, 21, 11, line, value);
  snprintf(line, sizeof line, "%4d min", r.minutes);
  text(image, 11, 52, "O)nlineToday: ", label);
  text(image, 11, 66, line, value);
  // The whole row is coloured before the prompt goes over it, so the bar reaches both edges.
  for (int c = 0; c < 80; ++c) put(image, 24, c, ' ', 0x70);
  text(image, 24, 1, "Command: ", 0x70);
  image.cursor_row = 24;
  // "Command: " fills columns 1 to 9, which leaves the cursor just behind it.
  image.cursor_column = 10;
}

const Record first = {"Ada Lovelace",
                      "London",
                      "Countess",
                      "020-555-0101",
                      "19 Dec 2026  19:23:09",
                      "01 Jan 2020",
                      "10 Dec 1815",
                      "Normal",
                      "ABCDEFGH........................",
                      "Pays by cheque",
                      "Analytical engines",
                      "12 Harbour Road",
                      "1 English",
                      "1",
                      {"Yes", "Spc", "24", "80", "No ", "Yes"},
                      {"No Expire   ", "None        ", "None     "},
                      1,
                      412,
                      1024,
                      2048,
                      35};
const Record second = {"Charles Babbage of Devonshire St",
                       "Marylebone, Middlesex",
                       "Difference Engine No 2",
                       "020-555-0199",
                       "02 Mar 2027  08:01:44",
                       "15 Jun 2019",
                       "26 Dec 1791",
                       "Privil",
                       "..CD..GH....MNOPQRSTUVWXYZ123456",
                       "Owes three pounds since the autumn quarter, 1826",
                       "Calculating machines of every kind and size",
                       "1 Dorset Street, Marylebone",
                       "3 Deutsch",
                       "14",
                       {"No ", "Tab", "60", "132", "Yes", "No "},
                       {"120 min/day ", "31 Dec 2027 ", "Demote   "},
                       2,
                       97,
                       77,
                       65536,
                       120};

// A cell counts once, whether its character, its attribute or both differ.
int changed_cells(const Image& a, const Image& b) {
  int n = 0;
  for (int i = 0; i < ROWS * COLUMNS; ++i)
    if (a.cells[i * 2] != b.cells[i * 2] || a.cells[i * 2 + 1] != b.cells[i * 2 + 1]) ++n;
  return n;
}

// ------------------------------------------------------------------- ours

void ours(const Image& a, const Image& b, size_t* full, size_t* step) {
  static RenderTarget target;
  // Assigning a new target drops whatever an earlier call left, which makes the first frame a full
  // drawing.
  target = RenderTarget();
  target.rows = ROWS;
  target.columns = COLUMNS;
  RenderFrame frame = {a.cells, COLUMNS, false, true, a.cursor_row, a.cursor_column, true, false};
  std::string out;
  render_frame(&target, &frame, out);
  *full = out.size();
  // Emptied so that the second size holds the step alone. The target is kept, since the step
  // depends on what the first frame put on the screen.
  out.clear();
  frame.memory = b.cells;
  frame.cursor_row = b.cursor_row;
  frame.cursor_column = b.cursor_column;
  render_frame(&target, &frame, out);
  *step = out.size();
}

// ---------------------------------------------------------------- ncurses

const char MARK[] = "\x1b]999;bench-mark\x07";

struct Counter {
  int master;
  // Bytes read past one mark stay here for the next count.
  std::string received;
};

// Reads the master side until the mark, returns the bytes before it.
size_t count_until_mark(Counter& counter) {
  std::string& r = counter.received;
  for (;;) {
    // The search runs over everything received so far, so a mark split between two reads is still
    // found.
    size_t at = r.find(MARK);
    if (at != std::string::npos) {
      // sizeof MARK counts the closing zero byte, which is never sent, hence the - 1. If 1500
      // bytes precede the mark, 1500 is returned and the mark goes too.
      r.erase(0, at + sizeof MARK - 1);
      return at;
    }
    pollfd p = {counter.master, POLLIN, 0};
    // A wait of five seconds without data ends the count with size_t(-1), as do a failed read and
    // the end of the input, so a lost mark cannot hang the run.
    if (poll(&p, 1, 5000) <= 0) return size_t(-1);
    char buffer[8192];
    ssize_t n = read(counter.master, buffer, sizeof buffer);
    if (n <= 0) return size_t(-1);
    r.append(buffer, size_t(n));
  }
}

// In a PC colour bit 0 is blue and bit 2 red, while curses numbers red 1 and blue 4, so the low
// three bits go through a table. Bit 3 selects the bright half: 0x0E gives yellow, 3, plus 8 = 11.
short curses_colour(int pc) {
  static const short map[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                               COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
  return short(map[pc & 7] + (pc & 8));
}

void draw_curses(const Image& image) {
  for (int row = 0; row < ROWS; ++row)
    for (int column = 0; column < COLUMNS; ++column) {
      uint8_t character = image.cells[(row * COLUMNS + column) * 2];
      uint8_t attribute = image.cells[(row * COLUMNS + column) * 2 + 1];
      wchar_t wide[2] = {wchar_t(cp437_to_unicode(character)), 0};
      cchar_t cell;
      // Pair 0 is the terminal's default, so the pairs start at 1. Blink is no part of the colour:
      // 0x8C becomes pair 13 with A_BLINK.
      short pair = short(1 + (attribute & 0x7F));
      setcchar(&cell, wide, (attribute & 0x80) ? A_BLINK : A_NORMAL, pair, nullptr);
      mvadd_wch(row, column, &cell);
    }
  move(image.cursor_row, image.cursor_column);
}

bool with_ncurses(const Image& a, const Image& b, size_t* full, size_t* step) {
  int master, slave;
  // ncurses asks the pty for its size; the terminal description alone would give 24 rows and lose
  // the prompt row.
  winsize size = {ROWS, COLUMNS, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) < 0) return false;
  termios modes;
  tcgetattr(slave, &modes);
  // Raw mode stops the pty from turning a newline into two bytes, which would inflate the count,
  // and from echoing.
  cfmakeraw(&modes);
  tcsetattr(slave, TCSANOW, &modes);
  Counter counter;
  counter.master = master;
  // Each stream gets its own duplicate, so closing the streams and then slave closes three
  // different descriptors.
  FILE* out = fdopen(dup(slave), "w");
  FILE* in = fdopen(dup(slave), "r");
  SCREEN* screen = newterm("xterm-256color", out, in);
  if (screen == nullptr) return false;
  set_term(screen);
  raw();
  nonl();
  noecho();
  start_color();
  // One pair for each attribute without blink, numbered as draw_curses looks them up. 0x70 is pair
  // 113, black on white.
  for (int attribute = 0; attribute < 128; ++attribute)
    init_pair(short(1 + attribute), curses_colour(attribute & 0x0F), curses_colour((attribute >> 4) & 7));
  bkgdset(COLOR_PAIR(1 + 0x07) | ' ');
  fflush(out);

  auto mark = [&]() {
    // The mark goes straight to the descriptor, past the stream's buffer, so the buffer is emptied
    // first or the mark would overtake drawing bytes.
    fflush(out);
    (void)!write(slave, MARK, sizeof MARK - 1);
  };
  bool ok = true;
  mark();
  ok = count_until_mark(counter) != size_t(-1);  // start-up strings, not counted
  draw_curses(a);
  refresh();
  mark();
  *full = count_until_mark(counter);
  // Every cell is written again, but refresh compares with what it believes is on the screen and
  // sends the differences, the counterpart of our second frame.
  draw_curses(b);
  refresh();
  mark();
  *step = count_until_mark(counter);
  // The closing strings go out after the last mark and are not counted. The streams must stay open
  // until ncurses is done with them.
  endwin();
  delscreen(screen);
  fclose(out);
  fclose(in);
  close(slave);
  close(master);
  return ok && *full != size_t(-1) && *step != size_t(-1);
}

}  // namespace

int main() {
  // Needed before ncurses starts, so that line-drawing characters leave as UTF-8, three bytes for
  // the double bar.
  setlocale(LC_ALL, "C.UTF-8");
  static Image a, b;
  record_screen(a, first);
  record_screen(b, second);
  size_t our_full = 0, our_step = 0, curses_full = 0, curses_step = 0;
  ours(a, b, &our_full, &our_step);
  if (!with_ncurses(a, b, &curses_full, &curses_step)) {
    fprintf(stderr, "ncurses run failed\n");
    return 1;
  }
  printf("terminal bytes, 80 x 25 record screen (%d cells differ between the two images)\n",
         changed_cells(a, b));
  printf("  %-28s %8s %8s %7s\n", "", "ours", "ncurses", "ratio");
  printf("  %-28s %8zu %8zu %7.2f\n", "(a) full screen image", our_full, curses_full,
         double(our_full) / double(curses_full));
  printf("  %-28s %8zu %8zu %7.2f\n", "(b) change to the next", our_step, curses_step,
         double(our_step) / double(curses_step));
  // Both figures must hold. A missed goal is only printed; the exit code is 1 solely when the
  // ncurses run fails.
  bool goal = our_full <= curses_full && our_step <= curses_step;
  printf("  goal (ours <= ncurses): %s\n", goal ? "met" : "NOT met");
  return 0;
}
