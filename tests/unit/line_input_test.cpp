// Key reading and the two line editors, as tables of key sequences and the
// text and result they must give; the inactivity timeout under a faked,
// sped-up clock.
#include "console/line_input.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "console/screen.h"
#include "core/settings.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"

namespace {

// Pushes a key sequence: "~" and a letter is an extended key (H Home, E End,
// L Left, R Right, I Ins, D Del, 6 F6, G Ctrl-Left), everything else a byte.
void push_keys(const char* keys) {
  // A "~" must have a letter after it: the switch steps on to that letter, so marker and letter
  // count as one key. A literal tilde cannot be pushed this way.
  for (const char* k = keys; *k != '\0'; ++k) {
    if (*k != '~') {
      // The cast keeps bytes above 7Fh as they are where char is signed: "\xe9" goes in as E9h,
      // not as a negative number.
      kbd_push(uint8_t(*k));
      continue;
    }
    switch (*++k) {
      case 'H':
        kbd_push_scan(SCAN_HOME);
        break;
      case 'E':
        kbd_push_scan(SCAN_END);
        break;
      case 'L':
        kbd_push_scan(SCAN_LEFT);
        break;
      case 'R':
        kbd_push_scan(SCAN_RIGHT);
        break;
      case 'I':
        kbd_push_scan(SCAN_INS);
        break;
      case 'D':
        kbd_push_scan(SCAN_DEL);
        break;
      case '6':
        kbd_push_scan(SCAN_F6);
        break;
      case 'G':
        kbd_push_scan(SCAN_CTRL_LEFT);
        break;
      default:
        ADD_FAILURE() << "unknown key ~" << *k;
        break;
    }
  }
}

std::string repeat(const char* keys, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += keys;
  return s;
}

// Puts the platform, screen size, options and key queue into a known state before each test, so
// that no key or setting left by one test reaches the next. Console output is collected in a
// member while the test runs.
class LineInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_program_state();
    video_set_geometry(80, 25);
    options = IniOptions{};
    set_video_segment(VIDEO_COLOR_SEGMENT);
    kbd_clear();
    output.clear();
    console_capture(&output);
  }
  // The capture points at a member of this object, so it is taken off before the fixture is
  // destroyed.
  void TearDown() override { console_capture(nullptr); }

  // Row and columns count from 1, and a cell is two bytes, character first. With 80 columns, row
  // 10, column 11 is at (9 * 80 + 10) * 2 = 1460.
  static std::string video_text(int row, int first, int last) {
    std::string text;
    const uint8_t* vm = video_memory(VIDEO_COLOR_SEGMENT);
    for (int c = first; c <= last; ++c) text += char(vm[((row - 1) * bios_columns() + c - 1) * 2]);
    return text;
  }
  // Takes the column first, then the row, the other way round from video_text. The colour is the
  // second byte of the cell: 1461 for column 11, row 10.
  static uint8_t video_colour(int column, int row) {
    return video_memory(VIDEO_COLOR_SEGMENT)[((row - 1) * bios_columns() + column - 1) * 2 + 1];
  }

  std::string output;
};

// ------------------------------------------------------------ key readers

TEST_F(LineInputTest, ReadKeyUpperFoldsEveryByteReadKeyNone) {
  // The backquote (60h) and the brace (7Bh) are the neighbours of a to z, and E1h is "a" with the
  // top bit set: a range check that is off by one, or that ignores the top bit, fails here.
  struct {
    uint8_t key, upper;
  } cases[] = {{0x73, 0x53}, {'a', 'A'}, {'z', 'Z'},   {'A', 'A'},   {'`', '`'},
               {'{', '{'},   {'1', '1'}, {0x00, 0x00}, {0x1B, 0x1B}, {0xE1, 0xE1}};
  // Each read uses up its key, so the same key is pushed once for each reader.
  for (const auto& c : cases) {
    kbd_push(c.key);
    EXPECT_EQ(read_key_upper(), c.upper) << "key " << int(c.key);
    kbd_push(c.key);
    EXPECT_EQ(read_key(), c.key) << "key " << int(c.key);
  }
  // Ctrl-Left: 0 then 73h, which read_key_upper turns into 53h (Del).
  kbd_push_scan(SCAN_CTRL_LEFT);
  EXPECT_EQ(read_key_upper(), 0);
  EXPECT_EQ(read_key_upper(), SCAN_DEL);
}

