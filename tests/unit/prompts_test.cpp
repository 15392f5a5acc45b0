// The question-and-answer routines, as tables of keys and the results,
// record fields and echo they must give.  Dates are checked in fixed zones.
#include "userdb/prompts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "console/line_input.h"
#include "console/screen.h"
#include "core/settings.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/user_record.h"

namespace {

// "~" and a letter is an extended key: H Home, D Del, P Down (scan 50h, the
// code of "P"), S Shift-F6 (scan 59h, "Y"), B Alt-B (scan 30h, "0").
void push_keys(const char* keys) {
  // Walks the raw bytes, so "\r", "\b" and "\x1b" inside a table string go in as the Enter,
  // Backspace and ESC keys.
  for (const char* k = keys; *k != '\0'; ++k) {
    if (*k != '~') {
      // Unsigned on purpose: where char is signed, a byte from 80h up would otherwise become a
      // negative number.
      kbd_push(uint8_t(*k));
      continue;
    }
    // The step forward takes the letter that must follow the "~", so the loop does not push it
    // again as a key of its own.
    switch (*++k) {
      case 'H':
        kbd_push_scan(SCAN_HOME);
        break;
      case 'D':
        kbd_push_scan(SCAN_DEL);
        break;
      case 'P':
        kbd_push_scan(SCAN_DOWN);
        break;
      case 'S':
        kbd_push_scan(0x59);
        break;
      case 'B':
        kbd_push_scan(0x30);
        break;
      default:
        // Records the failure but lets the test run on, so a mistyped table entry is reported
        // together with what the routine did.
        ADD_FAILURE() << "unknown key ~" << *k;
        break;
    }
  }
}

// The zone belongs to the whole process, not to one test. tzset() makes the C library take up the
// new TZ value at once. The number counts hours west of Greenwich: in "EST5" local midnight is
// 05:00 UTC, so expected times there are 18000 seconds higher.
void use_zone(const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
}

class PromptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_program_state();
    video_set_geometry(80, 25);
    options = IniOptions{};
    set_video_segment(VIDEO_COLOR_SEGMENT);
    use_zone("UTC0");
    // Keys left by an earlier test would otherwise be read as the first answers of this one.
    kbd_clear();
    output.clear();
    // The console keeps writing through this pointer until TearDown() takes it away, so the string
    // must live as long as the capture. Text is added to it, which is why the cases clear it
    // before each call.
    console_capture(&output);
  }
  void TearDown() override {
    console_capture(nullptr);
    // A test that fails inside another zone must not hand that zone on to the next one.
    use_zone("UTC0");
  }
  // Reads characters straight from video memory, rows and columns counted from 1 and the last
  // column included. A cell takes two bytes with the character first: on 80 columns, row 25 column
  // 1 is cell 24 * 80 = 1920, at byte 3840.
  static std::string row_text(int row, int first, int last) {
    std::string text;
    const uint8_t* vm = video_memory(VIDEO_COLOR_SEGMENT);
    for (int c = first; c <= last; ++c) text += char(vm[((row - 1) * bios_columns() + c - 1) * 2]);
    return text;
  }

  std::string output;
};

// ---------------------------------------------------------------- choices

TEST_F(PromptsTest, AskYesNo) {
  // Letters come back and are echoed in upper case, while Enter and ESC are returned without an
  // echo. Other keys are swallowed silently. The "~Sn" case matters because Shift-F6 has the scan
  // code of "Y": a routine that took the scan byte for a character would answer Yes here.
  struct {
    const char* keys;
    uint8_t result;
    const char* echo;
  } cases[] = {{"y", 'Y', "Y"},       {"xN", 'N', "N"},  {"\r", KEY_ENTER, ""},
               {"\x1b", KEY_ESC, ""}, {"~Sn", 'N', "N"}, {"1 \tY", 'Y', "Y"}};
  for (const auto& c : cases) {
    kbd_clear();
    output.clear();
    push_keys(c.keys);
    EXPECT_EQ(ask_yes_no(), c.result) << c.keys;
    EXPECT_EQ(output, c.echo) << c.keys;
    // The routine must take exactly the keys of its answer. One left over would answer the next
    // question the program asks.
    EXPECT_FALSE(dos_key_waiting()) << c.keys;
  }
}

