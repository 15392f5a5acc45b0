// Screen output: the three writing modes cell by cell, composing into an
// image, the prompt line, the cursor and the graphics translation.
#include "console/screen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/settings.h"
#include "platform/adapter.h"
#include "platform/dos.h"

namespace {

// Fixture for the screen tests. Each one starts from an 80 by 25 colour screen, default options,
// no ANSI driver and an empty keyboard buffer, so a test sets just what it changes. Global state
// is shared between tests, hence the reset in SetUp.
class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_init_for_tests();
    video_set_geometry(80, 25);
    options = IniOptions{};
    run_state.ansi_detected = false;
    set_video_segment(VIDEO_COLOR_SEGMENT);
    kbd_clear();
    output.clear();
    console_capture(&output);
  }
  // The capture writes through a pointer to a member of this fixture, so it has to end before the
  // fixture object is destroyed.
  void TearDown() override { console_capture(nullptr); }

  // Cell (column, row) of the active video memory, whose rows are
  // bios_columns() cells wide.
  static const uint8_t* video_cell(int column, int row) {
    // Columns and rows count from 1, and a cell is two bytes, the character and then its
    // attribute. The row stride follows the adapter: at 132 columns, cell (1, 2) lies at byte 264.
    return video_memory(VIDEO_COLOR_SEGMENT) + ((row - 1) * bios_columns() + (column - 1)) * 2;
  }
  // The image keeps 80 cells a row whatever the adapter's width, so cell (1, 2) is at byte 160. On
  // video memory this gives the right cell only while the adapter is 80 columns wide.
  static const uint8_t* image_cell(const uint8_t* image, int column, int row) {
    return image + ((row - 1) * 80 + (column - 1)) * 2;
  }
  // Characters of a row of video memory, columns first to last.
  static std::string video_text(int row, int first, int last) {
    std::string text;
    for (int c = first; c <= last; ++c) text += char(video_cell(c, row)[0]);
    return text;
  }
  // An image in which every cell is told apart from its neighbours: the
  // character depends on both coordinates, the colour on the row.
  static void fill_pattern() {
    for (int r = 1; r <= 25; ++r)
      for (int c = 1; c <= 80; ++c) {
        uint8_t* cell = screen_buffer + ((r - 1) * 80 + (c - 1)) * 2;
        // The characters run from 33 to 122, so NUL, space and '~' do not occur and can serve as
        // marks. Cell (1, 1) gets 33 + 8 = 41, which is ')'.
        cell[0] = uint8_t('!' + (r * 7 + c) % 90);
        // Attributes run from 0x11 in row 1 to 0x29 in row 25. None equals the 0x07 that tests use
        // as the video background.
        cell[1] = uint8_t(0x10 + r);
      }
  }
  static void fill_video(uint8_t character, uint8_t attribute) {
    uint8_t* vm = video_memory(VIDEO_COLOR_SEGMENT);
    // Fills the full adapter width, so on a wide screen the cells right of column 80 hold known
    // values too.
    for (int i = 0; i < 25 * bios_columns(); ++i) {
      vm[i * 2] = character;
      vm[i * 2 + 1] = attribute;
    }
  }

  // Collects the text the program sends to the console. Direct and BIOS writes are expected to
  // leave it empty.
  std::string output;
};

// ----------------------------------------------------------- DOS writes

struct DosWritesCase {
  const char* name;
  uint16_t flags;
  bool ansi;
  // What is sent ahead of the first row: the ANSI home sequence with a driver, a plain newline
  // without one.
  const char* prefix;
};

class DosWritesImage : public ScreenTest, public ::testing::WithParamInterface<DosWritesCase> {};

