// The user record: value names, key sets, dates, the expiration text and its
// repair, the three repairs, new-user defaults and the bounded text helpers.
#include "userdb/user_record.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "core/settings.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"
#include "userdb/db_access.h"

namespace {

// The code under test uses program-wide state and the TZ variable, so both are put into a known
// state before each test. UTC makes the expected dates independent of the machine, and it also
// undoes the zone set by DateTextsFollowTz.
class UserRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_init_for_tests();
    setenv("TZ", "UTC0", 1);
    database.dirty = false;
    run_state.index_stale = false;
  }
};

// memset clears the record byte for byte, padding included if there is any, which the memcmp
// comparisons below depend on.
UserRecord zero_record() {
  UserRecord record;
  memset(&record, 0, sizeof record);
  return record;
}

// ------------------------------------------------------------ value tables

TEST_F(UserRecordTest, PrivilegeNames) {
  // The level is an int so that a failing row prints it as a number; a uint8_t would come out as a
  // character. Only exact values have a name: 15 and 17 are Unknown although 16 is Twit, and 192
  // is a gap between AsstSysOp and SysOp.
  struct Case {
    int level;
    const char* name;
  } cases[] = {
      {16, "Twit"},        {48, "Disgrace"}, {64, "Limited"},  {80, "Normal"},  {96, "Worthy"},
      {112, "Privileged"}, {128, "Favored"}, {144, "Extra"},   {160, "Clerk"},  {176, "AsstSysOp"},
      {208, "SysOp"},      {224, "Hidden"},  {0, "Unknown"},   {15, "Unknown"}, {17, "Unknown"},
      {192, "Unknown"},    {240, "Unknown"}, {255, "Unknown"},
  };
  for (const Case& c : cases) EXPECT_STREQ(privilege_name(uint8_t(c.level)), c.name) << c.level;
}

TEST_F(UserRecordTest, HelpLevelNames) {
  // Only the even codes from 0 to 6 have names, with 255 as a separate value. Neighbours such as 7
  // and 254 must not be rounded to a named one.
  struct Case {
    int code;
    const char* name;
  } cases[] = {
      {0, "HiTech"},  {2, "Expert"},  {4, "Regular"}, {6, "Novice"},    {255, "FTB"},
      {1, "Unknown"}, {3, "Unknown"}, {7, "Unknown"}, {254, "Unknown"},
  };
  for (const Case& c : cases) EXPECT_STREQ(help_level_name(uint8_t(c.code)), c.name) << c.code;
}

TEST_F(UserRecordTest, LanguageNames) {
  // The name starts with the code as a digit, which works for 0 to 9 only. From 10 on, two blanks
  // take the place of the digit and its blank.
  struct Case {
    int code;
    const char* name;
  } cases[] = {
      {0, "0 French"},   {1, "1 English"},  {2, "2 UserLang"}, {5, "5 UserLang"},
      {8, "8 UserLang"}, {9, "9 UserLang"}, {10, "  Unknown"}, {255, "  Unknown"},
  };
  for (const Case& c : cases) EXPECT_STREQ(language_name(uint8_t(c.code)), c.name) << c.code;
}

TEST_F(UserRecordTest, MenuNames) {
  // The named codes are not contiguous: 4342, 4343 and 4347 to 4351 lie between them and must read
  // Unknown, so the name cannot be found by subtracting 4337 alone.
  struct Case {
    int code;
    const char* name;
  } cases[] = {
      {0, "NONE"},       {4337, "MAIN"},    {4338, "CONFIG"},  {4339, "SYSOP"},    {4340, "MESSAGE"},
      {4341, "FILE"},    {4344, "OpEd"},    {4345, "LORE"},    {4346, "HISTORY"},  {4352, "SECTION"},
      {4353, "1CUSTOM"}, {4354, "2CUSTOM"}, {4355, "3CUSTOM"}, {4356, "4CUSTOM"},  {4357, "5CUSTOM"},
      {4358, "6CUSTOM"}, {1, "Unknown"},    {4336, "Unknown"}, {4342, "Unknown"},  {4343, "Unknown"},
      {4347, "Unknown"}, {4351, "Unknown"}, {4359, "Unknown"}, {65535, "Unknown"},
  };
  for (const Case& c : cases) EXPECT_STREQ(menu_name(uint16_t(c.code)), c.name) << c.code;
}

