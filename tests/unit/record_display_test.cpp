// The record screen composed in process and read back cell by cell.
//
// A few whole screens are compared with golden images kept beside this file
// (tests/unit/golden/record_<name>.txt for the characters as the UTF-8 text
// of their code page 437 glyphs, record_<name>.attr for the colours, two hex
// digits per cell); BRAK_UPDATE_GOLDEN=1 writes them afresh.  The edge cases
// are tables over single fields.
#include "editor/record_display.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/screen.h"
#include "core/settings.h"
#include "editor/editor_loop.h"
#include "editor/find.h"
#include "fixtures/fixtures.h"
#include "fixtures/golden_screen.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/user_record.h"

namespace {

// 15 March 2024 12:00:00 UTC.
constexpr int64_t NOW = 1710504000;
// Offsets from NOW are worked out in 64 bits and narrowed only when they go into the record's
// 32-bit fields.
constexpr int64_t DAY = 86400;

// The editor's view of one record.
struct Scene {
  // Has no default here, so a test fills it before composing.
  UserRecord record;
  uint16_t number = 5;
  uint16_t count = 120;
  int section = 1;
  bool dirty = false;
  bool tagged = false;
  bool user_files = false;
  bool live = true;
  uint16_t flags = 0;
  // With this default the password of a Disgrace user is shown.
  uint8_t reveal = PRIV_DISGRACE;
};

class RecordDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_init_for_tests();
    setenv("TZ", "UTC0", 1);
    tzset();
    // Switches every option off, so a test sees only the option flags that its scene sets.
    std::memset(&options, 0, sizeof options);
    std::strcpy(options.opus_path, "C:\\NOWHERE\\");
    // A fixed clock keeps the days since the last call and the expiry stars the same on each run.
    run_state.clock_now = NOW;
    database.record_count = 120;
    start_editor_state(database, editor);
  }

  // Writes the scene into the global database, options and editor and then draws from those. All
  // fields of the scene are set each time, so a test may compose several in a row without one
  // leaking into the next. The record is copied: a repair made while drawing lands in
  // database.record, and the scene keeps its old one.
  void compose(const Scene& scene) {
    database.record = scene.record;
    database.current_record = scene.number;
    database.record_count = scene.count;
    editor.section = scene.section;
    database.dirty = scene.dirty;
    // Called for untagged scenes as well, which removes a tag that an earlier scene left on the
    // same record number.
    set_tag(database, scene.number, scene.tagged);
    editor.has_user_files = scene.user_files;
    database.live = scene.live;
    options.option_flags = scene.flags;
    editor.password_reveal_level = scene.reveal;
    compose_record_screen(database, editor);
  }
};

// A user with every field of the screen set.
UserRecord full_record() {
  // The times are chosen to stay clear of the edges: the last call was three days and one hour
  // ago, which counts as 3, and the expiry date lies 30 days ahead, so no stars are drawn. The key
  // bits 0, 2, 3 and 27 are the keys A, C, D and 1.
  UserRecord r = make_record({.name = "Alice Marsh",
                              .city = "Leeds, Wy",
                              .alias = "Moonfish",
                              .password = "heron7",
                              .phone = "(555) 123-4567",
                              .priv = PRIV_NORMAL,
                              .calls = 312,
                              .keys = (1u << 0) | (1u << 2) | (1u << 3) | (1u << 27),
                              .first_call = 946684800,  // 1 Jan 2000
                              .last_call = uint32_t(NOW - 3 * DAY - 3600),
                              .user_id = 946684800,
                              .expire_flags = EXPIRE_BY_DATE | ACTION_DEMOTE,
                              .expire_date = uint32_t(NOW + 30 * DAY),
                              .birth_month = 7,
                              .birth_day = 4,
                              .birth_year = 1968});
  // Added to what make_record() has already set, not put in its place.
  r.pref_flags |= PREF_VIDEO_ANSI | PREF_CLEAR_SCREEN | PREF_ANSWERED_QUESTIONS;
  r.pref_flags2 |= PREF2_MENU_HOTKEYS | PREF2_GRAPHICS_MENUS;
  set_text_field(r.address, "12 Kirkgate");
  set_text_field(r.answer, "Blue");
  set_text_field(r.comment, "Runs the Tuesday net.");
  set_text_field(r.section_desc, "General");
  set_oec_name(&r, "WELCOME");
  r.upload_kb = 20480;
  r.download_kb = 51234;
  r.download_today_kb = 300;
  r.spann[0] = 1;
  r.spann[4] = 255;
  r.msg_area = 12;
  r.file_area = 7;
  r.credit_cents = 1250;
  r.debit_cents = 5;
  r.time_today = 42;
  r.sections = (1u << 1) | (1u << 4);
  r.nulls = 3;
  r.tabs = 1;
  r.screen_width = 78;
  r.screen_height = 22;
  r.msgs_read = 1234;
  r.msgs_entered = -2;
  r.default_protocol = 'Z';
  r.language = 1;
  r.help_level = 4;
  r.menu = 4341;
  return r;
}

