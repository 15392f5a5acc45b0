// The emulated console: the ANSI driver, teletype wrapping and scrolling,
// the BIOS cursor and its shape, character and attribute writes and reads,
// the data area, the monochrome segment, the keyboard buffer, pauses, the
// capture sink, and the renderer's frames (only changed cells sent, the
// code page 437 glyphs, SGR), the last checked by replaying the bytes in a
// small terminal model.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/adapter.h"
#include "platform/dos.h"
#include "platform/keys.h"
#include "platform/state.h"
#include "platform/terminal.h"

namespace {

class Console : public testing::Test {
 protected:
  void SetUp() override { platform_init_for_tests(); }
  uint8_t* colour() { return video_memory(VIDEO_COLOR_SEGMENT); }
  uint8_t ch(int row, int column) { return colour()[(row * bios_columns() + column) * 2]; }
  uint8_t attr(int row, int column) { return colour()[(row * bios_columns() + column) * 2 + 1]; }
  std::string row_text(int row, int from, int count) {
    std::string s;
    for (int c = from; c < from + count; ++c) s += char(ch(row, c));
    return s;
  }
  void expect_cursor(int row, int column) {
    int r = -1, c = -1;
    bios_get_cursor(0, &r, &c);
    EXPECT_EQ(r, row);
    EXPECT_EQ(c, column);
  }
  std::string drain_keys() {
    std::string s;
    for (int k; (k = dos_direct_input()) >= 0;) s += char(k);
    return s;
  }
};

// ------------------------------------------------------------ teletype

TEST_F(Console, StartsBlankAtHome) {
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) {
      ASSERT_EQ(ch(r, c), ' ');
      ASSERT_EQ(attr(r, c), 0x07);
    }
  expect_cursor(0, 0);
}

TEST_F(Console, PrintfWritesCrLfPutchWritesBareLf) {
  dos_printf("AB\nC");
  EXPECT_EQ(row_text(0, 0, 2), "AB");
  EXPECT_EQ(ch(1, 0), 'C');
  expect_cursor(1, 1);
  dos_putch('\n');  // DOS function 06h: the line feed alone
  expect_cursor(2, 1);
}

TEST_F(Console, ControlCharacters) {
  struct {
    const char* text;
    const char* row0;
    int column;
  } cases[] = {
      {"AB\bC", "AC  ", 2},   // backspace moves back, does not erase
      {"ABC\rX", "XBC ", 1},  // carriage return
      {"A\tB", "A   ", 9},    // tab to the next multiple of 8 ('B' at 8)
      {"A\aB", "AB  ", 2},    // the bell takes no cell
      {"\b\bA", "A   ", 1},   // backspace stops at column 0
      {"\x1b"
       "xY",
       "\x1bxY ", 3},  // ESC not followed by '[' shows
  };
  for (const auto& c : cases) {
    platform_init_for_tests();
    dos_puts(c.text);
    EXPECT_EQ(row_text(0, 0, 4), c.row0) << c.text;
    expect_cursor(0, c.column);
  }
  platform_init_for_tests();
  dos_puts("A\tB");
  EXPECT_EQ(ch(0, 8), 'B');
}

TEST_F(Console, WrapsAtTheRightEdgeAtOnce) {
  dos_puts(std::string(80, 'x').c_str());
  expect_cursor(1, 0);  // DOS moves on after the last column
  dos_puts("y");
  EXPECT_EQ(ch(1, 0), 'y');
}

TEST_F(Console, WrapsAtTheAdaptersWidth) {
  video_set_geometry(100, 30);
  dos_puts(std::string(99, 'x').c_str());
  expect_cursor(0, 99);
  dos_puts("yz");
  EXPECT_EQ(ch(0, 99), 'y');
  EXPECT_EQ(ch(1, 0), 'z');
}

TEST_F(Console, ScrollsAtTheBottomInThePenAttribute) {
  for (int i = 0; i < 25; ++i) dos_printf("L%02d\n", i);
  // 25 line ends from row 0: the last one scrolled once
  EXPECT_EQ(row_text(0, 0, 3), "L01");
  EXPECT_EQ(row_text(23, 0, 3), "L24");
  EXPECT_EQ(row_text(24, 0, 3), "   ");
  expect_cursor(24, 0);
  dos_puts("\x1b[44m\n");
  EXPECT_EQ(row_text(0, 0, 3), "L02");
  EXPECT_EQ(attr(24, 0), 0x17);
  EXPECT_EQ(attr(24, 79), 0x17);
}