TEST_F(UserRecordTest, StatusNames) {
  // Unlike the other tables, an undefined code is shown as Normal, not as Unknown.
  struct Case {
    int code;
    const char* name;
  } cases[] = {{0, "Normal"}, {1, "ReUse"}, {2, "Purge"}, {3, "Normal"}, {256, "Normal"}, {65535, "Normal"}};
  for (const Case& c : cases) EXPECT_STREQ(status_name(uint16_t(c.code)), c.name) << c.code;
}

TEST_F(UserRecordTest, VideoNames) {
  // Two bits decide: 0x0020 gives ANSI and wins over 0x0100, which gives AVATAR. The last three
  // rows set all other bits as well, to show that those have no influence: 0xFFDF lacks only
  // 0x0020, and 0xFEDF lacks both.
  struct Case {
    int flags;
    const char* name;
  } cases[] = {
      {0x0000, "TTY"},    {0x0020, "ANSI"}, {0x0100, "AVATAR"}, {0x0120, "ANSI"},
      {0xFFDF, "AVATAR"}, {0xFEFF, "ANSI"}, {0xFEDF, "TTY"},
  };
  for (const Case& c : cases) EXPECT_STREQ(video_name(uint16_t(c.flags)), c.name) << c.flags;
}

TEST_F(UserRecordTest, ExpireActionNames) {
  // Only 0x10 and 0x20 count. 0xCF has every other bit set and still reads None.
  struct Case {
    int flags;
    const char* name;
  } cases[] = {
      {0x00, "None"}, {0x10, "Demote"}, {0x20, "Axe"}, {0x30, "Dem/Axe"},
      {0xCF, "None"}, {0xDF, "Demote"}, {0xEF, "Axe"}, {0xFF, "Dem/Axe"},
  };
  for (const Case& c : cases) EXPECT_STREQ(expire_action_name(uint8_t(c.flags)), c.name) << c.flags;
}

TEST_F(UserRecordTest, PublicListTexts) {
  // The bits hide parts: 0x1000 the name, 0x4000 the city and 0x2000 the time. So 0x5000 leaves
  // "Time", and 0x3000 leaves "City " with its trailing blank. With all three set the text is "Not
  // Listed", and other bits, as in 0x8FFF, change nothing.
  struct Case {
    int flags;
    const char* text;
  } cases[] = {
      {0x0000, "Name City Time"}, {0x1000, "City Time"},  {0x4000, "Name Time"}, {0x2000, "Name City "},
      {0x5000, "Time"},           {0x3000, "City "},      {0x6000, "Name "},     {0x7000, "Not Listed"},
      {0x8FFF, "Name City Time"}, {0xFFFF, "Not Listed"},
  };
  for (const Case& c : cases) EXPECT_STREQ(public_list_text(uint16_t(c.flags)), c.text) << c.flags;
}

TEST_F(UserRecordTest, YesNo) {
  EXPECT_STREQ(yes_no(0), "No");
  EXPECT_STREQ(yes_no(1), "Yes");
  // Only the top bit is set, so a function that narrowed the value to 16 or 8 bits would answer
  // "No".
  EXPECT_STREQ(yes_no(0x80000000u), "Yes");
}

// ---------------------------------------------------------------- key sets