TEST_F(PromptsTest, AskFirstOrLast) {
  // Enter takes the default and echoes it as if "L" had been typed, whereas ESC echoes nothing.
  // "n" is no choice here, so the routine waits on until the ESC behind it.
  struct {
    const char* keys;
    uint8_t result;
    const char* echo;
  } cases[] = {{"\r", 'L', "L"}, {"f", 'F', "F"}, {"xl", 'L', "L"}, {"n\x1b", KEY_ESC, ""}};
  for (const auto& c : cases) {
    kbd_clear();
    output.clear();
    push_keys(c.keys);
    EXPECT_EQ(ask_first_or_last(), c.result) << c.keys;
    // This routine prints its own question, unlike ask_yes_no(), so the question is part of the
    // expected output.
    EXPECT_EQ(output, std::string(" Use First or Last name as key? [F/L] [L]: ") + c.echo) << c.keys;
  }
}

struct AbortCase {
  const char* keys;
  // -1 asks the caller to stop, 0 lets the work go on.
  int result;
  // The exact question, or an empty string when the key must not bring one up.
  const char* question;
};

TEST_F(PromptsTest, CheckAbortPause) {
  // The first key picks the question, the second answers it. After a pause ESC aborts and the
  // other keys tried continue, even "N" and "Y". After ESC only "y" or "Y" aborts; Enter takes the
  // default No, and so does Shift-F6, though its scan code is that of "Y". "X" is taken and
  // dropped, and so is Down, whose scan code is that of "P".
  const AbortCase cases[] = {{"P\x1b", -1, "--> Paused. Press Any Key... "},
                             {"PN", 0, "--> Paused. Press Any Key... "},
                             {"pY", 0, "--> Paused. Press Any Key... "},
                             {"\x1bN", 0, "--> Abort? [y,N] "},
                             {"\x1b\r", 0, "--> Abort? [y,N] "},
                             {"\x1by", -1, "--> Abort? [y,N] "},
                             {"\x1bY", -1, "--> Abort? [y,N] "},
                             {"\x1b~S", 0, "--> Abort? [y,N] "},
                             {"X", 0, ""},
                             {"~P", 0, ""}};
  // Each case runs twice: once with the options at zero, and once with DOS writes on an ANSI
  // console, where removing the question shows up in the captured output.
  const uint16_t modes[] = {0, OPT_DOS_WRITES};
  for (uint16_t mode : modes) {
    for (const AbortCase& c : cases) {
      options.option_flags = mode;
      run_state.ansi_detected = mode != 0;
      clear_prompt_line();
      // Eleven characters from column 1 leave the cursor in column 12, which is where the question
      // starts and where the cursor has to be again afterwards.
      dos_printf("Sorting... ");
      kbd_clear();
      push_keys(c.keys);
      // Cleared only after "Sorting... " is printed, so that the comparison covers the question
      // alone.
      output.clear();
      EXPECT_EQ(check_abort_pause(), c.result) << c.keys;
      std::string expected = c.question;
      // In ANSI mode the question is removed by going back to row 25, column 12 and erasing to the
      // end of the line. In the other mode nothing is captured for that step, and only the screen
      // row read below proves it.
      if (*c.question != '\0' && mode != 0) expected += "\x1b[25;12H\x1b[K";
      EXPECT_EQ(output, expected) << c.keys << " mode " << mode;
      EXPECT_EQ(cursor_column(), 12) << c.keys;
      EXPECT_EQ(cursor_row(), 25) << c.keys;
      // The question is gone from the line, what stood before it stays.
      EXPECT_EQ(row_text(25, 1, 80), "Sorting..." + std::string(70, ' ')) << c.keys << " mode " << mode;
      EXPECT_FALSE(dos_key_waiting()) << c.keys;
    }
  }
}

// ---------------------------------------------------------------- numbers

