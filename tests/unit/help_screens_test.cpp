// The help screens, in process: show_help composes the record screen, draws
// the chosen box over it in screen_buffer and reads keys from the emulated
// keyboard; afterwards screen_buffer holds the last screen composed.
//
// Both screens are compared cell by cell with golden images beside this file
// (tests/unit/golden/help_<name>.txt for the characters as the UTF-8 text of
// their code page 437 glyphs, help_<name>.attr for the colours, two hex
// digits per cell: the format of the record screen's images);
// BRAK_UPDATE_GOLDEN=1 writes them afresh.  Tables check the texts and
// colours of both screens independently of the images, the box and its
// shadow, the section marks, and the key rules (which screen, how often it is
// sent: counted in DOS-writes mode, where every sending prints the screen).
#include "editor/help_screens.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/line_input.h"
#include "console/screen.h"
#include "core/settings.h"
#include "editor/editor_loop.h"
#include "editor/record_display.h"
#include "fixtures/fixtures.h"
#include "fixtures/golden_screen.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/user_record.h"

namespace {

// ------------------------------------------------------------- the fixture

// The titles as the screens hold them, the double line for the spaces.
const std::string MAIN_TITLE = "Main\xCDHelp\xCDScreen";
const std::string UTILITIES_TITLE = "Utilities\xCDHelp\xCDScreen";

// A user whose screen does not depend on the day the test runs: the last
// call lies in the future (0 days since), nothing expires.
UserRecord help_record() {
  UserRecord r = make_record({.name = "Alice Marsh",
                              .city = "Leeds, Wy",
                              .alias = "Moonfish",
                              .password = "heron7",
                              .phone = "(555) 123-4567",
                              .calls = 312,
                              .keys = 0x0000000Du,
                              .last_call = 0x7FFFFFFFu});
  set_text_field(r.address, "12 Kirkgate");
  set_text_field(r.comment, "Runs the Tuesday net.");
  set_text_field(r.answer, "Blue");
  return r;
}

class HelpScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_init_for_tests();
    kbd_clear();
    setenv("TZ", "UTC0", 1);
    tzset();
    std::memset(&options, 0, sizeof options);
    std::strcpy(options.opus_path, "C:\\NOWHERE\\");
    run_state.ansi_detected = false;
    set_video_segment(VIDEO_COLOR_SEGMENT);
    database.record_count = 120;
    ASSERT_TRUE(start_editor_state(database, editor));
    database.record = help_record();
    database.current_record = 7;
    database.dirty = false;
    editor.has_user_files = false;
    database.live = true;
    console_capture(&printed);
  }

  void TearDown() override {
    console_capture(nullptr);
    kbd_clear();
  }

  // Pushes the keys ("\xff" and a byte: that scan code), runs the help loop
  // and checks that it used every key.
  void help(uint8_t key, const std::string& keys) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == '\xff' && i + 1 < keys.size()) {
        kbd_push_scan(static_cast<uint8_t>(keys[++i]));
      } else {
        kbd_push(static_cast<uint8_t>(keys[i]));
      }
    }
    printed.clear();
    show_help(database, editor, key);
    EXPECT_FALSE(dos_key_waiting()) << "every key taken, the scan code of an extended key too";
  }

  std::string printed;
};