TEST_F(UserRecordTest, KeySetTexts) {
  // Bit 0 is the first character. Bits 0 to 25 show as A to Z and bits 26 to 31 as the digits 0 to
  // 5; a clear bit shows as a dot, so the text is always 32 characters long.
  struct Case {
    uint32_t bits;
    const char* text;
  } cases[] = {
      {0, "................................"},
      {(1u << 0) | (1u << 3), "A..D............................"},
      {0xFFFFFFFFu, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
      {1u << 25, ".........................Z......"},
      {1u << 26, "..........................0....."},
      {1u << 31, "...............................5"},
  };
  for (const Case& c : cases) {
    const char* text = key_set_text(c.bits);
    EXPECT_EQ(strlen(text), 32u);
    EXPECT_STREQ(text, c.text) << std::hex << c.bits;
  }
  // Ties the two functions together: the letter at a bit's position must be the one key_set_letter
  // gives for that bit.
  for (int bit = 0; bit < 32; bit++) EXPECT_EQ(key_set_text(1u << bit)[bit], key_set_letter(bit)) << bit;
}

TEST_F(UserRecordTest, KeySetTextsCanBeUsedTogether) {
  // keys and sections are printed side by side on the record screen.
  const char* keys = key_set_text(1);
  // The second call must not overwrite the text of the first, so key_set_text cannot return one
  // and the same buffer every time.
  const char* sections = key_set_text(2);
  EXPECT_STREQ(keys, "A...............................");
  EXPECT_STREQ(sections, ".B..............................");
}

// ------------------------------------------------------------------- dates

TEST_F(UserRecordTest, DateTextsInUtc) {
  // Time 0 means no date, and 1 is the first that is shown. Times are read as unsigned: 0x80000000
  // is one second after 0x7FFFFFFF and not a date before 1970. The leap-day row adds 13 hours, 5
  // minutes and 9 seconds to midnight. The lengths checked below are 11 for a date and 21 for a
  // date with two blanks and a time.
  struct Case {
    uint32_t time;
    const char* date;
    const char* date_time;
  } cases[] = {
      {0, "None", "None"},
      {1, "01 Jan 1970", "01 Jan 1970  00:00:01"},
      {946684800, "01 Jan 2000", "01 Jan 2000  00:00:00"},
      {951782400 + 13 * 3600 + 5 * 60 + 9, "29 Feb 2000", "29 Feb 2000  13:05:09"},
      {0x7FFFFFFF, "19 Jan 2038", "19 Jan 2038  03:14:07"},
      {0x80000000u, "19 Jan 2038", "19 Jan 2038  03:14:08"},
      {0xFFFFFFFFu, "07 Feb 2106", "07 Feb 2106  06:28:15"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(date_text(c.time), c.date) << c.time;
    EXPECT_STREQ(date_time_text(c.time), c.date_time) << c.time;
    EXPECT_LE(strlen(date_text(c.time)), 11u);
    EXPECT_LE(strlen(date_time_text(c.time)), 21u);
  }
}

TEST_F(UserRecordTest, DateTextsFollowTz) {
  // Start-up may set TZ after a date was shown; the next date follows it.
  EXPECT_STREQ(date_time_text(946684800), "01 Jan 2000  00:00:00");
  // Five hours behind UTC, so midnight becomes 19:00 on the day before and the year changes too. A
  // zone remembered from the first call would still give 2000.
  setenv("TZ", "EST5", 1);
  EXPECT_STREQ(date_time_text(946684800), "31 Dec 1999  19:00:00");
  EXPECT_STREQ(date_text(946684800), "31 Dec 1999");
}

TEST_F(UserRecordTest, DateTextsCanBeUsedTogether) {
  // Both pointers are read only after the second call, so the first text has to survive it.
  const char* first = date_text(946684800);
  const char* last = date_text(1262304000);
  EXPECT_STREQ(first, "01 Jan 2000");
  EXPECT_STREQ(last, "01 Jan 2010");
}

// ------------------------------------------------- expiration text, repair

TEST_F(UserRecordTest, ExpireByText) {
  // Bit 0x01 means by date and 0x02 by time; the action bits in 0x30 do not affect the text. In
  // the row with flags 0x02 and date 946684800 the date lacks its bit, so the text is already "01
  // Jan 2000/T" and the repair turns the flags into 0x03.
  struct Case {
    int flags;
    uint32_t date;
    const char* text;
    int flags_after;
  } cases[] = {
      {0x00, 0, "None", 0x00},
      {0x02, 0, "Time", 0x02},
      {0x01, 0, "None", 0x01},  // by date with no date: date_text(0)
      {0x01, 946684800, "01 Jan 2000", 0x01},
      {0x03, 946684800, "01 Jan 2000/T", 0x03},
      {0x33, 946684800, "01 Jan 2000/T", 0x33},
      // the repair: a date without the by-date bit sets the bit
      {0x00, 946684800, "01 Jan 2000", 0x01},
      {0x02, 946684800, "01 Jan 2000/T", 0x03},
      {0x30, 1, "01 Jan 1970", 0x31},
      // a date that is negative as a signed number is no date
      {0x00, 0x80000000u, "None", 0x00},
      {0x02, 0xFFFFFFFFu, "Time", 0x02},
  };
  for (const Case& c : cases) {
    UserRecord record = zero_record();
    record.expire_flags = uint8_t(c.flags);
    record.expire_date = c.date;
    // The text reads the record as the repair leaves it, and the repair
    // gives the same text.
    EXPECT_STREQ(expire_by_text(&record), c.text) << c.flags << " " << c.date;
    // The return value says whether the flags were changed. The text is compared again afterwards,
    // since the repair must not alter what the user sees.
    EXPECT_EQ(repair_expire_mode(&record), c.flags_after != c.flags) << c.flags << " " << c.date;
    EXPECT_EQ(record.expire_flags, c.flags_after) << c.flags << " " << c.date;
    EXPECT_STREQ(expire_by_text(&record), c.text) << c.flags << " " << c.date;
  }
}

TEST_F(UserRecordTest, ExpireModeRepairChangesNothingElse) {
  for (uint32_t seed = 1; seed <= 50; seed++) {
    // A random record also fills the fields that no test names, so a stray write elsewhere shows
    // up in the comparison.
    UserRecord record = random_record(seed);
    UserRecord before = record;
    repair_expire_mode(&record);
    record.expire_flags = before.expire_flags;  // the one byte it may change
    EXPECT_EQ(memcmp(&record, &before, sizeof record), 0) << seed;
  }
}

TEST_F(UserRecordTest, RecordExpired) {
  const int64_t now = 1000000000;
  // Both comparisons are strict: a date equal to now and 10 minutes used out of 10 have not
  // expired. Either condition is enough when both bits are set, so 0x03 with a past date expires
  // with only 5 minutes used. The mode bits are taken as they stand: a past date with flags 0x00
  // does not expire.
  struct Case {
    int flags;
    uint32_t date;
    uint32_t minutes;
    uint32_t used;
    bool expired;
  } cases[] = {
      {0x00, 1, 10, 20, false},                                           // no mode: never
      {0x30, 1, 10, 20, false},                                           // actions alone: never
      {0x01, 999999999, 0, 0, true},                                      // date before now
      {0x01, 1000000000, 0, 0, false},                                    // date equal to now
      {0x01, 1000000001, 0, 0, false}, {0x02, 0, 10, 11, true},           // used above minutes
      {0x02, 0, 10, 10, false},        {0x03, 2000000000, 10, 11, true},  // either condition
      {0x03, 1, 10, 5, true},          {0x03, 2000000000, 10, 5, false},
  };
  for (const Case& c : cases) {
    UserRecord record = zero_record();
    record.expire_flags = uint8_t(c.flags);
    record.expire_date = c.date;
    record.expire_minutes = c.minutes;
    record.expire_used = c.used;
    EXPECT_EQ(record_expired(&record, now), c.expired) << c.flags << " " << c.date << " " << c.used;
  }
}

// ----------------------------------------------------------------- repairs

TEST_F(UserRecordTest, AllZeroRecord) {
  UserRecord record = zero_record();
  EXPECT_STREQ(privilege_name(record.priv), "Unknown");
  EXPECT_STREQ(help_level_name(record.help_level), "HiTech");
  EXPECT_STREQ(language_name(record.language), "0 French");
  EXPECT_STREQ(video_name(record.pref_flags), "TTY");
  EXPECT_STREQ(menu_name(record.menu), "NONE");
  EXPECT_STREQ(status_name(record.user_status), "Normal");
  EXPECT_FALSE(has_birthday(&record));
  EXPECT_STREQ(key_set_text(record.keys), "................................");
  EXPECT_STREQ(date_text(record.last_call), "None");
  EXPECT_STREQ(expire_by_text(&record), "None");
  EXPECT_STREQ(public_list_text(record.pref_flags), "Name City Time");

  EXPECT_TRUE(repair_record(&record));
  UserRecord expected = zero_record();
  // The call count is the only repair that applies to an all-zero record. Menu 0 is left alone
  // because the last-menu bit is off, and year 0 means no year.
  expected.calls = 1;
  EXPECT_EQ(memcmp(&record, &expected, sizeof record), 0);
  EXPECT_FALSE(repair_record(&record));  // a repaired record needs no more
}

TEST_F(UserRecordTest, Repairs) {
  // Three independent repairs: a call count of 0 becomes 1; a menu below 4337 becomes 4337, but
  // only with bit 0x0002 set in pref_flags2; and a year from 1 to 99 gets 1900 added, so 65
  // becomes 1965. The row with 0xFFFD sets every bit but that one and keeps its menu.
  struct Case {
    const char* what;
    uint16_t calls, pref_flags2, menu;
    int16_t birth_year;
    uint16_t calls_after, menu_after;
    int16_t birth_year_after;
    bool changed;
  } cases[] = {
      {"calls 0", 0, 0, 4337, 0, 1, 4337, 0, true},
      {"calls 1", 1, 0, 4337, 0, 1, 4337, 0, false},
      {"calls 65535", 65535, 0, 4337, 0, 65535, 4337, 0, false},
      {"last menu, NONE", 5, 0x0002, 0, 0, 5, 4337, 0, true},
      {"last menu, 4336", 5, 0xFFFF, 4336, 0, 5, 4337, 0, true},
      {"last menu, MAIN", 5, 0x0002, 4337, 0, 5, 4337, 0, false},
      {"last menu, CONFIG", 5, 0x0002, 4338, 0, 5, 4338, 0, false},
      {"no last menu, NONE", 5, 0xFFFD, 0, 0, 5, 0, 0, false},
      {"year 65", 5, 0, 4337, 65, 5, 4337, 1965, true},
      {"year 1", 5, 0, 4337, 1, 5, 4337, 1901, true},
      {"year 99", 5, 0, 4337, 99, 5, 4337, 1999, true},
      {"year 100", 5, 0, 4337, 100, 5, 4337, 100, false},
      {"year 0", 5, 0, 4337, 0, 5, 4337, 0, false},
      {"year -65", 5, 0, 4337, -65, 5, 4337, -65, false},
      {"year 1965", 5, 0, 4337, 1965, 5, 4337, 1965, false},
      {"all three", 0, 0x0002, 12, 42, 1, 4337, 1942, true},
  };
  for (const Case& c : cases) {
    UserRecord record = zero_record();
    record.calls = c.calls;
    record.pref_flags2 = c.pref_flags2;
    record.menu = c.menu;
    record.birth_year = c.birth_year;
    database.dirty = false;
    EXPECT_EQ(repair_record(&record), c.changed) << c.what;
    EXPECT_EQ(record.calls, c.calls_after) << c.what;
    EXPECT_EQ(record.menu, c.menu_after) << c.what;
    EXPECT_EQ(record.birth_year, c.birth_year_after) << c.what;
    EXPECT_EQ(record.pref_flags2, c.pref_flags2) << c.what;
    EXPECT_FALSE(database.dirty) << c.what;  // marking is the caller's
  }
}

TEST_F(UserRecordTest, BirthdayShownOnlyWithYearAndMonth) {
  // The month must be from 1 to 12 and the year above 0. Year 1 is enough, as no repair is made
  // here first.
  struct Case {
    int month;
    int year;
    bool shown;
  } cases[] = {{1, 1965, true},   {12, 1, true}, {0, 1965, false},
               {13, 1965, false}, {6, 0, false}, {6, -1, false}};
  for (const Case& c : cases) {
    UserRecord record = zero_record();
    record.birth_month = uint8_t(c.month);
    record.birth_day = 1;
    record.birth_year = int16_t(c.year);
    EXPECT_EQ(has_birthday(&record), c.shown) << c.month << "/" << c.year;
  }
}

TEST_F(UserRecordTest, UnusedBytesSurviveRepair) {
  for (uint32_t seed = 1; seed <= 200; seed++) {
    UserRecord record = random_record(seed);
    // Make every repair apply in some records.
    if (seed % 3 == 0) record.calls = 0;
    if (seed % 4 == 0) {
      record.pref_flags2 |= PREF2_RETURN_TO_LAST_MENU;
      // The seeds end at 200, far below 4337, so the menu repair applies to each of these records.
      record.menu = uint16_t(seed);
    }
    // Gives a year from 1 to 99, exactly the range that the year repair changes. Seeds divisible
    // by 60 have all three repairs at once.
    if (seed % 5 == 0) record.birth_year = int16_t(seed % 99 + 1);
    UserRecord before = record;
    repair_record(&record);
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&record);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&before);
    for (size_t i = 0; i < sizeof record; i++) {
      // True for the two bytes of each field a repair may write. Every other byte, including those
      // without a meaning to the program, must come through unchanged.
      bool repaired_field =
          (i >= offsetof(UserRecord, calls) && i < offsetof(UserRecord, calls) + 2) ||
          (i >= offsetof(UserRecord, menu) && i < offsetof(UserRecord, menu) + 2) ||
          (i >= offsetof(UserRecord, birth_year) && i < offsetof(UserRecord, birth_year) + 2);
      if (!repaired_field) {
        ASSERT_EQ(a[i], b[i]) << "seed " << seed << " byte " << i;
      }
    }
  }
}