TEST_F(PromptsTest, ReadNumber) {
  // At most five digits are taken; the sixth of "123456" is neither stored nor echoed. Values
  // above 65533 come back as 65533, though the echo keeps what was typed, so that they cannot be
  // mistaken for the empty and ESC answers. Backspace on an empty line does nothing, and rubbing
  // out the last digit makes the answer empty again. In "1~B2~H" Alt-B must not count as its scan
  // code "0", which would give 102.
  struct {
    const char* keys;
    uint16_t result;
    const char* echo;
  } cases[] = {
      {"12\b\r", 1, "12\b \b"},
      {"\r", NUMBER_EMPTY, ""},
      {"\x1b", NUMBER_ESC, ""},
      {"12\x1b", NUMBER_ESC, "12"},
      {"0\r", 0, "0"},
      {"00042\r", 42, "00042"},
      {"123456\r", 12345, "12345"},
      {"65533\r", 65533, "65533"},
      {"65534\r", 65533, "65534"},
      {"65535\r", 65533, "65535"},
      {"99999\r", 65533, "99999"},
      {"\b\b7\r", 7, "7"},
      {"1\b\r", NUMBER_EMPTY, "1\b \b"},
      {"a-1 2.\r", 12, "12"},
      {"1~B2~H\r", 12, "12"},
  };
  for (const auto& c : cases) {
    kbd_clear();
    output.clear();
    push_keys(c.keys);
    EXPECT_EQ(read_number(), c.result) << c.keys;
    EXPECT_EQ(output, c.echo) << c.keys;
    EXPECT_FALSE(dos_key_waiting()) << c.keys;
  }
}

// Record numbers keep the value typed: 65534 is the last record of a full
// database, not an empty answer, and 65535 or more lies past every record.
TEST_F(PromptsTest, ReadRecordNumber) {
  // The 32-bit result has room for every five-digit number beside the two special answers, so
  // nothing is capped here: 99999 comes back whole. The limit of five digits still holds, and
  // "123456" gives 12345.
  struct {
    const char* keys;
    uint32_t result;
    const char* echo;
  } cases[] = {
      {"12\b\r", 1, "12\b \b"},
      {"\r", RECORD_NUMBER_EMPTY, ""},
      {"\x1b", RECORD_NUMBER_ESC, ""},
      {"12\x1b", RECORD_NUMBER_ESC, "12"},
      {"0\r", 0, "0"},
      {"65533\r", 65533, "65533"},
      {"65534\r", 65534, "65534"},
      {"65535\r", 65535, "65535"},
      {"99999\r", 99999, "99999"},
      {"123456\r", 12345, "12345"},
      {"1\b\r", RECORD_NUMBER_EMPTY, "1\b \b"},
      {"a-1 2.\r", 12, "12"},
  };
  for (const auto& c : cases) {
    kbd_clear();
    output.clear();
    push_keys(c.keys);
    EXPECT_EQ(read_record_number(), c.result) << c.keys;
    EXPECT_EQ(output, c.echo) << c.keys;
    EXPECT_FALSE(dos_key_waiting()) << c.keys;
  }
}

TEST_F(PromptsTest, ReadLongNumber) {
  // A digit that would lift the value above 4294967293 is refused and not echoed; the value is not
  // capped. In "42949672951" the 5 would make 4294967295 and is dropped, then the 1 fits and gives
  // 4294967291. A refused digit is not there to be rubbed out either: in "4294967294\b" the last 4
  // never got in, so Backspace removes the 9 and leaves 42949672.
  struct {
    const char* keys;
    uint32_t result;
    const char* echo;
  } cases[] = {
      {"4294967293\r", 4294967293u, "4294967293"},
      {"4294967294\r", 429496729u, "429496729"},
      {"4294967295\r", 429496729u, "429496729"},
      {"42949672951\r", 4294967291u, "4294967291"},
      {"9999999999\r", 999999999u, "999999999"},
      {"12345678901\r", 1234567890u, "1234567890"},
      {"42949672943\r", 4294967293u, "4294967293"},
      {"4294967294\b\r", 42949672u, "429496729\b \b"},
      {"0\r", 0, "0"},
      {"\r", uint32_t(LONG_NUMBER_EMPTY), ""},
      {"\x1b", uint32_t(LONG_NUMBER_ESC), ""},
      {"77\x1b", uint32_t(LONG_NUMBER_ESC), "77"},
  };
  for (const auto& c : cases) {
    kbd_clear();
    output.clear();
    push_keys(c.keys);
    // Compared as unsigned 32-bit numbers, since the larger results and the special answers may
    // not fit a signed type of that width.
    EXPECT_EQ(uint32_t(read_long_number()), c.result) << c.keys;
    EXPECT_EQ(output, c.echo) << c.keys;
  }
}

// ------------------------------------------------------- dates and times

struct DateCase {
  const char* zone;
  const char* keys;
  // Seconds since 1970 in UTC for midnight of the date in the given zone, or -1 when the entry is
  // refused or broken off.
  int64_t result;
  const char* message;  // what the output must contain, "" for nothing
};