std::string scan(uint8_t code) {
  return std::string("\xff") + static_cast<char>(code);
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// ------------------------------------------------------------ golden screens

// A modified, tagged record in section 2, so the marks around the box show.
TEST_F(HelpScreens, GoldenMainScreen) {
  database.dirty = true;
  set_tag(database, database.current_record, true);
  editor.section = 2;
  help(SCAN_F1, "x");
  expect_golden_screen("help_", "main");
}

// No save file name: the restore line names "Save File"; section 4, whose
// mark lies under the box.
TEST_F(HelpScreens, GoldenUtilitiesScreen) {
  database.dirty = true;
  editor.section = 4;
  help(SCAN_F2, "x");
  expect_golden_screen("help_", "utilities");
}

// ------------------------------------------------- texts and colours, by rule

struct Text {
  int column, row;
  std::string text;
};

TEST_F(HelpScreens, MainScreenTexts) {
  help('?', "x");
  const Text texts[] = {
      {31, 3, MAIN_TITLE},
      {65, 3, "F1"},
      {20, 4, "^ = CTRL"},
      {14, 5, "Key:  Function:"},
      {42, 5, "Key:  Function:"},
      {15, 6, "R    Goto Record #"},
      {41, 6, "SPACE  Select ScrnSect"},
      {15, 7, "@    Tag/Untag Record"},
      {42, 7, "ESC   Quit"},
      {15, 8, "*    Utilities"},
      {42, 8, "INS   Add New User"},
      {14, 9, "+/-   Inc/Dec Record #"},
      {42, 9, "DEL   Toggle User Status"},
      {14, 10, "F9    DOS Shell"},
      {41, 10, "HOME   First Record"},
      {14, 11, "^H    Pwd Hide Toggle"},
      {42, 11, "END   Last Record"},
      {14, 12, "^I    Update Index"},
      {42, 12, "<-    Decrement Record #"},
      {14, 13, "^N    Next Tagged"},
      {42, 13, "->    Increment Record #"},
      {14, 14, "^P    Previous Tagged"},
      {42, 14, "UP    Up 1 ScrnSect"},
      {14, 15, "^->   Next Tagged"},
      {41, 15, "DOWN   Down 1 ScrnSect"},
      {14, 16, "^<-   Previous Tagged"},
      {43, 16, "0    Continue Searching"},
      {14, 17, "^R    Re-Load Record"},
      {14, 18, "^S    Save Options"},
      {14, 19, "^U    UnTag All Records"},
      {42, 19, "F1    Main Help"},
      {14, 20, "^X    Toggle Graphics"},
      {42, 20, "F2    Utilities Help"},
      {16, 22,
       "Press\xCD"
       "ENTER\xCD"
       "for\xCDMore,\xCD"
       "Any\xCDOther\xCDKey\xCDto\xCD"
       "Exit\xCDHelp"},
  };
  for (const Text& t : texts) {
    EXPECT_EQ(text_at(t.column, t.row, int(t.text.size())), t.text) << t.column << "," << t.row;
  }
  for (int row = 4; row <= 21; ++row) {
    EXPECT_EQ(char_at(39, row), 0xB3) << row;
    EXPECT_EQ(colour_at(39, row), 0x1B) << row;
  }
  for (int row = 6; row <= 21; ++row) {
    for (int i = 0; i < 5; ++i) {
      if (row == 9 && i == 2) continue;  // the "/" of "+/-"
      EXPECT_EQ(colour_at(13 + i, row), 0x1E) << "key column at " << 13 + i << "," << row;
      EXPECT_EQ(colour_at(41 + i, row), 0x1E) << "key column at " << 41 + i << "," << row;
    }
  }
  EXPECT_EQ(colour_at(15, 9), 0x1A);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(colour_at(20 + i, 4), 0x1F);
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(colour_at(14 + i, 5), 0x1B);
    EXPECT_EQ(colour_at(42 + i, 5), 0x1B);
  }
  EXPECT_EQ(colour_at(18, 6), 0x1A) << "text outside the key column keeps the inside colour";
  EXPECT_EQ(colour_at(31, 3), 0x70) << "the title keeps the border colour";
}

TEST_F(HelpScreens, UtilitiesScreenTextsAndTheirChoosingLetters) {
  set_text_field(options.save_name, "USER.SAV");
  help(SCAN_F2, "x");
  struct Line {
    int row;
    std::string text;
    int letter_column;
  };
  const Line lines[] = {
      {7, "Adduser      :   Add New User to Database", 14},
      {8, "rEstore      :   Restore Records from USER.SAV", 15},
      {9, "Find         :   Search for Specific User Information", 14},
      {10, "Global       :   Make Certain Changes to All Records", 14},
      {11, "sOrt         :   Sort Database", 15},
      {12, "Report       :   Generate a User Information Report", 14},
      {13, "User status  :   Change a User's Status", 14},
      {14, "sWap records :   Swap Two Records with Each Other", 15},
      {15, "Zap database :   Remove/Purge Unwanted Records", 14},
  };
  for (const Line& l : lines) {
    SCOPED_TRACE(l.text);
    EXPECT_EQ(text_at(14, l.row, int(l.text.size())), l.text);
    for (int column = 13; column <= 67; ++column) {
      EXPECT_EQ(colour_at(column, l.row), column == l.letter_column ? 0x1E : 0x1A) << column;
    }
  }
  EXPECT_EQ(text_at(28, 5, int(UTILITIES_TITLE.size())), UTILITIES_TITLE);
  EXPECT_EQ(text_at(64, 5, 2), "F2");
  EXPECT_EQ(text_at(14, 18, 52), "NOTE:  ScrnSect 5 will be displayed over ScrnSect 2.");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(colour_at(14 + i, 18), 0x1F);
  EXPECT_EQ(colour_at(19, 18), 0x1A);
  EXPECT_EQ(text_at(27, 20, 26),
            "Press\xCD"
            "Any\xCDKey\xCDto\xCD"
            "Exit\xCDHelp");
}