TEST_F(LineInputTest, KeysComeInOrderAndNothingIsPrinted) {
  // With a timeout set, keys that are already waiting must still come through with no bell or
  // message, which the empty output shows.
  options.inactivity_seconds = 30;
  push_keys("ab~H");
  EXPECT_EQ(read_key(), 'a');
  EXPECT_EQ(read_key(), 'b');
  EXPECT_EQ(read_key(), 0);
  EXPECT_EQ(read_key(), SCAN_HOME);
  EXPECT_EQ(output, "");
}

TEST_F(LineInputTest, OperatorGoneEndsWithErrorlevel1) {
  // The threadsafe style starts the test program anew for the child, which runs this test again up
  // to the statement, instead of going on from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform_init_for_tests();
        options.inactivity_seconds = 0;
        read_key();
      },
      ::testing::ExitedWithCode(1), "");
}

// ---------------------------------------------------- full-screen editor

struct EditCase {
  const char* name;
  int column;
  // Counts the terminator: 36 leaves room for 35 characters, and 1 for none.
  int size;
  const char* initial;
  // 0 makes a capital of the field's first letter; 1 does so after word breaks too, such as a
  // space, a point or a slash, but not after a hyphen.
  int capitalize_words;
  std::string keys;
  const char* text;  // the buffer afterwards
  // 1 is an accepted edit, 0 accepted without one, -1 given up with Esc. It tells that an edit was
  // made, not that the text differs: "Hello" with its last letter deleted and typed again gives 1.
  int result;
};