TEST_F(RecordDisplay, GoldenTypicalUser) {
  Scene scene;
  scene.record = full_record();
  compose(scene);
  // The two strings are joined to the names of the golden pair, here record_typical.txt and
  // record_typical.attr.
  expect_golden_screen("record_", "typical");
}

// Disgrace (password shown), expired by time, tagged, modified, with CWF
// files, a copy of the database, no identity, section 3.
TEST_F(RecordDisplay, GoldenExpiredTaggedCopy) {
  Scene scene;
  scene.record = full_record();
  scene.record.priv = PRIV_DISGRACE;
  scene.record.user_id = 0;
  // One minute over, 601 of 600, is what expires this user; the date plays no part because its
  // mode bit is off.
  scene.record.expire_flags = EXPIRE_BY_TIME | ACTION_AXE;
  scene.record.expire_date = 0;
  scene.record.expire_minutes = 600;
  scene.record.expire_used = 601;
  // An assignment, so the flags that full_record() set are dropped. The cast is there because
  // joining 16-bit flags with | gives an int.
  scene.record.pref_flags = static_cast<uint16_t>(PREF_VIDEO_AVATAR | PREF_NO_IBM_GRAPHICS |
                                                  PREF_NO_FULL_SCREEN_EDITOR | PREF_HIDE_CITY);
  // Month 0 leaves the birthday cells blank.
  scene.record.birth_month = 0;
  // The last record, as the scene counts 120.
  scene.number = 120;
  scene.section = 3;
  scene.dirty = true;
  scene.tagged = true;
  scene.user_files = true;
  scene.live = false;
  compose(scene);
  expect_golden_screen("record_", "expired_tagged_copy");
}

// Purge (stars suppressed although expired), section 5, alias mode and
// encrypted passwords.
TEST_F(RecordDisplay, GoldenPurgeSection5Alias) {
  Scene scene;
  scene.record = full_record();
  scene.record.user_status = STATUS_PURGE;
  // Both modes are on but only the date has run out, since 5 of 60 minutes are used. One of the
  // two is enough to expire a user, so it is the purge status that keeps the stars away.
  scene.record.expire_flags = EXPIRE_BY_DATE | EXPIRE_BY_TIME | ACTION_DEMOTE | ACTION_AXE;
  scene.record.expire_date = uint32_t(NOW - DAY);
  scene.record.expire_minutes = 60;
  scene.record.expire_used = 5;
  set_text_field(scene.record.msg_macro, "R*;N");
  set_text_field(scene.record.file_macro, "F;L;N;Q");
  // Seventeen letters, two more than the 15 cells between the start of the text in column 64 and
  // the frame in column 79.
  set_text_field(scene.record.default_macro, "ABCDEFGHIJKLMNOPQ");
  scene.section = 5;
  scene.flags = OPT_ALIAS_MODE | OPT_ENCRYPTED_PASSWORDS;
  compose(scene);
  expect_golden_screen("record_", "purge_section5_alias");
}

// A record of zero bytes as the repairs leave it, in section 4, record 1 of 1.
TEST_F(RecordDisplay, GoldenBlankRecord) {
  Scene scene;
  // Clears the record byte by byte, so no field keeps a default of its own; only the call count is
  // then set.
  std::memset(&scene.record, 0, sizeof scene.record);
  scene.record.calls = 1;
  scene.number = 1;
  scene.count = 1;
  scene.section = 4;
  compose(scene);
  expect_golden_screen("record_", "blank");
}