// ----------------------------------------------------------- new records

TEST_F(UserRecordTest, InitNewRecord) {
  // Fills the record with a non-zero pattern first, so any byte that init_new_record fails to set
  // is caught by the memcmp below.
  memset(&database.record, 0xA5, sizeof database.record);
  // The record takes its id from the clock, so the exact value cannot be known beforehand. Reading
  // the clock before and after gives the limits it must lie between.
  int64_t before = dos_time();
  init_new_record(&database.record, uint32_t(current_time()));
  int64_t after = dos_time();

  EXPECT_GE(int64_t(database.record.user_id), before);
  EXPECT_LE(int64_t(database.record.user_id), after);
  EXPECT_EQ(database.record.first_call, database.record.user_id);
  EXPECT_EQ(database.record.last_call, database.record.user_id);

  UserRecord expected = zero_record();
  expected.struct_tag = 0x4F505553;
  expected.screen_height = 22;
  expected.screen_width = 78;
  expected.file_area = 1;
  expected.msg_area = 1;
  expected.language = 1;
  expected.help_level = 6;
  expected.priv = 80;
  expected.pref_flags = 0x0010;
  expected.pref_flags2 = 0x0010;
  expected.menu = 4337;
  expected.calls = 1;
  // The checked id is copied into the expected record, since it is the only value that differs
  // from run to run.
  expected.first_call = expected.last_call = expected.user_id = database.record.user_id;
  EXPECT_EQ(memcmp(&database.record, &expected, sizeof expected), 0);
  // The low byte of 0x4F505553 comes first, so the tag is stored as 53 55 50 4F. This fixes both
  // the byte order and the offset 768 in the file format.
  const uint8_t tag[4] = {0x53, 0x55, 0x50, 0x4F};
  EXPECT_EQ(memcmp(reinterpret_cast<const uint8_t*>(&database.record) + 768, tag, 4), 0);

  // Works on a copy, so the record in database stays as it was made. A new record must already
  // satisfy all the repairs.
  UserRecord copy = database.record;
  EXPECT_FALSE(repair_record(&copy));
  EXPECT_STREQ(privilege_name(copy.priv), "Normal");
  EXPECT_STREQ(help_level_name(copy.help_level), "Novice");
  EXPECT_STREQ(language_name(copy.language), "1 English");
  EXPECT_STREQ(menu_name(copy.menu), "MAIN");
}