TEST_P(DosWritesImage, RowsOneTo24ColumnsOneTo79WithoutColours) {
  const DosWritesCase& c = GetParam();
  options.option_flags = c.flags;
  run_state.ansi_detected = c.ansi;
  fill_pattern();
  // Row 25 and column 80 carry a mark (outside the pattern) that must never be sent.
  for (int col = 1; col <= 80; ++col) screen_buffer[(24 * 80 + col - 1) * 2] = '~';
  for (int row = 1; row <= 25; ++row) screen_buffer[((row - 1) * 80 + 79) * 2] = '~';

  show_screen();

  std::string expected = c.prefix;
  // Each row adds 79 characters and CR LF, 81 bytes in all, and row 24 ends with CR LF like the
  // others. That makes 24 * 81 = 1944 bytes after the prefix.
  for (int row = 1; row <= 24; ++row) {
    for (int col = 1; col <= 79; ++col) expected += char(image_cell(screen_buffer, col, row)[0]);
    expected += "\r\n";
  }
  EXPECT_EQ(output, expected);
  EXPECT_EQ(output.find('~'), std::string::npos);
  // No colour: the only escape sequence is the home of the ANSI driver.
  EXPECT_EQ(output.rfind('\x1b'), c.ansi ? 0u : std::string::npos);
}

// The last case sets the BIOS bit together with the DOS style and still expects text output, so
// the DOS style takes precedence.
INSTANTIATE_TEST_SUITE_P(
    Modes, DosWritesImage,
    ::testing::Values(DosWritesCase{"DosWritesAnsi", OPT_DOS_WRITES, true, "\x1b[H"},
                      DosWritesCase{"DosWritesNoDriver", OPT_DOS_WRITES, false, "\n"},
                      DosWritesCase{"DosStyleAnsi", OPT_DOS_STYLE, true, "\x1b[H"},
                      DosWritesCase{"DosStyleWithBiosBit", OPT_DOS_STYLE | OPT_BIOS_WRITES, false, "\n"}),
    [](const ::testing::TestParamInfo<DosWritesCase>& info) { return std::string(info.param.name); });

TEST_F(ScreenTest, DosWritesLeavesVideoMemoryAlone) {
  options.option_flags = OPT_DOS_WRITES;
  run_state.ansi_detected = true;
  fill_pattern();
  screen_buffer[0] = 'Q';
  // 0x4E lies outside the pattern's attributes, so finding it in video memory could only mean that
  // the image's colour was copied there.
  screen_buffer[1] = 0x4E;
  output.clear();
  show_screen();
  // The driver put the characters there, but never a colour of the image.
  EXPECT_EQ(video_cell(1, 1)[0], 'Q');
  EXPECT_NE(video_cell(1, 1)[1], 0x4E);
  EXPECT_NE(video_cell(5, 3)[1], image_cell(screen_buffer, 5, 3)[1]);
}

// ------------------------------------------------------ direct and BIOS

struct DirectCase {
  int columns;
};

// The parameter is the adapter's width in columns.
class DirectWrites : public ScreenTest, public ::testing::WithParamInterface<int> {};

TEST_P(DirectWrites, EightyCellRowsStartEveryAdapterRow) {
  const int columns = GetParam();
  video_set_geometry(columns, 25);
  // The segment is selected again after the geometry changes, as SetUp did it for 80 columns. The
  // assertion below makes sure the new width is in force before cells are compared.
  set_video_segment(VIDEO_COLOR_SEGMENT);
  ASSERT_EQ(bios_columns(), columns);
  fill_video('.', 0x07);
  fill_pattern();

  // At 100 columns, row 2 starts at byte 160 of the image but at byte 200 of video memory. One
  // straight copy of the whole image would shift every row after the first.
  show_screen();

  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const uint8_t* shown = video_cell(col, row);
      const uint8_t* cell = image_cell(screen_buffer, col, row);
      ASSERT_EQ(shown[0], cell[0]) << "column " << col << " row " << row;
      ASSERT_EQ(shown[1], cell[1]) << "column " << col << " row " << row;
    }
    // The cells beyond the image keep the '.' and 0x07 of the background. At 80 columns this loop
    // does not run.
    for (int col = 81; col <= columns; ++col) {
      ASSERT_EQ(video_cell(col, row)[0], '.') << "column " << col << " row " << row;
      ASSERT_EQ(video_cell(col, row)[1], 0x07) << "column " << col << " row " << row;
    }
  }
  EXPECT_EQ(cursor_row(), 25);
  EXPECT_EQ(cursor_column(), 1);
  EXPECT_EQ(output, "");
}