// ------------------------------------------------------------ passwords

struct PasswordCase {
  const char* what;
  uint8_t priv;
  const char* password;
  uint8_t reveal;
  uint16_t flags;
  const char* shown;       // the 15 cells from (63, 5)
  uint8_t hot_key_colour;  // (52, 5)
  int colour_from;         // first recoloured cell, 0 for none
  int colour_count;
  uint8_t colour;
};

// The checks come in an order. Encrypted passwords are never shown, and even the hot key changes
// colour. Next an empty password is named as such, even for a Sysop whose password would be
// hidden. Only then does the reveal level decide. In both special texts just the word between the
// braces is painted: "Empty!" fills columns 67 to 72 and "Encrypted" 66 to 74. Bit 7 of a colour
// makes the text blink, so 0x84 is blinking red.
const PasswordCase password_cases[] = {
    {"normal hidden at 48", PRIV_NORMAL, "heron7", 48, 0, "--={Hidden}=-- ", 0x0E, 0, 0, 0},
    {"normal shown at 176", PRIV_NORMAL, "heron7", 176, 0, "heron7         ", 0x0E, 0, 0, 0},
    {"disgrace shown at 48", PRIV_DISGRACE, "mud", 48, 0, "mud            ", 0x0E, 0, 0, 0},
    {"asst sysop shown at 176", PRIV_ASST_SYSOP, "x", 176, 0, "x              ", 0x0E, 0, 0, 0},
    {"sysop hidden at 48", PRIV_SYSOP, "root", 48, 0, "--={Hidden}=-- ", 0x0E, 0, 0, 0},
    {"sysop hidden at 176", PRIV_SYSOP, "root", 176, 0, "--={Hidden}=-- ", 0x0E, 0, 0, 0},
    {"hidden user hidden at 176", PRIV_HIDDEN, "ghost", 176, 0, "--={Hidden}=-- ", 0x0E, 0, 0, 0},
    {"empty at 48", PRIV_SYSOP, "", 48, 0, "--={Empty!}=-- ", 0x0E, 67, 6, 0x84},
    {"empty at 176", PRIV_TWIT, "", 176, 0, "--={Empty!}=-- ", 0x0E, 67, 6, 0x84},
    {"encrypted", PRIV_TWIT, "\x8f\x91zz", 176, OPT_ENCRYPTED_PASSWORDS, "-={Encrypted}=-", 0x03, 66, 9,
     0x09},
    {"full 15 characters", PRIV_TWIT, "ABCDEFGHIJKLMNO", 48, 0, "ABCDEFGHIJKLMNO", 0x0E, 0, 0, 0},
};

TEST_F(RecordDisplay, PasswordRules) {
  for (const PasswordCase& c : password_cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    scene.record = make_record({.name = "Pat", .password = c.password, .priv = c.priv});
    scene.reveal = c.reveal;
    scene.flags = c.flags;
    compose(scene);
    EXPECT_EQ(c.shown, text_at(63, 5, 15));
    EXPECT_EQ(c.hot_key_colour, colour_at(52, 5));
    for (int column = 63; column <= 77; ++column) {
      // A colour_from of 0 means no cell is repainted, and all 15 must then have the normal 0x0B.
      bool painted = c.colour_from != 0 && column >= c.colour_from && column < c.colour_from + c.colour_count;
      EXPECT_EQ(painted ? c.colour : 0x0B, colour_at(column, 5)) << "column " << column;
    }
  }
}

// --------------------------------------------------- status and expiry

struct StatusCase {
  const char* what;
  uint16_t status;
  bool expired;
  const char* shown;  // (36, 1) to (43, 1), 8 cells
  uint8_t status_colour;
  uint8_t star_colour;
};