// Short years are split at 50: 5 and 50 become 2005 and 2050, while 51, 93 and 100 count from 1900
// and give 1951, 1993 and 2000. A year of 1900 is taken as typed; 101 and 1850 are refused.
TEST_F(PromptsTest, EnterDate) {
  // A day that the month lacks rolls over instead of failing. February 1993 has 28 days, so the
  // 30th is 2 March, and an empty day counts as 0, the day before the 1st. ESC at the month or day
  // also counts as 0, although a typed month of 0 is refused. Only ESC at the year ends the entry,
  // with -1 and no message.
  const DateCase cases[] = {
      {"UTC0", "2\r30\r93\r", 731030400, ""},  // 30 February 1993 is 2 March
      {"EST5", "2\r30\r93\r", 731030400 + 5 * 3600, ""},
      {"UTC0", "1\r1\r5\r", 1104537600, ""},     // 2005
      {"UTC0", "12\r31\r50\r", 2556057600, ""},  // 2050
      {"UTC0", "1\r1\r51\r", -599616000, ""},    // 1951
      {"UTC0", "1\r1\r100\r", 946684800, ""},    // 2000
      {"UTC0", "1\r1\r1900\r", -2208988800, ""},
      {"UTC0", "3\r\r2000\r", 951782400, ""},   // day 0: 29 February
      {"UTC0", "\x1b\x1b\r", -2209075200, ""},  // 0 January 1900
      {"UTC0", "1\r1\r1850\r", -1, " Incorrect Year Format! "},
      {"UTC0", "1\r1\r101\r", -1, " Incorrect Year Format! "},
      {"UTC0", "13\r", -1, " Huh? "},
      {"UTC0", "0\r", -1, " Huh? "},
      {"UTC0", "1\r32\r", -1, " Huh? "},
      {"UTC0", "1\r1\r\x1b", -1, ""},
  };
  for (const DateCase& c : cases) {
    use_zone(c.zone);
    kbd_clear();
    output.clear();
    push_keys(c.keys);
    EXPECT_EQ(enter_date(), c.result) << c.zone << " " << c.keys;
    // An empty message is found at position 0, so this check says nothing for the cases without
    // one; their result alone is tested.
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    // Cases such as "13\r" hold no keys for the later questions, so the routine has to give up at
    // the first bad answer.
    EXPECT_FALSE(dos_key_waiting()) << c.keys;
  }
  use_zone("UTC0");
  kbd_clear();
  output.clear();
  push_keys("2\r30\r93\r");
  enter_date();
  // The table looks only for error messages; here the whole line of questions is compared, with
  // the digits echoed between them.
  EXPECT_EQ(output, "(Numeric Only)  Month: 2  Day: 30  Year: 93");
}

TEST_F(PromptsTest, EnterBirthDate) {
  // Years follow other rules than in enter_date(): 0 to 10 become 2000 to 2010, 11 to 200 count
  // from 1900 (150 is 2050), and 1800 is kept as typed, while 201 and 1750 are refused. The date
  // is stored in parts and never normalised, so 31 February stays. Empty or ESC answers at month
  // and day store 0, and an empty year stores 0 where a typed 0 means 2000.
  struct {
    const char* keys;
    int result;
    int month, day, year;
    const char* message;
  } cases[] = {
      {"7\r4\r65\r", 1, 7, 4, 1965, ""},
      {"7\r4\r7\r", 1, 7, 4, 2007, ""},
      {"7\r4\r150\r", 1, 7, 4, 2050, ""},
      {"7\r4\r0\r", 1, 7, 4, 2000, ""},
      {"7\r4\r10\r", 1, 7, 4, 2010, ""},
      {"7\r4\r11\r", 1, 7, 4, 1911, ""},
      {"7\r4\r200\r", 1, 7, 4, 2100, ""},
      {"7\r4\r1800\r", 1, 7, 4, 1800, ""},
      {"2\r31\r1999\r", 1, 2, 31, 1999, ""},  // kept as typed
      {"\r\x1b\r", 1, 0, 0, 0, ""},
      {"7\r4\r1750\r", -1, 9, 9, 9, " Incorrect Year Format! "},
      {"7\r4\r201\r", -1, 9, 9, 9, " Incorrect Year Format! "},
      {"13\r", -1, 9, 9, 9, " Huh? "},
      {"1\r0\r", -1, 9, 9, 9, " Huh? "},
      {"7\r4\r\x1b", -1, 9, 9, 9, ""},
  };
  for (const auto& c : cases) {
    kbd_clear();
    output.clear();
    push_keys(c.keys);
    // The nines stand for values already in the record. A refused entry has to leave all three
    // alone, even when month and day were good and only the year failed, as in "7\r4\r1750\r".
    uint8_t month = 9, day = 9;
    int16_t year = 9;
    EXPECT_EQ(enter_birth_date(&month, &day, &year), c.result) << c.keys;
    EXPECT_EQ(month, c.month) << c.keys;
    EXPECT_EQ(day, c.day) << c.keys;
    EXPECT_EQ(year, c.year) << c.keys;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    // Searching backwards from position 0 can match only at the very start, so this tests how the
    // output begins.
    EXPECT_EQ(output.rfind("(Numeric Only)  Month: ", 0), 0u) << output;
  }
}