INSTANTIATE_TEST_SUITE_P(Widths, DirectWrites, ::testing::Values(80, 100, 132, 160),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "Columns";
                         });

TEST_F(ScreenTest, BiosWritesShowEveryCellAndRestoreTheCursor) {
  options.option_flags = OPT_BIOS_WRITES;
  video_set_geometry(132, 25);
  set_video_segment(VIDEO_COLOR_SEGMENT);
  fill_video('.', 0x07);
  fill_pattern();
  // The shape 3,9 has to be back after the pass, but the position does not come back:
  // bios_set_cursor counts from 0, so the cursor starts at row 11, column 41, and is expected at
  // row 25, column 1.
  bios_set_cursor_shape(3, 9);
  bios_set_cursor(0, 10, 40);

  show_screen();

  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) {
      ASSERT_EQ(video_cell(col, row)[0], image_cell(screen_buffer, col, row)[0]);
      ASSERT_EQ(video_cell(col, row)[1], image_cell(screen_buffer, col, row)[1]);
    }
  EXPECT_EQ(video_cell(81, 1)[0], '.');
  int start = 0, end = 0;
  bios_get_cursor_shape(&start, &end);
  EXPECT_EQ(start, 3);
  EXPECT_EQ(end, 9);
  EXPECT_EQ(cursor_row(), 25);
  EXPECT_EQ(cursor_column(), 1);
}

TEST_F(ScreenTest, NullVideoMemoryIsReportedAndNothingShown) {
  fill_video('.', 0x07);
  fill_pattern();
  // The real target is kept and put back right after the call, so that the null pointer does not
  // outlive this test.
  uint8_t* kept = video_target();
  video_target_for_tests(nullptr);
  const uint64_t paused = platform_paused_ms();
  show_screen();
  video_target_for_tests(kept);
  EXPECT_EQ(output, "NULL Pointer!");
  // The pause is measured as a difference, so time paused before the call does not count.
  EXPECT_EQ(platform_paused_ms() - paused, 1000u);
  // The pattern has '1' in cell (2, 2), from 33 + 16, so a '.' there shows that the image was not
  // copied.
  EXPECT_EQ(video_cell(2, 2)[0], '.');
}

// Which memory the terminal shows after the video choice.  BIOS and DOS
// writes go through the adapter in use, so a monochrome adapter keeps
// showing (and rendering with monochrome attributes) its own memory, though
// the program's pointer stays at B800h; direct writes show the memory they
// go to.
struct ShownSegmentCase {
  const char* name;
  bool mono_adapter;
  uint16_t flags;
  uint16_t segment;  // what start-up chose
  bool shown_mono;
};

class ShownSegment : public ScreenTest, public ::testing::WithParamInterface<ShownSegmentCase> {};

TEST_P(ShownSegment, FollowsTheWritingMode) {
  const ShownSegmentCase& c = GetParam();
  // Replaces the colour adapter of SetUp. The segment is chosen afterwards, because it may differ
  // from the adapter's own memory.
  video_reset(80, 25, c.mono_adapter);
  options.option_flags = c.flags;
  set_video_segment(c.segment);
  // The program's pointer follows the chosen segment with either adapter. In MonoBios it therefore
  // points to colour memory while the terminal shows monochrome memory.
  EXPECT_EQ(video_target(), video_memory(c.segment));
  EXPECT_EQ(video_shown_mono(), c.shown_mono);

  // What the BIOS pass writes is what the terminal shows.
  fill_pattern();
  show_screen();
  const uint8_t* shown = video_shown_memory();
  // Compares the first byte and the last byte, 3999, of the 4000-byte image. DOS writes carry no
  // colours, so the comparison is made for the BIOS cases alone.
  if (c.flags & OPT_BIOS_WRITES) {
    EXPECT_EQ(shown[0], screen_buffer[0]);
    EXPECT_EQ(shown[(24 * 80 + 79) * 2 + 1], screen_buffer[(24 * 80 + 79) * 2 + 1]);
  }
  // Leaves a colour adapter behind for the tests that run next in this process.
  video_reset(80, 25, false);
}