// The stars are for users not already marked: Purge, ReUse and status 3 suppress them even when
// the user has expired. Status 3 has no name of its own and falls back to "Normal", yet takes the
// purge colour.
const StatusCase status_cases[] = {
    {"normal", STATUS_NORMAL, false, " Normal ", 0x07, 0x07},
    {"normal expired", STATUS_NORMAL, true, "*Normal*", 0x07, 0x8C},
    {"purge", STATUS_PURGE, false, " Purge  ", 0x8C, 0x07},
    {"purge expired: no stars", STATUS_PURGE, true, " Purge  ", 0x8C, 0x07},
    {"reuse expired: no stars", STATUS_REUSE, true, " ReUse  ", 0x09, 0x07},
    {"status 3 shows Normal in the purge colour", 3, true, " Normal ", 0x8C, 0x07},
    {"status 4 is plain", 4, false, " Normal ", 0x07, 0x07},
};

TEST_F(RecordDisplay, StatusColoursAndStars) {
  for (const StatusCase& c : status_cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    // One second either side of the clock is enough to switch between expired and not expired.
    scene.record = make_record({.name = "Sam",
                                .status = c.status,
                                .expire_flags = EXPIRE_BY_DATE,
                                .expire_date = uint32_t(c.expired ? NOW - 1 : NOW + 1)});
    compose(scene);
    EXPECT_EQ(c.shown, text_at(36, 1, 8));
    // Five cells are coloured, the length of "Purge" and "ReUse". The sixth, which holds the "l"
    // of "Normal", keeps 0x07, as the last check of the loop confirms.
    for (int column = 37; column <= 41; ++column) EXPECT_EQ(c.status_colour, colour_at(column, 1));
    EXPECT_EQ(c.star_colour, colour_at(36, 1));
    EXPECT_EQ(c.star_colour, colour_at(43, 1));
    EXPECT_EQ(0x07, colour_at(42, 1));
  }
}

// The expiry stars compare the record's dates and minute counts as the
// host's signed 32-bit numbers.
struct ExpiryCase {
  const char* what;
  uint8_t flags;
  uint32_t date;
  uint32_t minutes;
  uint32_t used;
  bool stars;
};

// Both limits are strict: a user expires once the date is before now, or once more minutes are
// used than allowed. Read as signed, 0x90000000 is -1879048192, a date before 1970; a used count
// of 0xFFFFFFFF is -1 and never exceeds 5; and 5 used minutes are more than an allowance of
// 0x80000000, which is -2147483648.
const ExpiryCase expiry_cases[] = {
    {"date a second ago", EXPIRE_BY_DATE, uint32_t(NOW - 1), 0, 0, true},
    {"date now is not yet past", EXPIRE_BY_DATE, uint32_t(NOW), 0, 0, false},
    {"date tomorrow", EXPIRE_BY_DATE, uint32_t(NOW + DAY), 0, 0, false},
    {"date with the top bit set is before 1970", EXPIRE_BY_DATE, 0x90000000u, 0, 0, true},
    {"601 of 600 minutes used", EXPIRE_BY_TIME, 0, 600, 601, true},
    {"600 of 600 minutes used", EXPIRE_BY_TIME, 0, 600, 600, false},
    {"a used count with the top bit set is negative", EXPIRE_BY_TIME, 0, 5, 0xFFFFFFFFu, false},
    {"a minute count with the top bit set is negative", EXPIRE_BY_TIME, 0, 0x80000000u, 5, true},
    {"minutes over without the time mode", 0, 0, 600, 601, false},
};

TEST_F(RecordDisplay, ExpiryStarsCompareSigned) {
  for (const ExpiryCase& c : expiry_cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    // The case without a mode bit keeps its date at 0 for a reason: a date without its bit is
    // repaired while the screen is drawn, and the record would then expire by date after all.
    scene.record = make_record({.name = "Ivy", .expire_flags = c.flags, .expire_date = c.date});
    scene.record.expire_minutes = c.minutes;
    scene.record.expire_used = c.used;
    compose(scene);
    EXPECT_EQ(c.stars ? '*' : ' ', char_at(36, 1));
    EXPECT_EQ(c.stars ? '*' : ' ', char_at(43, 1));
    EXPECT_EQ(c.stars ? 0x8C : 0x07, colour_at(36, 1));
  }
}

// ------------------------------------------------------ days and dates

struct DaysCase {
  const char* what;
  uint32_t last_call;
  int64_t now;
  const char* shown;  // (41, 2), 4 cells
};