TEST_F(PromptsTest, EnterTime) {
  const int64_t day = 731030400;                // 2 March 1993
  // Lies well after midnight, so the routine has to drop the time of day itself before it adds the
  // answers.
  const int64_t date = day + 15 * 3600 + 1234;  // a time of that day
  // Minutes and seconds may be 60 but not 61, and the surplus carries: 23:59:60 is 86400 seconds,
  // the next midnight, and 12:60 is 13:00. Hours end at 23. Empty answers, and ESC at the hour,
  // count as 0. The ESC case is written as two strings because a hex escape takes every hex digit
  // behind it, and "\x1b30" would be read as one character.
  struct {
    const char* zone;
    const char* keys;
    int64_t result;
    const char* message;
  } cases[] = {
      {"UTC0", "24\r", -1, " Huh? "},
      {"UTC0",
       "\x1b"
       "30\r15\r",
       day + 30 * 60 + 15, ""},
      {"UTC0", "\r\r\r", day, ""},
      {"UTC0", "23\r59\r60\r", day + 86400, ""},
      {"UTC0", "12\r60\r\r", day + 13 * 3600, ""},
      {"UTC0", "12\r61\r", -1, " Huh? "},
      {"UTC0", "1\r2\r61\r", -1, " Huh? "},
      {"EST5", "\r\r\r", day + 5 * 3600, ""},  // 10:15 local on 2 March
  };
  for (const auto& c : cases) {
    use_zone(c.zone);
    kbd_clear();
    output.clear();
    push_keys(c.keys);
    EXPECT_EQ(enter_time(date), c.result) << c.zone << " " << c.keys;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
  }
  use_zone("UTC0");
  kbd_clear();
  output.clear();
  push_keys("1\r2\r3\r");
  // 1 * 3600 + 2 * 60 + 3 = 3723 seconds after midnight.
  EXPECT_EQ(enter_time(date), day + 3723);
  EXPECT_EQ(output, "Time: [HH:MM:SS]  Hour: 1  Minutes: 2  Seconds: 3");
}

TEST_F(PromptsTest, EnterDateTime) {
  // The first three answers are the date and the rest the time. Enter alone at minutes and seconds
  // gives 0, so the result is 10:00:00 on the day the date rolled over to.
  push_keys("2\r30\r93\r10\r\r\r");
  EXPECT_EQ(enter_date_time(), 731030400 + 10 * 3600);
  EXPECT_FALSE(database.dirty) << "the caller stores the time and marks the record";
  EXPECT_EQ(cursor_row(), 25);

  // Set back so that the next check does not hang on the one before.
  database.dirty = false;
  kbd_clear();
  // A good date does not save a bad time: hour 25 makes the whole answer -1.
  push_keys("2\r30\r93\r25\r");
  EXPECT_EQ(enter_date_time(), -1);
  EXPECT_FALSE(database.dirty);

  kbd_clear();
  // With the date refused no time may be asked for, as there are no keys for it.
  push_keys("13\r");
  EXPECT_EQ(enter_date_time(), -1);
  EXPECT_FALSE(database.dirty);

  options.option_flags = OPT_DOS_WRITES;
  run_state.ansi_detected = true;
  kbd_clear();
  output.clear();
  push_keys("1\r1\r5\r\r\r\r");
  EXPECT_EQ(enter_date_time(), 1104537600);
  // On an ANSI console the line is wiped from column 13 on, and the time question takes the place
  // of the date questions.
  EXPECT_NE(output.find("Year: 5\x1b[25;13H\x1b[KTime: [HH:MM:SS] "), std::string::npos) << output;
}