TEST_F(Console, BottomRightCharacterScrolls) {
  dos_puts("\x1b[1;1HTOP\x1b[25;80H*");
  EXPECT_EQ(ch(23, 79), '*');
  EXPECT_EQ(row_text(24, 0, 3), "   ");
  expect_cursor(24, 0);
}

// ---------------------------------------------------------- ANSI driver

TEST_F(Console, CursorPositioning) {
  struct {
    const char* sequence;
    int row, column;
  } cases[] = {
      {"\x1b[5;10H", 4, 9},
      {"\x1b[H", 0, 0},
      {"\x1b[25;80H", 24, 79},
      {"\x1b[99;999H", 24, 79},
      {"\x1b[7f", 6, 0},
      {"\x1b[;5H", 0, 4},
      {"\x1b[10;10H\x1b[3A", 6, 9},
      {"\x1b[10;10H\x1b[B", 10, 9},
      {"\x1b[10;10H\x1b[5C", 9, 14},
      {"\x1b[10;10H\x1b[20D", 9, 0},
      {"\x1b[3;4H\x1b[s\x1b[H\x1b[u", 2, 3},
  };
  for (const auto& c : cases) {
    dos_puts(c.sequence);
    expect_cursor(c.row, c.column);
  }
}

TEST_F(Console, SequenceSplitOverSeveralWrites) {
  const char* s = "\x1b[12;34H";
  for (const char* p = s; *p; ++p) dos_putch(*p);
  expect_cursor(11, 33);
}

TEST_F(Console, EraseToEndOfLineInThePen) {
  dos_puts("ABCDEFGH\x1b[1;4H\x1b[41m\x1b[K");
  EXPECT_EQ(row_text(0, 0, 8), "ABC     ");
  EXPECT_EQ(attr(0, 2), 0x07);
  EXPECT_EQ(attr(0, 3), 0x47);
  EXPECT_EQ(attr(0, 79), 0x47);
  EXPECT_EQ(ch(1, 0), ' ');
  EXPECT_EQ(attr(1, 0), 0x07);  // the next row is left alone
  expect_cursor(0, 3);
}

TEST_F(Console, ClearScreenHomesTheCursor) {
  dos_puts("hello\x1b[10;10Hworld\x1b[0;34;47m\x1b[2J");
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) {
      ASSERT_EQ(ch(r, c), ' ');
      ASSERT_EQ(attr(r, c), 0x71);
    }
  expect_cursor(0, 0);
}

TEST_F(Console, GraphicRenditionToAttribute) {
  struct {
    const char* sgr;
    uint8_t attribute;
  } cases[] = {
      {"\x1b[0m", 0x07},         {"\x1b[m", 0x07},     {"\x1b[1m", 0x0F},     {"\x1b[1;33;44m", 0x1E},
      {"\x1b[31m", 0x04},        {"\x1b[32m", 0x02},   {"\x1b[34m", 0x01},    {"\x1b[36;41m", 0x43},
      {"\x1b[5;31m", 0x84},      {"\x1b[7m", 0x70},    {"\x1b[1;7m", 0x78},   {"\x1b[8m", 0x00},
      {"\x1b[1;32;22m", 0x02},   {"\x1b[5;25m", 0x07}, {"\x1b[33;39m", 0x07}, {"\x1b[45;49m", 0x07},
      {"\x1b[0;1;37;44m", 0x1F}, {"\x1b[96m", 0x0B},
  };
  for (const auto& c : cases) {
    platform_init_for_tests();
    dos_puts(c.sgr);
    dos_puts("X");
    EXPECT_EQ(attr(0, 0), c.attribute) << c.sgr + 1;
    EXPECT_EQ(ch(0, 0), 'X');
  }
}

TEST_F(Console, CursorPositionReportAnsweredThroughTheKeyboard) {
  dos_puts("\x1b[3;5H\x1b[6n");
  EXPECT_TRUE(dos_key_waiting());
  EXPECT_EQ(drain_keys(), "\x1b[3;5R");
  dos_puts("\nABC\x1b[6n");  // as start-up probes for a driver
  EXPECT_EQ(drain_keys(), "\x1b[4;4R");
}

TEST_F(Console, OtherSequencesAreSwallowed) {
  dos_puts("A\x1b[?25lB\x1b[=3hC\x1b[0;68;\"dir\";13pD\x1b[2ZE");
  EXPECT_EQ(row_text(0, 0, 6), "ABCDE ");
  EXPECT_FALSE(dos_key_waiting());
}