// Whole days are counted and the rest dropped, so one second short of a day is 0. Four cells hold
// up to 9999, and beyond that "MAX!" is shown. A last call of 0 is no special case but simply
// 1970: NOW is 19797 days later and gives "MAX!", while a clock at day 9131 gives that number. A
// call in the future shows 0, not a negative count.
const DaysCase days_cases[] = {
    {"three days", uint32_t(NOW - 3 * DAY - 1), NOW, "   3"},
    {"less than a day", uint32_t(NOW - DAY + 1), NOW, "   0"},
    {"9999 days", uint32_t(NOW - 9999 * DAY), NOW, "9999"},
    {"10000 days", uint32_t(NOW - 10000 * DAY), NOW, "MAX!"},
    {"never called, today", 0, NOW, "MAX!"},
    {"never called, counted from 1970", 0, 9131 * DAY + 500, "9131"},
    {"in the future", uint32_t(NOW + 5 * DAY), NOW, "   0"},
    {"past the signed range is before 1970", 0x80000000u, NOW, "MAX!"},
};

TEST_F(RecordDisplay, DaysSinceLastCall) {
  for (const DaysCase& c : days_cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    scene.record = make_record({.name = "Dee", .last_call = c.last_call});
    // Replaces the fixture's clock for this case only; it must be set before compose(), which
    // draws from it.
    run_state.clock_now = c.now;
    compose(scene);
    EXPECT_EQ(c.shown, text_at(41, 2, 4));
  }
}

struct BirthdayCase {
  const char* what;
  uint8_t month;
  uint8_t day;
  int16_t year;
  const char* shown;  // (63, 3) to (77, 3)
};

// A month outside 1 to 12, or a year of 0 or less, blanks all 15 cells. The day is padded to two
// digits, but the year is not, so year 100 leaves one more space at the end.
const BirthdayCase birthday_cases[] = {
    {"july", 7, 4, 1968, "Jul 04, 1968   "},
    {"december", 12, 31, 2001, "Dec 31, 2001   "},
    {"month 13", 13, 4, 1968, "               "},
    {"month 0", 0, 4, 1968, "               "},
    {"year 0", 5, 4, 0, "               "},
    {"year negative", 5, 4, -3, "               "},
    {"year 100 is shown as it is", 1, 1, 100, "Jan 01, 100    "},
};

TEST_F(RecordDisplay, Birthday) {
  for (const BirthdayCase& c : birthday_cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    scene.record =
        make_record({.name = "Bo", .birth_month = c.month, .birth_day = c.day, .birth_year = c.year});
    compose(scene);
    EXPECT_EQ(c.shown, text_at(63, 3, 15));
  }
}

struct ProtocolCase {
  char protocol;
  const char* shown;  // (38, 23), 3 cells
};

// Characters from 21h to 7Fh are shown as they are. Space, zero and bytes from 80h up read "No",
// whether char is signed or not.
const ProtocolCase protocol_cases[] = {
    {'Z', "Z  "}, {'1', "1  "}, {'!', "!  "}, {' ', "No "}, {0, "No "}, {'\x80', "No "}, {'\x7f', "\x7f  "},
};

TEST_F(RecordDisplay, DefaultProtocol) {
  for (const ProtocolCase& c : protocol_cases) {
    // Traced as a number from 0 to 255, since some of these characters do not print and 80h could
    // otherwise turn negative.
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.protocol)));
    Scene scene;
    scene.record = make_record("Di");
    scene.record.default_protocol = c.protocol;
    compose(scene);
    EXPECT_EQ(c.shown, text_at(38, 23, 3));
  }
}

// ----------------------------------------------------------- section 5