// ------------------------------------------------------------ text fields

TEST_F(UserRecordTest, SetTextFieldIsBounded) {
  // The name takes 35 characters and a closing zero. The last text has 39, so its final four are
  // dropped.
  struct Case {
    const char* text;
    const char* stored;
  } cases[] = {
      {"", ""},
      {"Ann Ash", "Ann Ash"},
      {"12345678901234567890123456789012345", "12345678901234567890123456789012345"},
      {"123456789012345678901234567890123456789", "12345678901234567890123456789012345"},
  };
  for (const Case& c : cases) {
    UserRecord record = random_record(7);
    UserRecord before = record;
    set_text_field(record.name, c.text);
    EXPECT_STREQ(record.name, c.stored) << c.text;
    // The next field keeps its bytes.
    EXPECT_EQ(memcmp(record.city, before.city, sizeof record.city), 0) << c.text;
  }
  UserRecord record = random_record(8);
  // A null text is stored as an empty one.
  set_text_field(record.name, nullptr);
  EXPECT_EQ(record.name[0], 0);
  // An array of one byte has room for the closing zero only, so nothing of the text is kept.
  char one[1] = {'x'};
  set_text_field(one, "abc");
  EXPECT_EQ(one[0], 0);
}

TEST_F(UserRecordTest, OecNameOfEightCharactersKeepsSpann) {
  // The field is exactly 8 bytes, and a name of 8 characters fills it with no closing zero;
  // shorter names are padded with zeros. That is why the rows are compared with memcmp and not as
  // C strings.
  struct Case {
    const char* text;
    const char stored[8];
  } cases[] = {
      {"BULLETIN", {'B', 'U', 'L', 'L', 'E', 'T', 'I', 'N'}},
      {"BULLETINS", {'B', 'U', 'L', 'L', 'E', 'T', 'I', 'N'}},
      {"NEWS", {'N', 'E', 'W', 'S', 0, 0, 0, 0}},
      {"", {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    UserRecord record = zero_record();
    // The old content is not zero, so the NEWS row shows that the rest of the field is really
    // cleared.
    memset(record.oec_file, 'x', sizeof record.oec_file);
    const uint8_t spann[5] = {1, 2, 3, 254, 255};
    // A closing zero written after an 8-character name would fall outside the field. These known
    // bytes show that spann is not touched.
    memcpy(record.spann, spann, sizeof spann);
    set_oec_name(&record, c.text);
    EXPECT_EQ(memcmp(record.oec_file, c.stored, 8), 0) << c.text;
    EXPECT_EQ(memcmp(record.spann, spann, sizeof spann), 0) << c.text;
    EXPECT_EQ(text_field_length(record.oec_file, sizeof record.oec_file),
              strlen(c.text) > 8 ? 8 : strlen(c.text));
  }
}

TEST_F(UserRecordTest, TextFieldLength) {
  // There is no closing zero at first, so the length is the size of the field. After that the
  // first zero ends the text, and a size of 0 gives 0.
  char field[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
  EXPECT_EQ(text_field_length(field, sizeof field), 6u);
  field[3] = 0;
  EXPECT_EQ(text_field_length(field, sizeof field), 3u);
  field[0] = 0;
  EXPECT_EQ(text_field_length(field, sizeof field), 0u);
  EXPECT_EQ(text_field_length(field, 0), 0u);
}

}  // namespace