TEST_F(Console, WrapModeOff) {
  dos_puts("\x1b[=7l");
  dos_puts(std::string(85, 'a').c_str());
  dos_puts("Z");
  EXPECT_EQ(ch(0, 79), 'Z');
  EXPECT_EQ(ch(1, 0), ' ');
  dos_puts("\x1b[=7h\r");
  dos_puts(std::string(81, 'b').c_str());
  EXPECT_EQ(ch(1, 0), 'b');
}

// ------------------------------------------------------------------ BIOS

TEST_F(Console, CursorAndShape) {
  bios_set_cursor(0, 12, 40);
  expect_cursor(12, 40);
  int start = 0, end = 0;
  bios_get_cursor_shape(&start, &end);
  EXPECT_EQ(start, 6);
  EXPECT_EQ(end, 7);
  bios_set_cursor_shape(0x20, 7);
  bios_get_cursor_shape(&start, &end);
  EXPECT_EQ(start, 0x20);
  EXPECT_EQ(end, 7);
  bios_set_cursor(0, 25, 0);  // below the screen, as DOS programs hide it
  expect_cursor(25, 0);
}

TEST_F(Console, WriteAndReadCharacterAndAttribute) {
  bios_set_cursor(0, 3, 78);
  bios_write_char_attr(0, 0xDB, 0x1E, 4);  // runs on into the next row
  expect_cursor(3, 78);                    // the cursor does not move
  EXPECT_EQ(ch(3, 78), 0xDB);
  EXPECT_EQ(attr(3, 79), 0x1E);
  EXPECT_EQ(ch(4, 1), 0xDB);
  EXPECT_EQ(ch(4, 2), ' ');
  uint8_t c = 0, a = 0;
  bios_set_cursor(0, 4, 0);
  bios_read_char_attr(0, &c, &a);
  EXPECT_EQ(c, 0xDB);
  EXPECT_EQ(a, 0x1E);
  bios_set_cursor(0, 24, 79);
  bios_write_char_attr(0, 'Q', 0x70, 100);  // stops at the end of the page
  EXPECT_EQ(ch(24, 79), 'Q');
  EXPECT_EQ(ch(0, 0), ' ');
}

TEST_F(Console, ClearLikeTheStartUp) {
  dos_puts("junk");
  bios_set_cursor(0, 0, 0);
  bios_write_char_attr(0, ' ', 0x07, bios_columns() * 25);
  EXPECT_EQ(row_text(0, 0, 4), "    ");
}

TEST_F(Console, GeometryAndDataArea) {
  struct {
    int columns, rows;
    int adapter_columns;
  } cases[] = {{80, 25, 80}, {132, 43, 132}, {200, 60, 160}, {60, 20, 80}};
  for (const auto& c : cases) {
    platform_init_for_tests();
    video_set_geometry(c.columns, c.rows);
    TextInfo info;
    text_mode_info(&info);
    EXPECT_EQ(info.mode, 3);
    EXPECT_EQ(info.columns, c.columns);  // real size: the start-up checks it
    EXPECT_EQ(info.rows, c.rows);
    EXPECT_EQ(bios_columns(), c.adapter_columns);
    EXPECT_EQ(bios_data_word(0x4A), c.adapter_columns);
    EXPECT_EQ(bios_data_byte(0x84), 24);
  }
  EXPECT_EQ(bios_video_mode(), 3);
  EXPECT_EQ(bios_active_page(), 0);
  bios_set_data_byte(0x84, 0);
  EXPECT_EQ(bios_data_byte(0x84), 0);
}

TEST_F(Console, ResizeKeepsCellsByRowAndColumn) {
  dos_puts("\x1b[2;1HSecond row");
  video_set_geometry(132, 25);
  EXPECT_EQ(row_text(1, 0, 10), "Second row");
  EXPECT_EQ(ch(0, 131), ' ');
  video_set_geometry(80, 25);
  EXPECT_EQ(row_text(1, 0, 10), "Second row");
}

TEST_F(Console, MonochromeSegmentIsSeparate) {
  EXPECT_EQ(video_memory(0xA000), nullptr);
  uint8_t* mono = video_memory(VIDEO_MONO_SEGMENT);
  ASSERT_NE(mono, nullptr);
  EXPECT_NE(mono, colour());
  video_select_segment(VIDEO_MONO_SEGMENT);
  EXPECT_TRUE(video_shown_mono());
  dos_puts("mono");
  bios_set_cursor(0, 1, 0);
  bios_write_char_attr(0, 'u', 0x01, 1);
  EXPECT_EQ(mono[0], 'm');
  EXPECT_EQ(mono[80 * 2], 'u');
  EXPECT_EQ(mono[80 * 2 + 1], 0x01);
  EXPECT_EQ(ch(0, 0), ' ');
  video_select_segment(VIDEO_COLOR_SEGMENT);
  EXPECT_FALSE(video_shown_mono());
}