TEST_F(RecordDisplay, Section5OverlayHidesOnlineTimeAndPublics) {
  Scene scene;
  scene.record = full_record();
  set_text_field(scene.record.msg_macro, "MM");
  // Section 2 comes first to show what normally stands in rows 11 to 13, so that the change below
  // is known to come from section 5.
  scene.section = 2;
  compose(scene);
  EXPECT_EQ("O)nlineToday:       42 min", text_at(52, 11, 26));
  EXPECT_EQ("P)ublicLst: Name City Time ", text_at(52, 13, 27));
  // Sections 2 and 5 share this cell: the digit itself changes, while the highlight stays in the
  // same place.
  EXPECT_EQ('2', char_at(1, 12));
  EXPECT_EQ(0x8C, colour_at(1, 12));

  scene.section = 5;
  compose(scene);
  EXPECT_EQ("6)MsgMacro: MM             ", text_at(52, 11, 27));
  EXPECT_EQ("7)FilMacro:                ", text_at(52, 12, 27));
  EXPECT_EQ("8)DefMacro:                ", text_at(52, 13, 27));
  EXPECT_EQ("FILE   ", text_at(44, 12, 7)) << "the menu still shows";
  EXPECT_EQ('5', char_at(1, 12));
  EXPECT_EQ(0x8C, colour_at(1, 12));
  // 0xDB is the solid block of code page 437, drawn above and below the digit of the current
  // section.
  EXPECT_EQ(0xDB, char_at(1, 11));
  EXPECT_EQ(0xDB, char_at(1, 13));
  // The overlay brings its own colours: the key digit in column 52, the bracket in 53, the label
  // with its colon in 54 to 62 and the text up to 78. Column 79 belongs to the frame and must not
  // be overwritten.
  for (int row = 11; row <= 13; ++row) {
    EXPECT_EQ(0x0E, colour_at(52, row));
    EXPECT_EQ(0x0A, colour_at(53, row));
    for (int column = 54; column <= 62; ++column) EXPECT_EQ(0x03, colour_at(column, row));
    for (int column = 63; column <= 78; ++column) EXPECT_EQ(0x0B, colour_at(column, row));
    EXPECT_EQ(0xBA, char_at(79, row)) << "the frame stays";
  }
}

// --------------------------------------------------------- section marks

struct MarkCase {
  int section;
  int column;
  int row;
};

// Sections 2 and 5 have the same place, as 5 is an overlay on the area of 2.
const MarkCase mark_cases[] = {{1, 1, 3}, {2, 1, 12}, {3, 1, 19}, {4, 42, 19}, {5, 1, 12}};

TEST_F(RecordDisplay, SectionMark) {
  for (const MarkCase& c : mark_cases) {
    SCOPED_TRACE(c.section);
    Scene scene;
    scene.record = make_record("Mo");
    scene.section = c.section;
    compose(scene);
    EXPECT_EQ('0' + c.section, char_at(75, 1));
    EXPECT_EQ(0x09, colour_at(75, 1));
    EXPECT_EQ(0x8C, colour_at(c.column, c.row));
    EXPECT_EQ(0xDB, char_at(c.column, c.row - 1));
    EXPECT_EQ(0xDB, char_at(c.column, c.row + 1));
    EXPECT_EQ(0x09, colour_at(c.column, c.row - 1));
    EXPECT_EQ(0x09, colour_at(c.column, c.row + 1));
    // Every other section digit keeps its template look.
    for (const MarkCase& other : mark_cases) {
      // Places are compared, not section numbers. Otherwise section 5 would be expected to look
      // unmarked while section 2 is current, though both use one cell.
      if (other.row == c.row && other.column == c.column) continue;
      EXPECT_EQ(0x02, colour_at(other.column, other.row));
      // 0xB1 is the half-tone block of the template, which the solid block replaces only at the
      // current section.
      EXPECT_EQ(0xB1, char_at(other.column, other.row - 1));
      EXPECT_EQ(0x03, colour_at(other.column, other.row - 1));
    }
  }
}

// ------------------------------------------------------ bounded fields

TEST_F(RecordDisplay, LongNameIsCutAtColumn45) {
  Scene scene;
  scene.record = make_record("Bartholomew Fennimore Winterbottoms");  // 35 characters
  // Makes sure that the name was stored whole. Had the fixture shortened it, the check of the full
  // 35 cells, columns 11 to 45, would fail for the wrong reason.
  ASSERT_EQ(35u, std::strlen(scene.record.name));
  compose(scene);
  EXPECT_EQ("Bartholomew Fennimore Winterbottoms", text_at(11, 4, 35));
  EXPECT_EQ(' ', char_at(46, 4));
  EXPECT_EQ(0x0A, colour_at(46, 4));

  // A name field without a terminator is cut all the same.
  std::memset(scene.record.name, 'X', sizeof scene.record.name);
  // No zero byte is left in either field, so drawing has to stop at 35 characters by count instead
  // of running on into the next field.
  std::memset(scene.record.city, 'Y', sizeof scene.record.city);
  compose(scene);
  EXPECT_EQ(std::string(35, 'X'), text_at(11, 4, 35));
  EXPECT_EQ(' ', char_at(46, 4));
  EXPECT_EQ(std::string(35, 'Y'), text_at(11, 6, 35));
  EXPECT_EQ(' ', char_at(46, 6));
}