// ------------------------------------------------------- record choices

TEST_F(PromptsTest, ChoosePrivilege) {
  // The result is 1 when the level changed, 0 when it stays and -1 for ESC. Choosing the level the
  // user already has counts as no change, as "s" for a Sysop shows. The letter in brackets is the
  // level before the question, with "U" for a value that is none of the known levels.
  struct {
    uint8_t level;
    const char* keys;
    int result;
    uint8_t after;
    const char* shown;
  } cases[] = {
      {PRIV_SYSOP, "\r", 0, PRIV_SYSOP, "[S]"},
      {PRIV_SYSOP, "T", 1, PRIV_TWIT, "[S]"},
      {PRIV_SYSOP, "s", 0, PRIV_SYSOP, "[S]"},
      {PRIV_SYSOP, "\x1b", -1, PRIV_SYSOP, "[S]"},
      {PRIV_NORMAL, "xl", 1, PRIV_LIMITED, "[N]"},
      {PRIV_NORMAL, "~Pa", 1, PRIV_ASST_SYSOP, "[N]"},  // Down is not "P"
      {PRIV_HIDDEN, "c", 1, PRIV_CLERK, "[H]"},
      {0, "h", 1, PRIV_HIDDEN, "[U]"},
      {PRIV_TWIT, "e", 1, PRIV_EXTRA, "[T]"},
      {PRIV_TWIT, "f", 1, PRIV_FAVORED, "[T]"},
      {PRIV_TWIT, "p", 1, PRIV_PRIVILEGED, "[T]"},
      {PRIV_TWIT, "w", 1, PRIV_WORTHY, "[T]"},
      {PRIV_TWIT, "n", 1, PRIV_NORMAL, "[T]"},
      {PRIV_TWIT, "d", 1, PRIV_DISGRACE, "[T]"},
  };
  for (const auto& c : cases) {
    kbd_clear();
    output.clear();
    push_keys(c.keys);
    uint8_t level = c.level;
    EXPECT_EQ(choose_privilege(&level), c.result) << c.keys;
    EXPECT_EQ(level, c.after) << c.keys;
    // The chosen letter is not echoed, so the output ends with the bracketed default for every
    // key.
    EXPECT_EQ(
        output,
        std::string("Access: [Sysop/AsstOp/Clerk/Extra/Favor/Priv/Worth/Norm/Limit/Disgr/Twit/H]") + c.shown);
    EXPECT_FALSE(dos_key_waiting()) << c.keys;
  }
}

// All three parts of the public entry hidden, which is what the space bar asks for.
constexpr uint16_t HIDDEN = PREF_HIDE_NAME | PREF_HIDE_CITY | PREF_HIDE_TIME;

TEST_F(PromptsTest, ChoosePublicList) {
  // Letters name what is to be shown: the first one starts from everything hidden, and each clears
  // its own bit. "NC\b" therefore leaves only the name visible. Space hides all, even after a
  // letter. The answer ends by itself at the fourth letter, a repeated one included. An empty
  // line, also one rubbed out, keeps the old flags, and so does ESC. Bits that have nothing to do
  // with the list, such as 0x0081, must survive.
  struct {
    uint16_t before;
    const char* keys;
    uint16_t after;
    bool dirty;
    const char* echo;
  } cases[] = {
      {0, "NC\b\r", PREF_HIDE_CITY | PREF_HIDE_TIME, true, "NC\b \b"},
      {0, " ", HIDDEN, true, ""},
      {0, "N ", HIDDEN, true, "N"},
      {PREF_HIDE_NAME, "\r", PREF_HIDE_NAME, false, ""},
      {0, "NC\x1b", 0, false, "NC"},
      {HIDDEN, "tc\r", PREF_HIDE_NAME, true, "TC"},
      {HIDDEN, "NCTN", 0, true, "NCTN"},
      {0x0081, "xNq\r", 0x0081 | PREF_HIDE_CITY | PREF_HIDE_TIME, true, "N"},
      {PREF_HIDE_CITY, "N\b\r", PREF_HIDE_CITY, false, "N\b \b"},
  };
  for (const auto& c : cases) {
    kbd_clear();
    output.clear();
    push_keys(c.keys);
    UserRecord record{};
    record.pref_flags = c.before;
    // The return value tells whether the record was changed.
    EXPECT_EQ(choose_public_list(&record), c.dirty) << c.keys;
    EXPECT_EQ(record.pref_flags, c.after) << c.keys;
    EXPECT_EQ(output, c.echo) << c.keys;
    EXPECT_FALSE(dos_key_waiting()) << c.keys;
  }
}