// ------------------------------------------------ keyboard, pauses, capture

TEST_F(Console, KeyboardBuffer) {
  EXPECT_FALSE(dos_key_waiting());
  EXPECT_TRUE(console_operator_gone());  // in the tests an empty buffer is the end of input
  kbd_push('a');
  kbd_push_scan(0x48);
  kbd_push_text("bc");
  EXPECT_FALSE(console_operator_gone());
  EXPECT_EQ(drain_keys(), std::string("a\0\x48"
                                      "bc",
                                      5));
  EXPECT_EQ(dos_direct_input(), -1);
  kbd_push_text("xyz");
  kbd_clear();
  EXPECT_FALSE(dos_key_waiting());
  EXPECT_TRUE(multitasker_present());
  release_time_slice();  // returns at once in the tests
}

TEST_F(Console, PausesAreCountedNotWaited) {
  EXPECT_EQ(platform_paused_ms(), 0u);
  dos_sleep(2);
  dos_delay(500);
  EXPECT_EQ(platform_paused_ms(), 2500u);
  platform_init_for_tests();
  EXPECT_EQ(platform_paused_ms(), 0u);
}

TEST_F(Console, CaptureGetsTheBytesAsPrinted) {
  std::string sink;
  console_capture(&sink);
  dos_printf("%d Record%s Changed.\n", 3, "s");
  dos_putch('\b');
  dos_puts("\x1b[K");
  console_capture(nullptr);
  dos_puts("not captured");
  EXPECT_EQ(sink, "3 Records Changed.\n\b\x1b[K");
}

TEST_F(Console, LongPrintf) {
  std::string big(1500, 'q');
  EXPECT_EQ(dos_printf("<%s>", big.c_str()), 1502);
  EXPECT_EQ(ch(0, 0), '<');
  EXPECT_EQ(ch(0, 1), 'q');
}

// Text a caller chose goes in through %s and %c and is drawn, never
// obeyed: the password ESC [ 6 n types no answer into the keyboard buffer
// (the answer's ESC would cancel the entry that follows), sequences move no
// cursor and set no colour, CR LF BS BEL are glyphs; the format's own
// sequences around them still work.
TEST_F(Console, CallerTextIsDrawnNeverObeyed) {
  const struct {
    const char* text;
  } cases[] = {{"\x1b[6n"}, {"\x1b[2J\x1b[H"}, {"\x1b[31;1m"}, {"a\r\nb\bc\a"}, {"\x1b]0;t\x07"}, {"\x1b"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    platform_init_for_tests();
    dos_printf("\x1b[3;5HPassword: [%.15s] ", c.text);
    size_t n = std::strlen(c.text);
    EXPECT_EQ(drain_keys(), "");
    EXPECT_EQ(row_text(2, 4, 11), "Password: [");
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(ch(2, 15 + int(i)), uint8_t(c.text[i])) << i;
      EXPECT_EQ(attr(2, 15 + int(i)), 0x07) << i;
    }
    EXPECT_EQ(row_text(2, 15 + int(n), 2), "] ");
    expect_cursor(2, 17 + int(n));
    // %c the same, and the driver is itself again afterwards.
    dos_printf("%c\x1b[6n", 0x1b);
    EXPECT_EQ(ch(2, 17 + int(n)), 0x1b);
    EXPECT_EQ(drain_keys(), "\x1b[3;" + std::to_string(19 + n) + "R");
  }
}

// The screen image sent by DOS writes is glyphs too: a cell holding ESC
// shows as one.
TEST_F(Console, GlyphsPutOneCellEach) {
  for (int c : {0x1b, int('['), int('6'), int('n'), int('\r'), int('\n'), int('\b'), 0x07, 0x00, 0x7f})
    dos_put_glyph(c);
  EXPECT_EQ(drain_keys(), "");
  expect_cursor(0, 10);
  EXPECT_EQ(ch(0, 0), 0x1b);
  EXPECT_EQ(ch(0, 4), '\r');
  EXPECT_EQ(ch(0, 9), 0x7f);
}

// Every conversion the program uses formats as printf does.
TEST_F(Console, PrintfConversionsAsTheCLibrary) {
  std::string sink;
  console_capture(&sink);
  long big = 123456789L;
  int n = dos_printf("[%5d|%-4u|%02X|%ld|%lu|%.2d|%3.1f|%*s|%-*.*s|%c|%%|%zu|%1.1s]", -42, 7u, 0xab, big,
                     4000000000UL, 3, 2.25, 4, "ab", 5, 2, "xyz", 'Q', size_t(9), "Hi");
  console_capture(nullptr);
  const char* want = "[  -42|7   |AB|123456789|4000000000|03|2.2|  ab|xy   |Q|%|9|H]";
  EXPECT_EQ(sink, want);
  EXPECT_EQ(n, int(std::strlen(want)));
}