TEST_F(HelpScreens, RestoreLineNamesTheSaveFile) {
  struct Case {
    const char* save_name;
    std::string shown;
  };
  const Case cases[] = {
      {"", "Save File"},
      {" X.SAV", "Save File"},
      {"USERS.SAV", "USERS.SAV"},
      {"ABCDEFGH.SAV", "ABCDEFGH.SAV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.save_name);
    set_text_field(options.save_name, c.save_name);
    help(SCAN_F2, "x");
    const std::string line = "rEstore      :   Restore Records from " + c.shown;
    EXPECT_EQ(text_at(14, 8, int(line.size())), line);
    EXPECT_EQ(char_at(14 + int(line.size()), 8), ' ') << "nothing after the name";
  }
}

// ----------------------------------------------------------------- the box

TEST_F(HelpScreens, BoxBorderInsideAndShadow) {
  struct Box {
    int left, top, right, bottom;
  };
  for (const Box b : {Box{11, 3, 69, 22}, Box{12, 5, 68, 20}, Box{30, 10, 34, 12}}) {
    SCOPED_TRACE(std::to_string(b.left) + "," + std::to_string(b.top));
    compose_record_screen(database, editor);
    std::vector<uint8_t> under(screen_buffer, screen_buffer + SCREEN_BYTES);
    auto under_char = [&](int c, int r) { return under[((r - 1) * 80 + c - 1) * 2]; };
    auto under_colour = [&](int c, int r) { return under[((r - 1) * 80 + c - 1) * 2 + 1]; };
    draw_help_box(editor.section, b.left, b.top, b.right, b.bottom, true);

    EXPECT_EQ(char_at(b.left, b.top), 0xC9);
    EXPECT_EQ(char_at(b.right, b.top), 0xBB);
    EXPECT_EQ(char_at(b.left, b.bottom), 0xC8);
    EXPECT_EQ(char_at(b.right, b.bottom), 0xBC);
    for (int c = b.left; c <= b.right; ++c) {
      if (c > b.left && c < b.right) {
        EXPECT_EQ(char_at(c, b.top), 0xCD);
        EXPECT_EQ(char_at(c, b.bottom), 0xCD);
      }
      EXPECT_EQ(colour_at(c, b.top), 0x70);
      EXPECT_EQ(colour_at(c, b.bottom), 0x70);
    }
    for (int r = b.top + 1; r < b.bottom; ++r) {
      EXPECT_EQ(char_at(b.left, r), 0xBA);
      EXPECT_EQ(char_at(b.right, r), 0xBA);
      EXPECT_EQ(colour_at(b.left, r), 0x70);
      EXPECT_EQ(colour_at(b.right, r), 0x70);
      for (int c = b.left + 1; c < b.right; ++c) {
        EXPECT_EQ(char_at(c, r), ' ');
        EXPECT_EQ(colour_at(c, r), 0x1A);
      }
    }
    // The shadow darkens the cells right of the box and below it; their
    // characters stay.
    for (int r = b.top + 1; r <= b.bottom; ++r) {
      for (int c = b.right + 1; c <= b.right + 2; ++c) {
        EXPECT_EQ(colour_at(c, r), 0x08) << c << "," << r;
        EXPECT_EQ(char_at(c, r), under_char(c, r));
      }
    }
    for (int c = b.left + 2; c <= b.right + 2; ++c) {
      EXPECT_EQ(colour_at(c, b.bottom + 1), 0x08) << c;
      EXPECT_EQ(char_at(c, b.bottom + 1), under_char(c, b.bottom + 1));
    }
    // Outside the shadow nothing changes.
    EXPECT_EQ(colour_at(b.right + 3, b.top + 1), under_colour(b.right + 3, b.top + 1));
    EXPECT_EQ(colour_at(b.left + 1, b.bottom + 1), under_colour(b.left + 1, b.bottom + 1));
    EXPECT_EQ(colour_at(b.right + 1, b.top), under_colour(b.right + 1, b.top));
  }
}

TEST_F(HelpScreens, SectionMarksGoDarkBehindTheBox) {
  struct Case {
    int section;
    int mark_column, mark_row;
    bool mark_removed;  // the blocks above and below go back to shading
  };
  const Case cases[] = {
      {1, 1, 3, true}, {2, 1, 12, true}, {5, 1, 12, true}, {3, 1, 19, true}, {4, 42, 19, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    editor.section = c.section;
    compose_record_screen(database, editor);
    // A small box away from every mark, so that what the box does to the
    // marks can be seen.
    draw_help_box(editor.section, 60, 3, 70, 5, false);
    EXPECT_EQ(colour_at(75, 1), 0x08) << "section number";
    for (int row : {3, 12, 19}) EXPECT_EQ(colour_at(1, row), 0x08) << "digit of row " << row;
    for (int row : {c.mark_row - 1, c.mark_row + 1}) {
      if (c.mark_removed) {
        EXPECT_EQ(char_at(c.mark_column, row), 0xB1) << row;
        EXPECT_EQ(colour_at(c.mark_column, row), 0x03) << row;
      } else {
        EXPECT_EQ(char_at(c.mark_column, row), 0xDB) << row;
        EXPECT_EQ(colour_at(c.mark_column, row), 0x09) << row;
      }
    }
    if (!c.mark_removed) {
      EXPECT_EQ(colour_at(42, 19), 0x8C) << "section 4 keeps its blinking mark";
    }
    if (c.section == 5) {
      EXPECT_EQ(char_at(1, 12), '5');
    }
  }
}

// ------------------------------------------------------------- marks shown

TEST_F(HelpScreens, RecordMarksShowAroundTheBox) {
  for (uint8_t key : {uint8_t(SCAN_F1), uint8_t(SCAN_F2)}) {
    SCOPED_TRACE(int(key));
    database.dirty = true;
    set_tag(database, database.current_record, true);
    help(key, "x");
    EXPECT_EQ(char_at(79, 2), '*') << "the modification star";
    EXPECT_EQ(colour_at(79, 2), 0x2F);
    EXPECT_EQ(char_at(27, 1), 'T') << "the tag";
    EXPECT_EQ(colour_at(27, 1), 0x1F);
    EXPECT_EQ(text_at(11, 1, 5), "    7");
    EXPECT_EQ(text_at(20, 1, 5), "120  ");
  }
  database.dirty = false;
  help(SCAN_F1, "x");
  EXPECT_EQ(char_at(79, 2), 0xBA) << "no star without a change";
}

// ------------------------------------------------------------- the keys

TEST_F(HelpScreens, KeysTurnSwitchStayAndClose) {
  // Sent screens are counted in DOS-writes mode, where each sending prints
  // the whole screen.
  options.option_flags = OPT_FORCED_VIDEO | OPT_DOS_WRITES;
  const std::string enter = "\r";
  struct Case {
    const char* what;
    uint8_t key;
    std::string keys;
    size_t main_sent, utilities_sent;
    const std::string* last;  // the screen composed last
  };
  const Case cases[] = {
      {"F1 shows the main screen, any key closes", SCAN_F1, "x", 1, 0, &MAIN_TITLE},
      {"? shows the main screen too", '?', "q", 1, 0, &MAIN_TITLE},
      {"F2 shows the utilities screen", SCAN_F2, " ", 0, 1, &UTILITIES_TITLE},
      {"Enter turns to the utilities screen, Enter again closes", SCAN_F1, enter + enter, 1, 1,
       &UTILITIES_TITLE},
      {"Enter on the utilities screen closes", SCAN_F2, enter, 0, 1, &UTILITIES_TITLE},
      {"F2 on the utilities screen stays without sending", SCAN_F2, scan(SCAN_F2) + scan(SCAN_F2) + "x", 0, 1,
       &UTILITIES_TITLE},
      {"F1 on the main screen stays without sending", SCAN_F1, scan(SCAN_F1) + "x", 1, 0, &MAIN_TITLE},
      {"F1 and F2 switch, each switch is sent", SCAN_F1,
       scan(SCAN_F2) + scan(SCAN_F1) + scan(SCAN_F2) + "\x1b", 2, 2, &UTILITIES_TITLE},
      {"another extended key closes", SCAN_F1, scan(SCAN_UP), 1, 0, &MAIN_TITLE},
      {"F9 closes", SCAN_F2, scan(SCAN_F9), 0, 1, &UTILITIES_TITLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    help(c.key, c.keys);
    EXPECT_EQ(count_of(printed, MAIN_TITLE), c.main_sent);
    EXPECT_EQ(count_of(printed, UTILITIES_TITLE), c.utilities_sent);
    const bool main_last = c.last == &MAIN_TITLE;
    EXPECT_EQ(text_at(main_last ? 31 : 28, main_last ? 3 : 5, int(c.last->size())), *c.last);
  }
}

TEST_F(HelpScreens, SentToVideoMemoryAndPromptLineCleared) {
  help(SCAN_F1, "x");
  const uint8_t* video = video_memory(VIDEO_COLOR_SEGMENT);
  const int columns = bios_columns();
  for (int row = 1; row <= 24; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const uint8_t* cell = video + ((row - 1) * columns + column - 1) * 2;
      ASSERT_EQ(cell[0], char_at(column, row)) << column << "," << row;
      ASSERT_EQ(cell[1], colour_at(column, row)) << column << "," << row;
    }
  }
  for (int column = 1; column <= 80; ++column) {
    const uint8_t* cell = video + (24 * columns + column - 1) * 2;
    EXPECT_EQ(cell[0], ' ');
    EXPECT_EQ(cell[1], 0x07);
  }
}

}  // namespace