int64_t today_midnight() {
  // Integer division drops the time of day. This gives midnight in UTC, which is local midnight
  // only because the fixture sets that zone.
  return int64_t(std::time(nullptr)) / 86400 * 86400;
}

TEST_F(PromptsTest, ChooseExpireBy) {
  // T, D and B replace the mode bits but keep the action bits; space clears both kinds. The date
  // becomes 0 under T and space, while the minutes are kept unless a number is typed. Nothing is
  // stored when the date part gets no usable answer, and after "BN\r" the minutes are not even
  // asked. ESC at the minutes of B keeps the date just entered, yet under T it leaves the record
  // untouched.
  struct {
    const char* keys;
    uint8_t flags_before;
    uint8_t flags_after;
    int64_t date_after;  // -10 means "today + 10 days"
    uint32_t minutes_after;
    bool dirty;
  } cases[] = {
      {"T\r", EXPIRE_BY_DATE | ACTION_AXE, EXPIRE_BY_TIME | ACTION_AXE, 0, 500, true},
      {"t90\r", EXPIRE_BY_DATE, EXPIRE_BY_TIME, 0, 90, true},
      {"T\x1b", EXPIRE_BY_DATE, EXPIRE_BY_DATE, 1234, 500, false},
      {" ", EXPIRE_BY_DATE | EXPIRE_BY_TIME | ACTION_DEMOTE, 0, 0, 500, true},
      {"\x1b", EXPIRE_BY_DATE, EXPIRE_BY_DATE, 1234, 500, false},
      {"xDN10\r", EXPIRE_BY_TIME | ACTION_DEMOTE, EXPIRE_BY_DATE | ACTION_DEMOTE, -10, 500, true},
      {"DN\r", EXPIRE_BY_TIME, EXPIRE_BY_TIME, 1234, 500, false},
      {"DN\x1b", EXPIRE_BY_TIME, EXPIRE_BY_TIME, 1234, 500, false},
      {"DD2\r30\r93\r", EXPIRE_BY_TIME, EXPIRE_BY_DATE, 731030400, 500, true},
      {"DD13\r", EXPIRE_BY_TIME, EXPIRE_BY_TIME, 1234, 500, false},
      {"D\x1b", EXPIRE_BY_TIME, EXPIRE_BY_TIME, 1234, 500, false},
      {"BN10\r\r", 0, EXPIRE_BY_DATE | EXPIRE_BY_TIME, -10, 500, true},
      {"BN10\r77\r", EXPIRE_BY_TIME, EXPIRE_BY_DATE | EXPIRE_BY_TIME, -10, 77, true},
      // ESC at the minutes: the date part stays, time expiry as it was.
      {"BN10\r\x1b", 0, EXPIRE_BY_DATE, -10, 500, true},
      {"BD1\r1\r5\r\x1b", EXPIRE_BY_TIME, EXPIRE_BY_DATE | EXPIRE_BY_TIME, 1104537600, 500, true},
      {"BN\r", 0, 0, 1234, 500, false},
  };
  for (const auto& c : cases) {
    kbd_clear();
    push_keys(c.keys);
    UserRecord record{};
    record.expire_flags = c.flags_before;
    // Neither 1234 nor 500 is a value an answer here would store, so a kept field can be told from
    // one cleared or written.
    record.expire_date = 1234;
    record.expire_minutes = 500;
    // Midnight is taken before and after the call, and either is accepted below, so a run across
    // the change of day does not fail. For "N10" the stored date is one of them plus 864000.
    const int64_t midnight_before = today_midnight();
    EXPECT_EQ(choose_expire_by(&record), c.dirty) << c.keys;
    const int64_t midnight_after = today_midnight();
    EXPECT_EQ(record.expire_flags, c.flags_after) << c.keys;
    if (c.date_after < 0) {
      const int64_t days = -c.date_after;
      EXPECT_TRUE(record.expire_date == uint32_t(midnight_before + days * 86400) ||
                  record.expire_date == uint32_t(midnight_after + days * 86400))
          << c.keys << " " << record.expire_date;
    } else {
      EXPECT_EQ(record.expire_date, uint32_t(c.date_after)) << c.keys;
    }
    EXPECT_EQ(record.expire_minutes, c.minutes_after) << c.keys;
    EXPECT_FALSE(dos_key_waiting()) << c.keys;
  }
}