// ------------------------------------------------------------- renderer

// A small terminal: enough of xterm to replay what the renderer sends.
struct Cell {
  uint32_t code = ' ';
  int foreground = 0, background = 0;  // SGR codes; 0 the default
  bool bold = false, underline = false, blink = false, reverse = false;
};

struct Model {
  int rows, columns;
  std::vector<Cell> cells;
  int row = 0, column = 0;
  Cell pen;
  bool cursor_visible = true;
  int cursor_style = 0;
  Model(int r, int c) : rows(r), columns(c), cells(size_t(r * c)) {}
  Cell& at(int r, int c) { return cells[size_t(r * columns + c)]; }

  void erase(int r, int from, int to) {
    for (int c = from; c < to && c < columns; ++c) {
      Cell blank;
      blank.foreground = pen.foreground;
      blank.background = pen.background;
      at(r, c) = blank;
    }
  }

  void sgr(const std::vector<int>& codes) {
    for (int code : codes) {
      if (code == 0)
        pen = Cell();
      else if (code == 1)
        pen.bold = true;
      else if (code == 22)
        pen.bold = false;
      else if (code == 4)
        pen.underline = true;
      else if (code == 24)
        pen.underline = false;
      else if (code == 5)
        pen.blink = true;
      else if (code == 25)
        pen.blink = false;
      else if (code == 7)
        pen.reverse = true;
      else if (code == 27)
        pen.reverse = false;
      else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97))
        pen.foreground = code;
      else if (code == 39)
        pen.foreground = 0;
      else if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107))
        pen.background = code;
      else if (code == 49)
        pen.background = 0;
      else
        ADD_FAILURE() << "unexpected SGR " << code;
    }
  }

  // Applies the bytes; fails the test on anything it does not know.
  void feed(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      uint8_t b = uint8_t(bytes[i]);
      if (b == 0x1B) {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[');
        size_t j = i + 2;
        std::string params;
        while (j < bytes.size() && (bytes[j] < 0x40 || bytes[j] > 0x7E)) params += bytes[j++];
        ASSERT_LT(j, bytes.size());
        char final = bytes[j];
        i = j + 1;
        bool private_mode = !params.empty() && params[0] == '?';
        std::vector<int> n;
        std::string digits = private_mode ? params.substr(1) : params;
        bool space = !digits.empty() && digits.back() == ' ';
        if (space) digits.pop_back();
        size_t k = 0;
        do {
          size_t e = digits.find(';', k);
          std::string part = digits.substr(k, e == std::string::npos ? std::string::npos : e - k);
          n.push_back(part.empty() ? -1 : std::stoi(part));
          k = e == std::string::npos ? std::string::npos : e + 1;
        } while (k != std::string::npos);
        auto p = [&n](size_t index, int fallback) {
          return index < n.size() && n[index] >= 0 ? n[index] : fallback;
        };
        if (private_mode) {
          ASSERT_EQ(p(0, 0), 25);
          cursor_visible = final == 'h';
        } else if (space && final == 'q') {
          cursor_style = p(0, 0);
        } else if (final == 'H') {
          row = p(0, 1) - 1;
          column = p(1, 1) - 1;
        } else if (final == 'C') {
          column += p(0, 1);
        } else if (final == 'D') {
          column -= p(0, 1);
        } else if (final == 'K') {
          ASSERT_EQ(p(0, 0), 0);
          erase(row, column, columns);
        } else if (final == 'X') {
          erase(row, column, column + p(0, 1));
        } else if (final == 'J') {
          ASSERT_EQ(p(0, 0), 2);
          for (int r = 0; r < rows; ++r) erase(r, 0, columns);
        } else if (final == 'm') {
          std::vector<int> codes;
          for (int v : n) codes.push_back(v < 0 ? 0 : v);
          sgr(codes);
        } else {
          ADD_FAILURE() << "unexpected sequence final " << final;
        }
        continue;
      }
      if (b == '\r') {
        column = 0;
        ++i;
        continue;
      }
      if (b == '\n') {
        ASSERT_LT(row + 1, rows);
        ++row;
        ++i;
        continue;
      }
      ASSERT_GE(b, 0x20) << "raw control byte sent";
      uint32_t code;
      size_t length;
      if (b < 0x80) {
        code = b;
        length = 1;
      } else if (b < 0xE0) {
        code = b & 0x1F;
        length = 2;
      } else if (b < 0xF0) {
        code = b & 0x0F;
        length = 3;
      } else {
        code = b & 0x07;
        length = 4;
      }
      for (size_t k = 1; k < length; ++k) code = code << 6 | (uint8_t(bytes[i + k]) & 0x3F);
      i += length;
      ASSERT_GE(row, 0);
      ASSERT_LT(row, rows);
      ASSERT_GE(column, 0);
      ASSERT_LT(column, columns);
      Cell c = pen;
      c.code = code;
      at(row, column) = c;
      if (column < columns - 1) ++column;  // the last column: pending wrap, never relied on
    }
  }
};