TEST_F(RecordDisplay, AliasModeSwapsNameAndAliasRows) {
  Scene scene;
  scene.record = make_record({.name = "Moonfish", .alias = "Alice Marsh"});
  compose(scene);
  EXPECT_EQ("Moonfish ", text_at(11, 4, 9));
  EXPECT_EQ("Alice Marsh", text_at(11, 7, 11));
  // Only the option changes; the record still holds the same name and alias, so the swap is purely
  // one of display.
  scene.flags = OPT_ALIAS_MODE;
  compose(scene);
  EXPECT_EQ("Alice Marsh", text_at(11, 4, 11));
  EXPECT_EQ("Moonfish ", text_at(11, 7, 9));
}

TEST_F(RecordDisplay, IdentityZeroIsFlagged) {
  Scene scene;
  // The last argument is the identity. It is shown as ten digits with leading zeros, and a 0 is
  // made to blink by bit 7 of the colour 0x81.
  scene.record = make_record("Id", PRIV_NORMAL, 0);
  compose(scene);
  EXPECT_EQ("0000000000", text_at(50, 1, 10));
  for (int column = 50; column <= 59; ++column) EXPECT_EQ(0x81, colour_at(column, 1));
  scene.record.user_id = 4242;
  compose(scene);
  EXPECT_EQ("0000004242", text_at(50, 1, 10));
  EXPECT_EQ(0x0B, colour_at(50, 1));
}

// Showing a record whose expiry date lacks its bit repairs it, and the
// modified mark shows that at once.
TEST_F(RecordDisplay, ExpiryRepairShowsModified) {
  Scene scene;
  // A date is given without the mode bit that belongs to it. It lies a day ahead, so it should
  // appear as 16 March 2024.
  scene.record = make_record({.name = "Ex", .expire_date = uint32_t(NOW + DAY)});
  compose(scene);
  // The scene asked for an unmodified record, so the mark can only come from the repair. The
  // repair has to run before the mark is drawn for "*" to show on this same screen.
  EXPECT_TRUE(database.dirty);
  EXPECT_EQ(EXPIRE_BY_DATE, database.record.expire_flags & EXPIRE_BY_DATE);
  EXPECT_EQ('*', char_at(79, 2));
  EXPECT_EQ(0x2F, colour_at(79, 2));
  EXPECT_EQ("16 Mar 2024  ", text_at(53, 20, 13));
}

TEST_F(RecordDisplay, SearchMarkWhileAFindIsActive) {
  Scene scene;
  scene.record = full_record();
  compose(scene);
  EXPECT_EQ("          ", text_at(68, 21, 10));
  // Not part of a scene, so compose() leaves it as set here. It is put back by hand straight after
  // drawing, before the checks.
  editor.find.field = FIND_CITY;
  compose(scene);
  editor.find.field = FIND_NONE;
  EXPECT_EQ("0)Search->", text_at(68, 21, 10));
  EXPECT_EQ(0x0E, colour_at(68, 21));
  EXPECT_EQ(0x0A, colour_at(69, 21));
  // The label colour reaches column 78, one cell past the arrow, and stops short of the frame in
  // 79.
  for (int column = 70; column <= 78; ++column) EXPECT_EQ(0x03, colour_at(column, 21));
  EXPECT_EQ(0xBA, char_at(79, 21));
}

TEST_F(RecordDisplay, RowTwentyFiveIsBlank) {
  Scene scene;
  scene.record = full_record();
  compose(scene);
  // The record screen leaves the bottom row empty in plain colours, as that is the line on which
  // questions are asked.
  for (int column = 1; column <= 80; ++column) {
    EXPECT_EQ(' ', char_at(column, 25));
    EXPECT_EQ(0x07, colour_at(column, 25));
  }
}

}  // namespace