class ScreenEditor : public LineInputTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(ScreenEditor, KeysGiveTextAndResult) {
  const EditCase& c = GetParam();
  // Eight bytes more than the field, filled with a marker, show any write past its end. They also
  // hold an old text longer than the field, which may have at most size + 7 characters.
  std::vector<char> buffer(size_t(c.size) + 8, '#');
  std::memcpy(buffer.data(), c.initial, std::strlen(c.initial) + 1);
  push_keys(c.keys.c_str());
  // The screen editor is called directly because edit_field throws away keys typed before the
  // field appears, and these are queued beforehand.
  EXPECT_EQ(edit_field_screen(c.column, 10, buffer.data(), c.size, c.capitalize_words), c.result);
  EXPECT_STREQ(buffer.data(), c.text);
  // The bytes past the field and the old text are never touched.
  const size_t untouched = std::max(size_t(c.size), std::strlen(c.initial) + 1);
  // An old text longer than the field moves the start of the check: with size 6 and "abcdefgh" the
  // terminator is byte 8, so the markers are looked for from byte 9 on.
  for (size_t i = untouched; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << "byte " << i;
  // Every key was used, none left over.
  EXPECT_FALSE(dos_key_waiting());
}

// 26 letters and 9 more: exactly what a 36-byte field holds, so one more key must be dropped.
const std::string alphabet35 = "abcdefghijklmnopqrstuvwxyzabcdefghi";

// In the scrolling cases twelve letters leave the cursor at offset 12 and the nine-cell window
// starting at offset 3. Nine Lefts reach the window's first cell, where Backspace does nothing; a
// tenth scrolls the window to offset 2, where "z" replaces "c" and becomes a capital, being typed
// in the first cell. A second space is dropped at the end of the text, but kept when inserted
// before "cd". The names become test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenEditor,
    ::testing::Values(
        EditCase{"FillsThirtyFiveDropsTheThirtySixth", 11, 36, "", 0, alphabet35 + "XY\r",
                 "Abcdefghijklmnopqrstuvwxyzabcdefghi", 1},
        // Insert goes off by itself when the field is full: after one
        // Backspace, a key at Home overwrites instead of pushing the text on.
        EditCase{"FullFieldSwitchesInsertOff", 11, 36, "", 0, "~I" + alphabet35 + "\b~Hz\r",
                 "Zbcdefghijklmnopqrstuvwxyzabcdefgh", 1},
        EditCase{"InsertPushesTheRestOn", 11, 36, "", 0, "~I" + alphabet35.substr(0, 34) + "~Hz\r",
                 "ZAbcdefghijklmnopqrstuvwxyzabcdefgh", 1},
        EditCase{"WordCapitals", 11, 36, "", 1, "joe smith\r", "Joe Smith", 1},
        EditCase{"FirstLetterOnly", 11, 36, "", 0, "joe smith\r", "Joe smith", 1},
        EditCase{"EveryWordBreak", 11, 36, "", 1, "a.b,c\\d/e f-g\r", "A.B,C\\D/E F-g", 1},
        EditCase{"FirstColumnAfterHome", 11, 36, "", 0, "ab~Hx\r", "Xb", 1},
        EditCase{"TrailingDoubleSpaceKeepsOne", 11, 36, "", 0, "ab  c\r", "Ab c", 1},
        EditCase{"DoubleSpaceAtTheEndOfAnOldText", 11, 36, "ab", 0, "~E  \r", "ab ", 1},
        EditCase{"DoubleSpaceInsideInInsertMode", 11, 36, "abcd", 0, "~R~R~I  \r", "ab  cd", 1},
        EditCase{"EnterWithoutEdit", 11, 36, "Hello", 0, "\r", "Hello", 0},
        EditCase{"MovingIsNoEdit", 11, 36, "Hello", 0, "~E~L~L~H~R~I\r", "Hello", 0},
        EditCase{"CtrlLWithoutEdit", 11, 36, "Hello", 0, "\x0c", "Hello", 0},
        EditCase{"DeleteAndRetype", 11, 36, "Hello", 0, "~E\bo\r", "Hello", 1},
        EditCase{"DelAtHome", 11, 36, "Hello", 0, "~H~D\r", "ello", 1},
        EditCase{"DelAtTheEndDoesNothing", 11, 36, "Hello", 0, "~E~D\r", "Hello", 0},
        EditCase{"BackspaceAtHomeDoesNothing", 11, 36, "Hello", 0, "\b\r", "Hello", 0},
        EditCase{"F6CutsAtTheCursor", 11, 36, "Hello World", 0, "~R~R~R~R~R~6\r", "Hello", 1},
        EditCase{"OverwriteInside", 11, 36, "Hello", 0, "~R~Ra\r", "Healo", 1},
        EditCase{"OverwritePastTheEndGrows", 11, 36, "Hi", 0, "~E!!\r", "Hi!!", 1},
        EditCase{"CtrlLAcceptsAnEdit", 11, 36, "Hello", 0, "~6\x0c", "", 1},
        EditCase{"SingleSpaceBecomesEmpty", 11, 36, "Hello", 0, "~6 \r", "", 1},
        EditCase{"SingleSpaceOnAnEmptyField", 11, 36, "", 0, " \r", "", 1},
        EditCase{"EscKeepsTheBuffer", 11, 36, "Hello", 0, "~6xyz\x1b", "Hello", -1},
        EditCase{"UnprintableKeysDropped", 11, 36, "", 0, "a\x01\x7f\xe9\tb\r", "Ab", 1},
        EditCase{"UnknownExtendedKeyIgnored", 11, 36, "ab", 0, "~G\r", "ab", 0},
        EditCase{"OldTextCutToTheField", 11, 6, "abcdefgh", 0, "~E~D\r", "abcdefgh", 0},
        EditCase{"OldTextCutOnAnEdit", 11, 6, "abcdefgh", 0, "~E\b\r", "abcd", 1},
        // Column 70: nine cells of window for a 35-character field.
        EditCase{"ScrollsPastNineCells", 70, 36, "", 0, "abcdefghijkl\r", "Abcdefghijkl", 1},
        EditCase{"LeftAtTheWindowEdgeScrollsBack", 70, 36, "", 0, "abcdefghijkl" + repeat("~L", 10) + "z\r",
                 "AbZdefghijkl", 1},
        EditCase{"BackspaceAtOffsetZeroOfAScrolledView", 70, 36, "", 0,
                 "abcdefghijkl" + repeat("~L", 9) + "\b\r", "Abcdefghijkl", 1},
        EditCase{"RightPastTheWindowEdge", 70, 36, "abcdefghijklmnop", 0, repeat("~R", 10) + "X\r",
                 "abcdefghijXlmnop", 1},
        EditCase{"EndOfALongText", 70, 36, "abcdefghijklmnop", 0, "~E\b\r", "abcdefghijklmno", 1},
        EditCase{"OneByteField", 11, 1, "", 0, "abc\r", "", 0}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

TEST_F(LineInputTest, WindowOfThirtyFiveCellsAtColumn11) {
  // The "X" is the thirty-sixth character and must show neither in the window nor beyond it.
  push_keys((alphabet35 + "X").c_str());
  kbd_push(KEY_ESC);
  char buffer[36] = "";
  // Dots across the whole row show which cells the editor writes: columns 1 to 10 must keep
  // theirs, while 46 to 80, the 35 cells after the window, must come out blank.
  for (int c = 1; c <= 80; ++c) video_memory(VIDEO_COLOR_SEGMENT)[((9) * 80 + c - 1) * 2] = '.';
  EXPECT_EQ(edit_field_screen(11, 10, buffer, 36, 0), -1);
  EXPECT_EQ(video_text(10, 11, 45), "Abcdefghijklmnopqrstuvwxyzabcdefghi");
  EXPECT_EQ(video_colour(11, 10), 0x0E);
  EXPECT_EQ(video_colour(45, 10), 0x0E);
  EXPECT_EQ(video_text(10, 46, 80), std::string(35, ' '));
  EXPECT_EQ(video_text(10, 1, 10), "..........");
  EXPECT_STREQ(buffer, "");
}

// What the nine cells of a field at column 70 show, as keys go by.
TEST_F(LineInputTest, ColumnSeventyFieldScrollsInsideNineCells) {
  // The steps build on each other. After twelve letters the window starts at offset 3; Home brings
  // it to 0; ten Rights put the cursor at offset 10 and the window at 1; End goes back to 3; ten
  // Lefts put both at offset 2. The cursor may stand in column 79, one past the nine cells.
  struct {
    std::string keys;
    const char* shown;  // columns 70 to 78
    int cursor_column;
  } steps[] = {
      {"abcdefghi", "Abcdefghi", 79}, {"jkl", "defghijkl", 79},
      {"~H", "Abcdefghi", 70},        {repeat("~R", 9) + "~R", "bcdefghij", 79},
      {"~E", "defghijkl", 79},        {repeat("~L", 9) + "~L", "cdefghijk", 70},
  };
  std::string keys;
  for (const auto& step : steps) {
    // Each run ends with Esc and starts from an empty field, so all keys so far are played again.
    // The Esc is pushed separately to keep it out of the collected keys.
    keys += step.keys;
    kbd_clear();
    push_keys(keys.c_str());
    kbd_push(KEY_ESC);
    char buffer[36] = "";
    EXPECT_EQ(edit_field_screen(70, 10, buffer, 36, 0), -1);
    EXPECT_EQ(video_text(10, 70, 78), step.shown) << "after " << keys;
    EXPECT_EQ(video_text(10, 79, 80), "  ") << "after " << keys;
    EXPECT_EQ(cursor_column(), step.cursor_column) << "after " << keys;
  }
}

TEST_F(LineInputTest, NormalCursorAfterInsertMode) {
  set_cursor_shape(0);
  int normal_start = 0, normal_end = 0;
  bios_get_cursor_shape(&normal_start, &normal_end);
  // A shape other than the normal one is set first, so that the comparison at the end shows the
  // editor setting the normal cursor and not just leaving it alone.
  bios_set_cursor_shape(0x20, 0);
  kbd_push_scan(SCAN_INS);
  kbd_push(KEY_ESC);
  char buffer[10] = "ab";
  EXPECT_EQ(edit_field_screen(5, 5, buffer, 10, 0), -1);
  int start = 0, end = 0;
  bios_get_cursor_shape(&start, &end);
  EXPECT_EQ(start, normal_start);
  EXPECT_EQ(end, normal_end);
}

// No keys are queued: the calls must refuse before they wait for one, since a wait without an
// operator ends the program.
TEST_F(LineInputTest, NullBufferOrNoRoom) {
  char buffer[4] = "abc";
  EXPECT_EQ(edit_field(10, 10, nullptr, 10, 0), -1);
  EXPECT_EQ(edit_field(10, 10, buffer, 0, 0), -1);
  EXPECT_EQ(edit_field_screen(10, 10, buffer, 0, 0), -1);
  EXPECT_EQ(edit_field_plain(buffer, 0, 0), -1);
  EXPECT_EQ(edit_field_plain(nullptr, 5, 0), -1);
  EXPECT_STREQ(buffer, "abc");
}

// Keys typed before the field appears are not taken: with them gone the
// editor waits, finds the operator gone and the program ends.
TEST_F(LineInputTest, TypeAheadIsDiscarded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The flag decides which editor edit_field uses, so both are covered.
  const uint16_t modes[] = {0, OPT_DOS_WRITES};
  for (uint16_t mode : modes) {
    // Had the queued keys been taken, Enter would end the edit and the child would leave with 7.
    // Status 1 shows that the editor found nothing to read.
    EXPECT_EXIT(
        {
          platform_init_for_tests();
          options.option_flags = mode;
          push_keys("abc\r");
          char buffer[10] = "";
          edit_field(10, 10, buffer, 10, 0);
          std::exit(7);
        },
        ::testing::ExitedWithCode(1), "")
        << "mode " << mode;
  }
}

// Keys held back until the editor waits survive its discard of type-ahead,
// in both editors, so a field can be typed in process after its prompt.
TEST_F(LineInputTest, KeysTypedAfterThePromptReachTheField) {
  const uint16_t modes[] = {0, OPT_DOS_WRITES};
  for (uint16_t mode : modes) {
    platform_init_for_tests();
    options.option_flags = mode;
    push_keys("zz");  // typed before the field appeared: dropped
    kbd_push_later("joe smith\r");
    char buffer[36] = "";
    EXPECT_EQ(edit_field(10, 10, buffer, 36, 1), 1) << "mode " << mode;
    // Had the early keys survived, the text would start with "Zz".
    EXPECT_STREQ(buffer, "Joe Smith") << "mode " << mode;
    EXPECT_FALSE(dos_key_waiting());
  }
}

// ------------------------------------------------------------ plain entry

struct PlainCase {
  const char* name;
  int size;
  const char* initial;
  int capitalize_words;
  const char* keys;
  const char* text;
  int result;
  // What the console receives, byte for byte. An erased character shows as backspace, space,
  // backspace, and a key that is dropped leaves no trace.
  const char* echo;
};

class PlainEntry : public LineInputTest, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(PlainEntry, KeysGiveTextResultAndEcho) {
  const PlainCase& c = GetParam();
  options.option_flags = OPT_DOS_WRITES;
  std::vector<char> buffer(size_t(c.size) + 8, '#');
  std::memcpy(buffer.data(), c.initial, std::strlen(c.initial) + 1);
  push_keys(c.keys);
  EXPECT_EQ(edit_field_plain(buffer.data(), c.size, c.capitalize_words), c.result);
  EXPECT_STREQ(buffer.data(), c.text);
  EXPECT_EQ(output, c.echo);
  // The check starts right at the field's size, so in these cases the old text and its terminator
  // must fit in the field.
  for (size_t i = size_t(c.size); i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#');
  EXPECT_FALSE(dos_key_waiting());
}

// Echo and text can differ: "ab", Backspace, "c" echoes "Ab", the erasing sequence and "c" for the
// text "Ac"; a single space is echoed though the field ends up empty; Esc leaves "Abc" on the
// screen but the old value in the buffer. On an empty entry Enter keeps the old value, while
// Ctrl-L empties it.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlainEntry,
    ::testing::Values(
        PlainCase{"EnterOnEmptyKeepsTheValue", 36, "Old", 0, "\r", "Old", 0, ""},
        PlainCase{"CtrlLOnEmptyEmptiesTheField", 36, "Old", 0, "\x0c", "", 1, ""},
        PlainCase{"CtrlLAfterText", 36, "Old", 0, "new\x0c", "New", 1, "New"},
        PlainCase{"WordCapitals", 36, "", 1, "joe smith\r", "Joe Smith", 1, "Joe Smith"},
        PlainCase{"FirstLetterOnly", 36, "", 0, "joe smith\r", "Joe smith", 1, "Joe smith"},
        PlainCase{"Backspace", 36, "", 0, "ab\bc\r", "Ac", 1, "Ab\b \bc"},
        PlainCase{"BackspaceOnEmpty", 36, "x", 0, "\b\r", "x", 0, ""},
        PlainCase{"CapitalAgainAfterBackspaceToStart", 36, "", 0, "a\bb\r", "B", 1, "A\b \bB"},
        PlainCase{"TrailingDoubleSpace", 36, "", 0, "a  b\r", "A b", 1, "A b"},
        PlainCase{"SingleSpaceBecomesEmpty", 36, "Old", 0, " \r", "", 1, " "},
        PlainCase{"EscKeepsTheBuffer", 36, "Old", 0, "abc\x1b", "Old", -1, "Abc"},
        // 80 - 70: the column-70 field of DOS-writes mode.
        PlainCase{"NineCharactersInTen", 10, "", 0, "abcdefghijkl\r", "Abcdefghi", 1, "Abcdefghi"},
        // The scan code of Home is 47h, "G": it must not be typed.
        PlainCase{"ExtendedKeysDropped", 36, "", 0, "a~Hb~D\r", "Ab", 1, "Ab"},
        PlainCase{"UnprintableDropped", 36, "", 0, "\x01q\xe9\r", "Q", 1, "Q"},
        PlainCase{"NewTextClearsTheOld", 36, "A much longer old text", 0, "ab\r", "Ab", 1, "Ab"}),
    [](const ::testing::TestParamInfo<PlainCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------- the inactivity timeout

// The timeout is watched with the real platform and the clock of
// libfaketime sped up ten times: this test runs a copy of this program under
// faketime, whose reader child has a keyboard (a pipe) that stays open and
// silent.  The copy checks the bells and the ending itself.
constexpr const char* FAKED_RUN_VARIABLE = "BRAK_TEST_FAKED_CLOCK";

// Under libfaketime this is the sped-up time. The forked child inherits the library, so both
// processes go by the same clock.
double faked_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

TEST(InactivityTimeout, RunUnderFakedClock) {
  if (std::getenv(FAKED_RUN_VARIABLE) == nullptr) GTEST_SKIP() << "runs only under faketime";
  int keyboard[2], screen[2];
  ASSERT_EQ(pipe(keyboard), 0);
  ASSERT_EQ(pipe(screen), 0);
  // Taken before the fork, so that the child's first look at the clock cannot be earlier.
  const double start = faked_now();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(keyboard[0], 0);
    dup2(screen[1], 1);
    close(keyboard[0]);
    close(keyboard[1]);
    close(screen[0]);
    close(screen[1]);
    char name[] = "brak17";
    char* argv[] = {name, nullptr};
    platform_init(1, argv);
    options = IniOptions{};
    options.inactivity_seconds = 30;
    read_key();
    // Reached only if read_key returns; the parent then sees 99 instead of 1. _exit keeps the
    // child from running the test program's own exit work.
    _exit(99);
  }
  close(keyboard[0]);
  // While the parent held a writing end, its read would not see the end of the output after the
  // child has gone.
  close(screen[1]);
  std::string seen;
  std::vector<double> bells;
  char chunk[256];
  for (;;) {
    const ssize_t n = read(screen[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const double now = faked_now();
    for (ssize_t i = 0; i < n; ++i) {
      // Measured from the whole second, as the child counts whole seconds. With a start at 100.7
      // and a first look in the same second, the first bell is due at 110.0, which gives 10 here
      // and not 9.3.
      if (chunk[i] == '\a') bells.push_back(now - std::floor(start));
      seen += chunk[i];
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Kept open until the child has ended: a closed keyboard means the operator is gone, which also
  // ends with status 1 and would hide a timeout that does not work.
  close(keyboard[1]);
  close(screen[0]);

  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::string times;
  for (double b : bells) times += " " + std::to_string(b);
  std::fprintf(stderr, "bells after (faked seconds):%s\n", times.c_str());
  // The first bell comes after ten seconds, then one every five, and two at the end. At ten times
  // the speed the whole wait takes about three real seconds, and the slack of 4 below is 0.4 real
  // seconds.
  const double expected[] = {10, 15, 20, 25, 30, 30};
  ASSERT_EQ(bells.size(), 6u) << seen;
  for (size_t i = 0; i < bells.size(); ++i) {
    // The reader sees whole seconds from its own first look at the clock;
    // the slack above is for a slow machine, well below the 5-second steps.
    EXPECT_GE(bells[i], expected[i]) << "bell " << i;
    EXPECT_LT(bells[i], expected[i] + 4) << "bell " << i;
  }
  const size_t inactive = seen.find("Inactive for 30 seconds...");
  ASSERT_NE(inactive, std::string::npos) << seen;
  // The message must follow the last bell.
  EXPECT_GT(inactive, seen.rfind('\a'));
}

TEST(InactivityTimeout, BellsAndEndingUnderFasterClock) {
  // Keeps a copy that is already under the faked clock from starting another one.
  if (std::getenv(FAKED_RUN_VARIABLE) != nullptr) GTEST_SKIP() << "this is the faked run itself";
  const std::string faketime = faketime_library();
  if (faketime.empty()) GTEST_SKIP() << "libfaketime is not installed";
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  // readlink does not terminate the path; the byte held back from its size is for this.
  self[n] = '\0';
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Set in the child alone, so that the tests that follow in this process keep the real clock.
    setenv(FAKED_RUN_VARIABLE, "1", 1);
    // In a sanitizer build libfaketime comes first in the library list.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Options already given are kept in front. Without the added one, AddressSanitizer stops the
    // program when its library is not loaded first.
    const std::string asan_options = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
    setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
    // A preloaded library takes effect when a program starts, which is why the child executes the
    // test program again instead of just going on after the fork.
    setenv("LD_PRELOAD", faketime.c_str(), 1);
    // No offset, ten times the speed.
    setenv("FAKETIME", "+0 x10", 1);
    execl(self, self, "--gtest_filter=InactivityTimeout.RunUnderFakedClock", static_cast<char*>(nullptr));
    // Reached only if the program could not be started; 127 then fails the status check in the
    // parent.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the faked run failed (its output is above)";
}

}  // namespace