TEST_F(PromptsTest, ChooseExpireByTexts) {
  UserRecord record{};
  push_keys("T\r");
  choose_expire_by(&record);
  EXPECT_EQ(output.rfind("Expire By: [Date/Time/Both/SPACE=None] ", 0), 0u) << output;
  EXPECT_NE(output.find("Number of minutes before user is Expired?: "), std::string::npos);
  // Without this the second search could be satisfied by text of the first question.
  kbd_clear();
  output.clear();
  push_keys("DN5\r");
  choose_expire_by(&record);
  EXPECT_NE(output.find("Expire By [Date/Num days]: Days: 5"), std::string::npos) << output;
}

TEST_F(PromptsTest, ChooseExpireAction) {
  // Only the action bits are replaced; the mode bits beside them stay. "B" sets both actions and
  // space clears both. ESC returns false and leaves the flags as they were.
  struct {
    const char* keys;
    uint8_t before, after;
    bool stored;
  } cases[] = {
      {"d", EXPIRE_BY_DATE | ACTION_AXE, EXPIRE_BY_DATE | ACTION_DEMOTE, true},
      {"xA", ACTION_DEMOTE, ACTION_AXE, true},
      {"B", EXPIRE_BY_TIME, EXPIRE_BY_TIME | ACTION_DEMOTE | ACTION_AXE, true},
      {" ", EXPIRE_BY_DATE | ACTION_DEMOTE | ACTION_AXE, EXPIRE_BY_DATE, true},
      {"\x1b", ACTION_AXE, ACTION_AXE, false},
  };
  for (const auto& c : cases) {
    kbd_clear();
    push_keys(c.keys);
    uint8_t flags = c.before;
    EXPECT_EQ(choose_expire_action(&flags), c.stored) << c.keys;
    EXPECT_EQ(flags, c.after) << c.keys;
    EXPECT_FALSE(dos_key_waiting()) << c.keys;
  }
}

constexpr uint32_t bit(char member) {
  // Letters take bits 0 to 25 and digits follow from 26, so "C" is bit 2 and "0" is bit 26. "5"
  // lands on bit 31, the last one, which is why the cases below refuse "6" and "9". One comparison
  // is enough because digits come before "A" in ASCII.
  return member >= 'A' ? 1u << (member - 'A') : 1u << (26 + member - '0');
}

TEST_F(PromptsTest, ToggleKeySet) {
  const uint32_t ac = bit('A') | bit('C');
  // Typed keys are flipped against the starting set A and C: "AB" takes A out and puts B in,
  // leaving B and C. A repeated letter is ignored rather than flipped back. "*" flips all 32 keys,
  // and a letter typed after it is echoed but changes nothing more. Backspace takes back one
  // entry, so "AB\bC" flips A and C and leaves no key at all.
  struct {
    const char* keys;
    uint32_t result;
    bool escaped;
    const char* echo;
  } cases[] = {
      {"AB\r", bit('B') | bit('C'), false, "AB"},
      {"ab\r", bit('B') | bit('C'), false, "AB"},
      {"*\r", ~ac, false, "*"},
      {"*A\r", ~ac, false, "*A"},
      {"\r", ac, false, ""},
      {"AA\r", bit('C'), false, "A"},
      {"A\b\r", ac, false, "A\b \b"},
      {"AB\bC\r", 0, false, "AB\b \bC"},
      {"056\r", ac | bit('0') | bit('5'), false, "05"},
      {"Z9-\r", ac | bit('Z'), false, "Z"},
      {"*\b*\r", ~ac, false, "*\b \b*"},
      {"AB\x1b", ac, true, "AB"},
      {"~D\r", ac, false, ""},
  };
  for (const auto& c : cases) {
    kbd_clear();
    output.clear();
    push_keys(c.keys);
    // Starts as the opposite of the expected value, so the routine must write it both for ESC and
    // for a normal answer.
    bool escaped = !c.escaped;
    EXPECT_EQ(toggle_key_set(ac, &escaped), c.result) << c.keys;
    EXPECT_EQ(escaped, c.escaped) << c.keys;
    EXPECT_EQ(output, c.echo) << c.keys;
  }
}

}  // namespace