// The stream back-end (standard output a log): what reaches the file
// descriptor, each line as the screen shows it.
std::string stream_output(const std::vector<const char*>& pieces) {
  int saved = dup(STDOUT_FILENO);
  int pipe_ends[2];
  if (saved < 0 || pipe(pipe_ends) != 0) return "no pipe";
  dup2(pipe_ends[1], STDOUT_FILENO);
  console_backend_for_tests(BACKEND_STREAM);
  for (const char* piece : pieces) {
    if (piece == nullptr)
      terminal_stream_show();  // the program waits: a prompt is to show
    else
      dos_puts(piece);
  }
  terminal_stream_flush();
  console_backend_for_tests(BACKEND_TESTS);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(pipe_ends[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
  close(pipe_ends[0]);
  return out;
}

TEST_F(Console, StreamWritesEachLineAsTheScreenShowsIt) {
  struct Case {
    std::vector<const char*> pieces;  // nullptr: the program waits
    const char* written;
  };
  const Case cases[] = {
      // Figures overwritten by the next one, the last by the text after it.
      {{"Sorting...", "  0%\b\b\b\b", " 50%\b\b\b\b", "Done.\n"}, "Sorting...Done.\n"},
      // A figure nothing overwrites keeps its last value.
      {{"Reading...", "  7%\b\b\b\b", " 42%\b\b\b\b", "\n", "Next\n"}, "Reading... 42%\nNext\n"},
      // A wait in the middle of a count: the line as far as the cursor goes
      // out, the figure after it stays open.
      {{"Zap...", "  3%\b\b\b\b", nullptr, " 99%\b\b\b\b", nullptr, "\n"}, "Zap... 99%\n"},
      // A prompt shows while the program waits; what is typed after it is
      // edited in the line as on the screen.
      {{"Name: ", nullptr, "Ada", "\b\b", "x", "\n"}, "Name: Axa\n"},
      // Code page 437 as UTF-8; a backspace at the line's start stays there.
      {{"\b\xC9\xCD\xBB", "\b", "\xB7\n"}, "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x96\n"},
      // The end of the run writes an unfinished line whole.
      {{"Checking... ", " 12%\b\b\b\b"}, "Checking...  12%"},
  };
  for (const Case& c : cases) EXPECT_EQ(stream_output(c.pieces), c.written) << c.written;
}

const int pc_to_sgr[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// What a colour cell must look like.
void expect_colour_cell(Model& m, int r, int c, uint8_t character, uint8_t attribute, bool blink) {
  Cell& cell = m.at(r, c);
  ASSERT_EQ(cell.code, cp437_to_unicode(character)) << "row " << r << " column " << c;
  int background = (attribute >> 4) & (blink ? 7 : 15);
  int expect_bg = (background < 8 ? 40 : 100) + pc_to_sgr[background & 7];
  ASSERT_EQ(cell.background, expect_bg) << "row " << r << " column " << c;
  if (character != ' ' && character != 0) {
    int fg = attribute & 15;
    ASSERT_EQ(cell.foreground, (fg < 8 ? 30 : 90) + pc_to_sgr[fg & 7]) << "row " << r << " column " << c;
    ASSERT_EQ(cell.blink, blink && (attribute & 0x80)) << "row " << r << " column " << c;
  }
}

class Renderer : public testing::Test {
 protected:
  uint8_t memory[25 * 80 * 2];
  RenderTarget target;
  RenderFrame frame;
  Model model{25, 80};

  void SetUp() override {
    for (int i = 0; i < 25 * 80; ++i) {
      memory[i * 2] = ' ';
      memory[i * 2 + 1] = 0x07;
    }
    target.rows = 25;
    target.columns = 80;
    frame = RenderFrame{memory, 80, false, true, 24, 0, true, false};
  }
  void put(int r, int c, uint8_t character, uint8_t attribute) {
    memory[(r * 80 + c) * 2] = character;
    memory[(r * 80 + c) * 2 + 1] = attribute;
  }
  void text(int r, int c, const char* s, uint8_t attribute) {
    for (; *s; ++s, ++c) put(r, c, uint8_t(*s), attribute);
  }
  // A screen of the record kind: a double box, a divider, labels, values,
  // a coloured status row.
  void record_screen(uint8_t value_colour) {
    for (int c = 0; c < 80; ++c) {
      put(0, c, 0xCD, 0x0B);
      put(23, c, 0xCD, 0x0B);
      put(10, c, 0xC4, 0x03);
    }
    put(0, 0, 0xC9, 0x0B);
    put(0, 79, 0xBB, 0x0B);
    put(23, 0, 0xC8, 0x0B);
    put(23, 79, 0xBC, 0x0B);
    for (int r = 1; r < 23; ++r) {
      put(r, 0, 0xBA, 0x0B);
      put(r, 79, 0xBA, 0x0B);
    }
    text(2, 2, "N)ame :", 0x0E);
    text(2, 10, "Ada Lovelace", value_colour);
    text(3, 2, "C)ity :", 0x0E);
    text(3, 10, "London", value_colour);
    text(5, 2, "\x01\x02\x03\x7f", 0x1F);
    for (int c = 0; c < 80; ++c) put(24, c, ' ', 0x70);
    text(24, 1, "Status", 0x70);
    put(2, 1, 0xDB, 0x8C);
  }
  std::string render() {
    std::string out;
    render_frame(&target, &frame, out);
    model.feed(out);
    return out;
  }
  void expect_model_matches() {
    for (int r = 0; r < 25; ++r)
      for (int c = 0; c < 80; ++c)
        expect_colour_cell(model, r, c, memory[(r * 80 + c) * 2], memory[(r * 80 + c) * 2 + 1], frame.blink);
  }
};

TEST_F(Renderer, FirstFrameClearsAndPaintsWhatIsNotBlank) {
  record_screen(0x0F);
  std::string out = render();
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  expect_model_matches();
  EXPECT_LT(out.size(), 1500u) << "blank cells should come from the clear";
}

TEST_F(Renderer, NothingChangedSendsNothing) {
  record_screen(0x0F);
  render();
  EXPECT_EQ(render(), "");
}

TEST_F(Renderer, OnlyChangedCellsAreSent) {
  record_screen(0x0F);
  render();
  text(3, 10, "Paris ", 0x0F);  // "London" -> "Paris "
  std::string out = render();
  expect_model_matches();
  EXPECT_EQ(out.find("Ada"), std::string::npos);
  EXPECT_EQ(out.find("ame"), std::string::npos);
  EXPECT_NE(out.find("Paris"), std::string::npos);
  EXPECT_LT(out.size(), 30u) << out;
}

TEST_F(Renderer, ColourChangeAloneIsSent) {
  record_screen(0x0F);
  render();
  for (int c = 10; c < 22; ++c) memory[(2 * 80 + c) * 2 + 1] = 0x0A;
  std::string out = render();
  expect_model_matches();
  EXPECT_NE(out.find("\x1b[92;40m"), std::string::npos) << out;  // from the status row's pen
  EXPECT_NE(out.find("Ada Lovelace"), std::string::npos);
}

TEST_F(Renderer, GlyphsOfTheControlCodes) {
  for (int c = 1; c < 32; ++c) put(7, c, uint8_t(c), 0x07);
  put(7, 32, 0x7F, 0x07);
  put(7, 33, 0x00, 0x07);
  std::string out = render();
  expect_model_matches();
  for (const char* glyph : {"☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼", "►",
                            "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼", "⌂"})
    EXPECT_NE(out.find(glyph), std::string::npos) << glyph;
}

TEST_F(Renderer, GraphicRendition) {
  struct {
    uint8_t attribute;
    bool blink;
    const char* sgr;  // what goes out after the light grey of the clear
  } cases[] = {
      {0x1E, true, "\x1b[93;44m"},   {0x04, true, "\x1b[31m"},    {0x8C, true, "\x1b[5;91m"},
      {0x8C, false, "\x1b[91;100m"}, {0x70, true, "\x1b[30;47m"}, {0xF1, false, "\x1b[34;107m"},
  };
  for (const auto& c : cases) {
    SetUp();
    target = RenderTarget();
    target.rows = 25;
    target.columns = 80;
    model = Model(25, 80);
    frame.blink = c.blink;
    put(4, 4, 'A', c.attribute);
    std::string out = render();
    expect_model_matches();
    EXPECT_NE(out.find(std::string(c.sgr) + "A"), std::string::npos)
        << std::hex << int(c.attribute) << " " << out;
  }
}

TEST_F(Renderer, MonochromeAttributes) {
  frame.mono = true;
  struct {
    uint8_t attribute;
    bool underline, bold, reverse, hidden;
  } cases[] = {
      {0x07, false, false, false, false}, {0x01, true, false, false, false},
      {0x0F, false, true, false, false},  {0x70, false, false, true, false},
      {0x09, true, true, false, false},   {0x00, false, false, false, true},
  };
  int column = 0;
  for (const auto& c : cases) put(1, column++, 'M', c.attribute);
  render();
  column = 0;
  for (const auto& c : cases) {
    Cell& cell = model.at(1, column++);
    EXPECT_EQ(cell.code, c.hidden ? uint32_t(' ') : uint32_t('M')) << std::hex << int(c.attribute);
    EXPECT_EQ(cell.underline, c.underline) << std::hex << int(c.attribute);
    EXPECT_EQ(cell.bold, c.bold) << std::hex << int(c.attribute);
    EXPECT_EQ(cell.reverse, c.reverse) << std::hex << int(c.attribute);
    EXPECT_EQ(cell.foreground, 0);  // the terminal's own colours
  }
}

TEST_F(Renderer, CursorPositionVisibilityAndShape) {
  frame.cursor_row = 12;
  frame.cursor_column = 30;
  frame.cursor_block = true;
  std::string out = render();
  EXPECT_EQ(model.row, 12);
  EXPECT_EQ(model.column, 30);
  EXPECT_TRUE(model.cursor_visible);
  EXPECT_EQ(model.cursor_style, 1);
  frame.cursor_visible = false;
  out = render();
  EXPECT_EQ(out, "\x1b[?25l");
  EXPECT_FALSE(model.cursor_visible);
  frame.cursor_visible = true;
  frame.cursor_block = false;
  render();
  EXPECT_TRUE(model.cursor_visible);
  EXPECT_EQ(model.cursor_style, 3);
  frame.cursor_row = 30;  // off the screen: hidden
  render();
  EXPECT_FALSE(model.cursor_visible);
}

TEST_F(Renderer, TerminalWithoutBackgroundErasePaintsEveryCell) {
  target.bce = false;
  record_screen(0x0F);
  std::string out = render();
  expect_model_matches();
  EXPECT_EQ(out.find("\x1b[K"), std::string::npos);
  EXPECT_GT(out.size(), 2000u);  // every cell, the blank ones too
}

TEST_F(Renderer, SmallerTerminalIsClipped) {
  target.rows = 20;
  target.columns = 70;
  model = Model(20, 70);
  record_screen(0x0F);
  render();  // the model fails on any write outside 20 x 70
  EXPECT_EQ(model.at(2, 10).code, uint32_t('A'));
}

// On a terminal wider than the adapter (more than 160 columns) the columns
// past the adapter's last one are never drawn, so no erase may reach them.
TEST_F(Renderer, ColumnsPastTheAdapterStayAsTheClearLeftThem) {
  target.columns = 90;
  model = Model(25, 90);
  record_screen(0x0F);
  render();
  for (int c = 0; c < 80; ++c) put(24, c, ' ', 0x10);  // the prompt row in blue, to the adapter's edge
  for (int c = 40; c < 80; ++c) put(12, c, ' ', 0x47);
  render();
  expect_model_matches();
  for (int r = 0; r < 25; ++r)
    for (int c = 80; c < 90; ++c) ASSERT_EQ(model.at(r, c).background, 40) << "row " << r << " column " << c;
}

TEST_F(Renderer, ManyRandomFramesReplayExactly) {
  uint32_t seed = 12345;
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
  record_screen(0x0F);
  render();
  for (int frame_number = 0; frame_number < 200; ++frame_number) {
    int changes = int(next() % 40);
    for (int i = 0; i < changes; ++i) {
      int r = int(next() % 25), c = int(next() % 80), run = int(next() % 20);
      uint8_t character = uint8_t(next() % 3 == 0 ? ' ' : next());
      uint8_t attribute = uint8_t(next());
      for (int k = 0; k < run && c + k < 80; ++k) put(r, c + k, character, attribute);
    }
    frame.blink = next() % 8 != 0;
    frame.cursor_row = int(next() % 25);
    frame.cursor_column = int(next() % 80);
    render();
    ASSERT_NO_FATAL_FAILURE(expect_model_matches()) << "frame " << frame_number;
  }
}

}  // namespace