// MonoBios and MonoForcedColour share the adapter and the segment and differ in the writing mode,
// which alone turns the expected answer from monochrome to colour.
INSTANTIATE_TEST_SUITE_P(
    Modes, ShownSegment,
    ::testing::Values(
        ShownSegmentCase{"MonoBios", true, OPT_FORCED_VIDEO | OPT_BIOS_WRITES, VIDEO_COLOR_SEGMENT, true},
        ShownSegmentCase{"MonoDos", true, OPT_FORCED_VIDEO | OPT_DOS_WRITES, VIDEO_COLOR_SEGMENT, true},
        ShownSegmentCase{"MonoDosStyle", true, OPT_DOS_STYLE, VIDEO_COLOR_SEGMENT, true},
        ShownSegmentCase{"MonoAutodetect", true, 0, VIDEO_MONO_SEGMENT, true},
        ShownSegmentCase{"MonoForcedColour", true, OPT_FORCED_VIDEO | OPT_COLOR, VIDEO_COLOR_SEGMENT, false},
        ShownSegmentCase{"ColourBios", false, OPT_FORCED_VIDEO | OPT_BIOS_WRITES, VIDEO_COLOR_SEGMENT, false},
        ShownSegmentCase{"ColourDos", false, OPT_FORCED_VIDEO | OPT_DOS_WRITES, VIDEO_COLOR_SEGMENT, false},
        ShownSegmentCase{"ColourForcedMono", false, OPT_FORCED_VIDEO | OPT_MONO, VIDEO_MONO_SEGMENT, true}),
    [](const ::testing::TestParamInfo<ShownSegmentCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ translation

TEST_F(ScreenTest, TranslatedDoubleBoxShowsAsciiWhileTheImageKeepsIbmCharacters) {
  // Everything outside the box stays NUL, which the check of cell (1, 1) below depends on.
  std::memset(screen_buffer, 0, sizeof screen_buffer);
  put_text(10, 5, screen_buffer, "%s", "\xC9\xCD\xBB");
  put_text(10, 6, screen_buffer, "%s", "\xBA \xBA");
  put_text(10, 7, screen_buffer, "%s", "\xC8\xCD\xBC");
  const std::string box[3] = {"/-\\", "| |", "\\-/"};
  const std::string ibm[3] = {"\xC9\xCD\xBB", "\xBA \xBA", "\xC8\xCD\xBC"};

  struct Mode {
    uint16_t flags;
  } modes[] = {{OPT_TRANSLATE_GRAPHICS}, {OPT_TRANSLATE_GRAPHICS | OPT_BIOS_WRITES}};
  for (const Mode& m : modes) {
    options.option_flags = m.flags;
    // The refill removes the box drawn by the previous mode, so the second mode cannot pass on
    // what the first one left.
    fill_video('.', 0x07);
    show_screen();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(video_text(5 + i, 10, 12), box[i]) << "flags " << m.flags;
      std::string kept;
      // The image is read back after the output, since translation belongs to the way out and must
      // not alter the stored characters. The last step of this test, with the option off, needs
      // them intact.
      for (int c = 10; c <= 12; ++c) kept += char(image_cell(screen_buffer, c, 5 + i)[0]);
      EXPECT_EQ(kept, ibm[i]);
    }
    // NUL cells of the image show as spaces.
    EXPECT_EQ(video_cell(1, 1)[0], ' ');
  }

  options.option_flags = OPT_DOS_WRITES | OPT_TRANSLATE_GRAPHICS;
  output.clear();
  show_screen();
  // This is offset 325. Column 10 is 9 bytes further, at 334, and the next two box rows follow 81
  // bytes apart, at 415 and 496. The single leading byte holds because SetUp leaves the ANSI
  // driver off; its home sequence would take three.
  const size_t row5 = 1 + 4 * 81;  // after "\n", four rows of 79 + "\r\n"
  EXPECT_EQ(output.substr(row5 + 9, 3), "/-\\");
  EXPECT_EQ(output.substr(row5 + 81 + 9, 3), "| |");
  EXPECT_EQ(output.substr(row5 + 162 + 9, 3), "\\-/");

  options.option_flags = 0;
  show_screen();
  EXPECT_EQ(video_text(5, 10, 12), ibm[0]);
}

TEST_F(ScreenTest, GraphicsTableChangesSeventyFiveCodes) {
  int changed = 0;
  // Adds one for each code that the table maps to something else. The total guards the codes that
  // the samples below do not list against gaining or losing a translation.
  for (int i = 0; i < 256; ++i) changed += graphics_table[i] != i;
  EXPECT_EQ(changed, 75);
  struct Entry {
    // A pair of equal values is a code that must pass unchanged. Several pairs sit at the edge of
    // a translated range, such as 0xA8, which is kept, beside 0xA9, which becomes '/'.
    uint8_t code, shown;
  } entries[] = {{0x00, ' '}, {0x01, 0x01}, {0x03, ' '},  {0x0B, ' '},  {0x0D, 0x0D}, {0x0E, ' '},
                 {0x1F, ' '}, {0x7F, ' '},  {0x80, 0x80}, {0xA8, 0xA8}, {0xA9, '/'},  {0xAA, '\\'},
                 {0xAE, '<'}, {0xAF, '>'},  {0xB0, '='},  {0xB1, '!'},  {0xB2, '*'},  {0xB3, '|'},
                 {0xC4, '-'}, {0xC5, '+'},  {0xDA, '/'},  {0xBF, '\\'}, {0xC0, '\\'}, {0xD9, '/'},
                 {0xDB, '#'}, {0xDC, '_'},  {0xDD, '['},  {0xDE, ']'},  {0xDF, '~'},  {0xE0, 0xE0},
                 {0xFE, '%'}, {0xFF, 0xFF}, {'A', 'A'}};
  for (const Entry& e : entries) EXPECT_EQ(graphics_table[e.code], e.shown) << std::hex << int(e.code);
}

TEST_F(ScreenTest, TranslateGraphicsOnlyWhenTheOptionIsSet) {
  // An array and not a literal, because the translation works in place. Both calls use the same
  // text, so the first must leave it whole for the second.
  char text[] = "\xDA\xC4\xBF x \xB3\xDB\xFE";
  translate_graphics(text);
  EXPECT_STREQ(text, "\xDA\xC4\xBF x \xB3\xDB\xFE");
  options.option_flags = OPT_TRANSLATE_GRAPHICS;
  translate_graphics(text);
  EXPECT_STREQ(text, "/-\\ x |#%");
}

// -------------------------------------------------------------- composing

TEST_F(ScreenTest, PutTextWrapsAndKeepsColours) {
  uint8_t image[SCREEN_BYTES];
  std::memset(image, 0x11, sizeof image);
  // "ABC-427" has seven characters. Five fill columns 76 to 80 of row 3 and two go on at column 1
  // of row 4. Column 3 there keeps its 0x11, so no terminating NUL is written to the image.
  EXPECT_EQ(put_text(76, 3, image, "%s-%d", "ABC", 427), 7);
  std::string row3, row4;
  for (int c = 76; c <= 80; ++c) row3 += char(image_cell(image, c, 3)[0]);
  for (int c = 1; c <= 3; ++c) row4 += char(image_cell(image, c, 4)[0]);
  EXPECT_EQ(row3, "ABC-4");
  EXPECT_EQ(row4, "27\x11");
  for (int c = 76; c <= 80; ++c) EXPECT_EQ(image_cell(image, c, 3)[1], 0x11);
  EXPECT_EQ(image_cell(image, 75, 3)[0], 0x11);

  // A null image and an empty text both return 0, and the empty text leaves the image as it was.
  EXPECT_EQ(put_text(1, 1, nullptr, "%s", "lost"), 0);
  EXPECT_EQ(put_text(1, 1, image, "%s", ""), 0);
  EXPECT_EQ(image_cell(image, 1, 1)[0], 0x11);
}

TEST_F(ScreenTest, PutTextKeepsAtMost199Characters) {
  uint8_t image[SCREEN_BYTES];
  std::memset(image, 0, sizeof image);
  const std::string long_text(250, 'x');
  EXPECT_EQ(put_text(1, 1, image, "%s", long_text.c_str()), 199);
  // Characters 1 to 160 fill two rows, so number 199 falls on column 39 of row 3 and column 40
  // stays untouched.
  EXPECT_EQ(image_cell(image, 39, 3)[0], 'x');  // character 199
  EXPECT_EQ(image_cell(image, 40, 3)[0], 0);
}

struct PaintCase {
  const char* name;
  uint16_t flags;
  bool onto_video;  // the target is the video memory itself
  bool wraps;       // the run goes on at column 1 of the next row
};

class PaintCells : public ScreenTest, public ::testing::WithParamInterface<PaintCase> {};

TEST_P(PaintCells, RunPastColumn80) {
  const PaintCase& c = GetParam();
  options.option_flags = c.flags;
  fill_video('v', 0x07);
  fill_pattern();
  // image_cell can address either target here, because SetUp made the adapter as wide as the
  // image.
  uint8_t* target = c.onto_video ? video_target() : screen_buffer;
  bios_set_cursor(0, 20, 5);
  bios_set_cursor_shape(6, 7);

  // Ten cells from column 75 are six in row 3, up to column 80, and four in row 4 if the run
  // wraps. Columns 74 and 5 lie just outside the run and must keep their colours.
  paint_cells(75, 3, 0x4F, 10, target);

  for (int col = 74; col <= 80; ++col) {
    const uint8_t* cell = image_cell(target, col, 3);
    EXPECT_EQ(cell[1], col == 74 ? (c.onto_video ? 0x07 : 0x13) : 0x4F) << "column " << col;
    EXPECT_EQ(cell[0], c.onto_video ? 'v' : image_cell(screen_buffer, col, 3)[0]);
  }
  for (int col = 1; col <= 5; ++col) {
    const uint8_t expected = (c.wraps && col <= 4) ? 0x4F : (c.onto_video ? 0x07 : 0x14);
    EXPECT_EQ(image_cell(target, col, 4)[1], expected) << "column " << col << " of row 4";
  }
  // The cursor was set with counts from 0, so row 20 and column 5 read back as 21 and 6. Painting
  // must leave its place and its shape alone.
  EXPECT_EQ(cursor_row(), 21);
  EXPECT_EQ(cursor_column(), 6);
  int start = 0, end = 0;
  bios_get_cursor_shape(&start, &end);
  EXPECT_EQ(start, 6);
  EXPECT_EQ(end, 7);
}

// The run stops at column 80 in one combination only, BIOS writes straight onto video memory. With
// the DOS bit set as well, the BIOS bit has no effect and the run wraps.
INSTANTIATE_TEST_SUITE_P(
    Targets, PaintCells,
    ::testing::Values(PaintCase{"BiosOntoVideoMemoryStops", OPT_BIOS_WRITES, true, false},
                      PaintCase{"BiosOntoImageWraps", OPT_BIOS_WRITES, false, true},
                      PaintCase{"DirectOntoVideoMemoryWraps", 0, true, true},
                      PaintCase{"DirectOntoImageWraps", 0, false, true},
                      PaintCase{"DosWritesOntoVideoMemoryWraps", OPT_DOS_WRITES | OPT_BIOS_WRITES, true,
                                true}),
    [](const ::testing::TestParamInfo<PaintCase>& info) { return std::string(info.param.name); });

TEST_F(ScreenTest, PaintCellsIgnoresNullTargetAndZeroCount) {
  fill_pattern();
  // With a count of zero the first cell keeps the pattern's 0x11, so zero does not mean one cell
  // or a full run.
  paint_cells(1, 1, 0x70, 0, screen_buffer);
  EXPECT_EQ(screen_buffer[1], 0x11);
  paint_cells(1, 1, 0x70, 5, nullptr);            // must not crash
  paint_cells(80, 25, 0x70, 255, screen_buffer);  // stops at the end of the image
  EXPECT_EQ(image_cell(screen_buffer, 80, 25)[1], 0x70);
}

// ------------------------------------------------ cursor and prompt line

struct CursorCase {
  uint16_t flags;
  bool ansi;
  // The exact text expected on the console, empty where the mode sends nothing.
  const char* sent;
};

TEST_F(ScreenTest, MoveCursorSendsTheAnsiSequenceOnlyInDosWritesWithADriver) {
  const CursorCase cases[] = {{0, true, ""},
                              {OPT_BIOS_WRITES, true, ""},
                              {OPT_DOS_WRITES, false, ""},
                              {OPT_DOS_WRITES, true, "\x1b[7;12H"},
                              {OPT_DOS_STYLE, true, "\x1b[7;12H"}};
  for (const CursorCase& c : cases) {
    options.option_flags = c.flags;
    run_state.ansi_detected = c.ansi;
    output.clear();
    // The cursor goes back to the corner before each case, so a position left by the previous case
    // cannot satisfy the checks. The cursor must move in every mode, including those that send
    // nothing.
    bios_set_cursor(0, 0, 0);
    // The column comes first in this call, while the ANSI sequence has the row first: (12, 7)
    // becomes 7;12.
    move_cursor(12, 7);
    EXPECT_EQ(output, c.sent) << "flags " << c.flags;
    EXPECT_EQ(cursor_column(), 12);
    EXPECT_EQ(cursor_row(), 7);
  }
}

TEST_F(ScreenTest, ClearPromptLineEmptiesRow25) {
  const CursorCase cases[] = {
      {0, false, ""}, {OPT_DOS_WRITES, false, ""}, {OPT_DOS_WRITES, true, "\x1b[25;1H\x1b[25;1H\x1b[K"}};
  for (const CursorCase& c : cases) {
    options.option_flags = c.flags;
    run_state.ansi_detected = c.ansi;
    fill_video('X', 0x4F);
    output.clear();
    // Starts away from row 25, so the final position has to come from the call itself.
    bios_set_cursor(0, 3, 30);
    clear_prompt_line();
    EXPECT_EQ(output, c.sent);
    EXPECT_EQ(video_text(25, 1, 80), std::string(80, ' '));
    EXPECT_EQ(video_cell(1, 25)[1], 0x07);
    EXPECT_EQ(video_cell(80, 25)[1], 0x07);
    // The last cell of row 24 lies directly before row 25 in memory and would show a clear that
    // starts too early.
    EXPECT_EQ(video_cell(80, 24)[0], 'X');
    EXPECT_EQ(cursor_column(), 1);
    EXPECT_EQ(cursor_row(), 25);
  }
}

TEST_F(ScreenTest, ClearToLineEndReachesTheRightEdgeOfAWideScreen) {
  video_set_geometry(132, 25);
  set_video_segment(VIDEO_COLOR_SEGMENT);
  fill_video('X', 0x4F);
  move_cursor(50, 10);
  clear_to_line_end();
  EXPECT_EQ(video_text(10, 1, 49), std::string(49, 'X'));
  // Columns 50 to 132 are 83 cells. Cell (1, 11) comes next in memory, so the check on it catches
  // a clear that runs one cell too far.
  EXPECT_EQ(video_text(10, 50, 132), std::string(83, ' '));
  EXPECT_EQ(video_cell(132, 10)[1], 0x07);
  EXPECT_EQ(video_cell(1, 11)[0], 'X');
  EXPECT_EQ(cursor_column(), 50);
  EXPECT_EQ(cursor_row(), 10);
}

TEST_F(ScreenTest, PutInputCharWritesYellowAndLeavesTheCursorThere) {
  fill_video(' ', 0x07);
  bios_set_cursor_shape(6, 7);
  put_input_char(33, 12, 'k');
  EXPECT_EQ(video_cell(33, 12)[0], 'k');
  EXPECT_EQ(video_cell(33, 12)[1], 0x0E);
  EXPECT_EQ(video_cell(34, 12)[0], ' ');
  // The cursor stays on the character just written and does not advance to column 34.
  EXPECT_EQ(cursor_column(), 33);
  EXPECT_EQ(cursor_row(), 12);
  int start = 0, end = 0;
  bios_get_cursor_shape(&start, &end);
  EXPECT_EQ(start, 6);
  EXPECT_EQ(end, 7);
}

// ---------------------------------------------------------- geometry

TEST_F(ScreenTest, ScreenRowsFromTheBiosByte) {
  // The byte holds the number of rows less one, so 42 means 43 rows. The limits are tested from
  // both sides: 20 gives 21 and 60 gives 61, while 19 and 61 fall back to 25.
  struct {
    uint8_t byte;
    int rows;
  } cases[] = {{0, 25}, {24, 25}, {19, 25}, {20, 21}, {42, 43}, {49, 50}, {60, 61}, {61, 25}, {255, 25}};
  for (const auto& c : cases) {
    bios_set_data_byte(0x84, c.byte);
    EXPECT_EQ(screen_rows(), c.rows) << "byte " << int(c.byte);
  }
}

TEST_F(ScreenTest, ScreenColumnsFollowTheAdapter) {
  const int widths[] = {80, 132, 160};
  // The widths change within one test, so a width remembered from the first call would fail at
  // 132.
  for (int w : widths) {
    video_set_geometry(w, 25);
    EXPECT_EQ(screen_columns(), w);
  }
}

// The cursor shape is captured once per run, so each case runs in a fresh
// copy of this program.
struct ShapeCase {
  int reported_start, reported_end;  // what the adapter reports first
  int normal_start, normal_end;      // the captured normal cursor
};

// In a fresh process: reports the shapes seen and exits 0 when they are the
// ones expected.
void capture_shapes_and_exit(const ShapeCase& c) {
  platform_init_for_tests();
  bios_set_cursor_shape(c.reported_start, c.reported_end);
  int s0 = 0, e0 = 0, s1 = 0, e1 = 0, s2 = 0, e2 = 0;
  // This first call takes the normal cursor from what the adapter reports, so the report has to be
  // set before it.
  set_cursor_shape(0);
  bios_get_cursor_shape(&s0, &e0);
  set_cursor_shape(1);
  bios_get_cursor_shape(&s1, &e1);
  bios_set_cursor_shape(2, 3);  // later reports no longer count
  set_cursor_shape(0);
  bios_get_cursor_shape(&s2, &e2);
  // Printed before the exit code is decided, so a failing case shows its shapes too. The parent
  // process looks for the word "normal" in this text.
  std::fprintf(stderr, "normal %d,%d block %d,%d again %d,%d\n", s0, e0, s1, e1, s2, e2);
  const bool ok = s0 == c.normal_start && e0 == c.normal_end && s1 == 0 && e1 == c.normal_end &&
                  s2 == c.normal_start && e2 == c.normal_end;
  std::exit(ok ? 0 : 1);
}

class CursorShapeCapture : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(CursorShapeCapture, FirstCallCapturesTheNormalCursor) {
  // This style starts the program anew for the child, so a shape captured by an earlier test in
  // this process is not inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(capture_shapes_and_exit(GetParam()), ::testing::ExitedWithCode(0), "normal");
}

// Reports of 6,7 and 11,12 are kept. A start too far above the end is moved to the line before it,
// as 3,12 becomes 11,12, and both 0,0 and the reversed 6,5 give 6,7.
INSTANTIATE_TEST_SUITE_P(Adapters, CursorShapeCapture,
                         ::testing::Values(ShapeCase{6, 7, 6, 7}, ShapeCase{0, 0, 6, 7},
                                           ShapeCase{11, 12, 11, 12}, ShapeCase{3, 12, 11, 12},
                                           ShapeCase{6, 5, 6, 7}, ShapeCase{5, 7, 6, 7}),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) {
                           const ShapeCase& c = info.param;
                           // Builds names such as Reports3_12Keeps11_12, since a parameter name
                           // may hold only letters, digits and underscores and must be unique.
                           return "Reports" + std::to_string(c.reported_start) + "_" +
                                  std::to_string(c.reported_end) + "Keeps" + std::to_string(c.normal_start) +
                                  "_" + std::to_string(c.normal_end);
                         });

}  // namespace
