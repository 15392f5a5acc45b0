// The question-and-answer routines of the prompt line: yes/no and letter
// choices, numbers, dates and times, the record's privilege, public-list,
// expiration and key-set choices, and the abort/pause check of long runs.
//
// Every routine reads through the key readers, so the inactivity timeout
// holds everywhere; ESC, an empty answer and a value are reported apart.
// An extended key (0 and its scan code) is read whole and ignored, so that
// a scan code is never taken for a letter or a digit (Down is 50h, "P").
#include "userdb/prompts.h"

#include <cstdint>
#include <ctime>

#include "console/line_input.h"
#include "console/screen.h"
#include "core/settings.h"
#include "platform/dos.h"
#include "userdb/user_record.h"

// The next key, folded to upper case; an extended key comes back as 0 with
// its scan code already read.
static uint8_t next_key_upper(KeyEnding ending = KeyEnding::may_end) {
  const uint8_t key = read_key_upper(ending);
  if (key == 0) read_key(ending);
  return key;
}

static uint8_t next_key(KeyEnding ending = KeyEnding::may_end) {
  const uint8_t key = read_key(ending);
  if (key == 0) read_key(ending);
  return key;
}

// ------------------------------------------------------------- choices

uint8_t ask_yes_no() {
  for (;;) {
    const uint8_t key = next_key_upper();
    if (key == 'Y' || key == 'N') {
      dos_printf("%c", key);
      return key;
    }
    if (key == KEY_ENTER || key == KEY_ESC) return key;
  }
}

uint8_t ask_first_or_last() {
  dos_printf(" Use First or Last name as key? [F/L] [L]: ");
  for (;;) {
    uint8_t key = next_key_upper();
    if (key == KEY_ESC) return key;
    if (key == KEY_ENTER) key = 'L';
    if (key == 'F' || key == 'L') {
      dos_printf("%c", key);
      return key;
    }
  }
}

// Takes back the question printed at the cursor.
static void erase_question(int column, int row) {
  move_cursor(column, row);
  if (dos_writes_mode() && run_state.ansi_detected) dos_printf("\x1b[K");
  clear_to_line_end();
}

int check_abort_pause(KeyEnding ending) {
  const uint8_t key = next_key_upper(ending);
  const int column = cursor_column();
  const int row = cursor_row();
  int result = 0;
  if (key == KEY_ESC) {
    dos_printf("--> Abort? [y,N] ");
    result = next_key_upper(ending) == 'Y' ? -1 : 0;
  } else if (key == 'P') {
    dos_printf("--> Paused. Press Any Key... ");
    result = next_key(ending) == KEY_ESC ? -1 : 0;
  } else {
    return 0;
  }
  erase_question(column, row);
  return result;
}

// ------------------------------------------------------------- numbers

// Digits typed until Enter or ESC, at most max_digits, none that would take
// the value past limit.  Returns false on ESC; digits is 0 for an empty
// entry.
static bool read_digits(int max_digits, uint64_t limit, uint64_t* value, int* digits) {
  uint64_t held[11] = {};  // the value after each digit, so Backspace can go back
  int count = 0;
  for (;;) {
    const uint8_t key = next_key();
    if (key == KEY_ESC) return false;
    if (key == KEY_ENTER) break;
    if (key >= '0' && key <= '9') {
      const uint64_t before = count > 0 ? held[count - 1] : 0;
      const uint64_t after = before * 10 + uint64_t(key - '0');
      if (count < max_digits && after <= limit) {
        held[count++] = after;
        dos_printf("%c", key);
      }
    } else if (key == KEY_BACKSPACE && count > 0) {
      --count;
      dos_printf("\b \b");
    }
  }
  *digits = count;
  *value = count > 0 ? held[count - 1] : 0;
  return true;
}

// Five digits fit in the entry; a value above 65533 is taken as 65533, so
// it can never read as ESC (65535) or as an empty entry (65534).
uint16_t read_number() {
  uint64_t value = 0;
  int digits = 0;
  if (!read_digits(5, 99999, &value, &digits)) return NUMBER_ESC;
  if (digits == 0) return NUMBER_EMPTY;
  return value > 65533 ? uint16_t(65533) : uint16_t(value);
}

// The entry of read_number for a record number, with the value kept whole:
// a full database has a record 65534, which read_number's word would take
// for an empty answer, and a number past the last record must stay past it
// instead of being cut down to one within the database.
uint32_t read_record_number() {
  uint64_t value = 0;
  int digits = 0;
  if (!read_digits(5, 99999, &value, &digits)) return RECORD_NUMBER_ESC;
  if (digits == 0) return RECORD_NUMBER_EMPTY;
  return uint32_t(value);
}

// Ten digits fit in the entry; a digit that would take the value past
// 4294967293 is not taken, so it can never read as -1 or -2.
int32_t read_long_number() {
  uint64_t value = 0;
  int digits = 0;
  if (!read_digits(10, 4294967293u, &value, &digits)) return LONG_NUMBER_ESC;
  if (digits == 0) return LONG_NUMBER_EMPTY;
  return int32_t(uint32_t(value));
}

// --------------------------------------------------------- dates and times

// A typed number in low..high is stored; ESC and empty keep what is there.
// Anything else: " Huh? " and false.
static bool take_part(uint16_t number, unsigned low, unsigned high, int* part, int bias) {
  if (number == NUMBER_ESC || number == NUMBER_EMPTY) return true;
  if (number < low || number > high) {
    dos_printf(" Huh? ");
    return false;
  }
  *part = int(number) + bias;
  return true;
}

static int64_t local_time_of(std::tm* parts) {
  parts->tm_isdst = -1;
  const std::time_t t = std::mktime(parts);
  return t == std::time_t(-1) ? -1 : int64_t(t);
}

bool fits_record_time(int64_t time) {
  return time >= 0 && time <= int64_t(UINT32_MAX);
}

void refuse_record_date() {
  dos_printf(" Date Out of Range! ");
  dos_sleep(1);
}

int64_t enter_date() {
  std::tm parts{};
  dos_printf("(Numeric Only) ");
  dos_printf(" Month: ");
  if (!take_part(read_number(), 1, 12, &parts.tm_mon, -1)) return -1;
  dos_printf("  Day: ");
  if (!take_part(read_number(), 1, 31, &parts.tm_mday, 0)) return -1;
  dos_printf("  Year: ");
  const uint16_t year = read_number();
  if (year == NUMBER_ESC) return -1;
  if (year != NUMBER_EMPTY) {
    if (year > 100) {
      if (year < 1900) {
        dos_printf(" Incorrect Year Format! ");
        return -1;
      }
      parts.tm_year = year - 1900;
    } else if (year > 50) {
      parts.tm_year = year;  // 51 to 100: 1951 to 2000
    } else {
      parts.tm_year = year + 100;  // 0 to 50: 2000 to 2050
    }
  }
  // mktime rolls out-of-range parts over: 30 February is 2 March, day 0 the
  // last day of the month before.
  return local_time_of(&parts);
}

int birth_year_of(unsigned typed) {
  if (typed <= 10) return int(2000 + typed);
  if (typed <= 200) return int(1900 + typed);
  if (typed < 1800) return BIRTH_YEAR_FORMAT;
  // birth_year is a signed word: a larger year would be stored wrapped.
  if (typed > unsigned(INT16_MAX)) return BIRTH_YEAR_RANGE;
  return int(typed);
}

int enter_birth_date(uint8_t* month, uint8_t* day, int16_t* year) {
  int m = 0, d = 0;
  dos_printf("(Numeric Only) ");
  dos_printf(" Month: ");
  if (!take_part(read_number(), 1, BIRTH_MONTH_LAST, &m, 0)) return -1;
  dos_printf("  Day: ");
  if (!take_part(read_number(), 1, BIRTH_DAY_LAST, &d, 0)) return -1;
  dos_printf("  Year: ");
  const uint16_t typed = read_number();
  if (typed == NUMBER_ESC) return -1;
  int y = 0;
  if (typed != NUMBER_EMPTY) {
    y = birth_year_of(typed);
    if (y == BIRTH_YEAR_FORMAT) {
      dos_printf(" Incorrect Year Format! ");
      return -1;
    }
    if (y == BIRTH_YEAR_RANGE) {
      refuse_record_date();
      return -1;
    }
  }
  *month = uint8_t(m);
  *day = uint8_t(d);
  *year = int16_t(y);
  return 1;
}

int64_t enter_time(int64_t date) {
  const std::time_t t = std::time_t(date);
  const std::tm* local = std::localtime(&t);
  if (local == nullptr) return -1;
  std::tm parts = *local;
  parts.tm_hour = 0;
  parts.tm_min = 0;
  parts.tm_sec = 0;
  dos_printf("Time: [HH:MM:SS] ");
  dos_printf(" Hour: ");
  if (!take_part(read_number(), 0, 23, &parts.tm_hour, 0)) return -1;
  dos_printf("  Minutes: ");
  if (!take_part(read_number(), 0, 60, &parts.tm_min, 0)) return -1;
  dos_printf("  Seconds: ");
  if (!take_part(read_number(), 0, 60, &parts.tm_sec, 0)) return -1;
  return local_time_of(&parts);
}

int64_t enter_date_time() {
  const int64_t date = enter_date();
  if (date == -1) return -1;
  move_cursor(13, PROMPT_ROW);
  if (dos_writes_mode() && run_state.ansi_detected) dos_printf("\x1b[K");
  clear_to_line_end();
  const int64_t time = enter_time(date);
  if (time == -1) return -1;
  // The record's times are 32-bit counts from 1970: a time before 1970 or
  // past February 2106 would be stored wrapped round to another date.
  if (!fits_record_time(time)) {
    refuse_record_date();
    return -1;
  }
  return time;
}

// ------------------------------------------------------- record choices

int choose_privilege(uint8_t* level) {
  const uint8_t before = *level;
  dos_printf("Access: [Sysop/AsstOp/Clerk/Extra/Favor/Priv/Worth/Norm/Limit/Disgr/Twit/H][%1.1s]",
             privilege_name(before));
  for (;;) {
    const uint8_t key = next_key_upper();
    if (key == KEY_ESC) return -1;
    if (key == KEY_ENTER) return 0;
    const uint8_t chosen = privilege_of_letter(key);
    if (chosen != 0) {
      *level = chosen;
      return *level != before ? 1 : 0;
    }
  }
}

// The letters typed name the fields that become public; Space hides all
// three.
bool choose_public_list(UserRecord* record) {
  uint8_t taken[4] = {};
  int count = 0;
  uint8_t key = 0;
  while (count < 4) {
    key = next_key_upper();
    if (key == KEY_ENTER || key == KEY_ESC || key == ' ') break;
    if (key == 'N' || key == 'C' || key == 'T') {
      taken[count++] = key;
      dos_printf("%c", key);
    } else if (key == KEY_BACKSPACE && count > 0) {
      --count;
      dos_printf("\b \b");
    }
  }
  constexpr uint16_t all_hidden = PREF_HIDE_NAME | PREF_HIDE_CITY | PREF_HIDE_TIME;
  if (key == ' ') {
    record->pref_flags |= all_hidden;
    return true;
  }
  if (key == KEY_ESC || count == 0) return false;
  record->pref_flags |= all_hidden;
  for (int i = 0; i < count; ++i) {
    if (taken[i] == 'N') record->pref_flags &= uint16_t(~PREF_HIDE_NAME);
    if (taken[i] == 'C') record->pref_flags &= uint16_t(~PREF_HIDE_CITY);
    if (taken[i] == 'T') record->pref_flags &= uint16_t(~PREF_HIDE_TIME);
  }
  return true;
}

static int64_t today_local_midnight() {
  const std::time_t now = std::time_t(dos_time());
  const std::tm* local = std::localtime(&now);
  if (local == nullptr) return 0;
  std::tm parts = *local;
  parts.tm_hour = 0;
  parts.tm_min = 0;
  parts.tm_sec = 0;
  const int64_t midnight = local_time_of(&parts);
  return midnight < 0 ? 0 : midnight;
}

// The date part of an expiry: a number of days from today or a date.  True
// when expire_date was set.  keep_time leaves expire_by_time as it is.
static bool choose_expiry_date(UserRecord* record, bool keep_time) {
  clear_prompt_line();
  dos_printf("Expire By [Date/Num days]: ");
  uint8_t key = 0;
  do {
    key = next_key_upper();
  } while (key != 'D' && key != 'N' && key != KEY_ESC);
  if (key == KEY_ESC) return false;
  int64_t date = 0;
  if (key == 'N') {
    dos_printf("Days: ");
    const uint16_t days = read_number();
    if (days == NUMBER_ESC || days == NUMBER_EMPTY) return false;
    date = today_local_midnight() + int64_t(days) * 86400;
  } else {
    date = enter_date();
    if (date == -1 || date == -2) return false;
  }
  // Too many days ahead, or a date before 1970: expire_date cannot hold it.
  if (!fits_record_time(date)) {
    refuse_record_date();
    return false;
  }
  record->expire_flags |= EXPIRE_BY_DATE;
  if (!keep_time) record->expire_flags &= uint8_t(~EXPIRE_BY_TIME);
  record->expire_date = uint32_t(date);
  return true;
}

// The minutes of an expiry by time.  False on ESC; an empty answer keeps
// expire_minutes.
static bool choose_expiry_minutes(UserRecord* record) {
  clear_prompt_line();
  dos_printf("Number of minutes before user is Expired?: ");
  const int32_t minutes = read_long_number();
  if (minutes == LONG_NUMBER_ESC) return false;
  if (minutes != LONG_NUMBER_EMPTY) record->expire_minutes = uint32_t(minutes);
  return true;
}

bool choose_expire_by(UserRecord* record) {
  dos_printf("Expire By: [Date/Time/Both/SPACE=None] ");
  uint8_t key = 0;
  do {
    key = next_key_upper();
  } while (key != 'D' && key != 'T' && key != 'B' && key != ' ' && key != KEY_ESC);
  switch (key) {
    case ' ':
      record->expire_flags = 0;
      record->expire_date = 0;
      return true;
    case 'D':
      return choose_expiry_date(record, false);
    case 'T':
      if (!choose_expiry_minutes(record)) return false;
      record->expire_flags |= EXPIRE_BY_TIME;
      record->expire_flags &= uint8_t(~EXPIRE_BY_DATE);
      record->expire_date = 0;
      return true;
    case 'B':
      // The date is stored even when the minutes are then abandoned.
      if (!choose_expiry_date(record, true)) return false;
      if (!choose_expiry_minutes(record)) return true;
      record->expire_flags |= EXPIRE_BY_TIME;
      return true;
    default:
      return false;
  }
}

bool choose_expire_action(uint8_t* expire_flags) {
  uint8_t key = 0;
  do {
    key = next_key_upper();
  } while (key != 'D' && key != 'A' && key != 'B' && key != ' ' && key != KEY_ESC);
  uint8_t& flags = *expire_flags;
  switch (key) {
    case 'D':
      flags = uint8_t((flags | ACTION_DEMOTE) & ~ACTION_AXE);
      return true;
    case 'A':
      flags = uint8_t((flags | ACTION_AXE) & ~ACTION_DEMOTE);
      return true;
    case 'B':
      flags |= ACTION_DEMOTE | ACTION_AXE;
      return true;
    case ' ':
      flags &= uint8_t(~(ACTION_DEMOTE | ACTION_AXE));
      return true;
    default:
      return false;
  }
}

// Bit of a key-set member: A to Z are 0 to 25, 0 to 5 are 26 to 31; -1 for
// anything else.
static int key_set_bit(uint8_t key) {
  if (key >= 'A' && key <= 'Z') return key - 'A';
  if (key >= '0' && key <= '5') return 26 + (key - '0');
  return -1;
}

uint32_t toggle_key_set(uint32_t set, bool* escaped) {
  constexpr int ALL_MEMBERS = 32;  // the "*" entry
  int entries[33] = {};
  int count = 0;
  *escaped = false;
  for (;;) {
    const uint8_t key = next_key_upper();
    if (key == KEY_ESC) {
      *escaped = true;
      return set;
    }
    if (key == KEY_ENTER) break;
    int entry = key == '*' ? ALL_MEMBERS : key_set_bit(key);
    if (entry >= 0) {
      bool taken = false;
      for (int i = 0; i < count; ++i) taken = taken || entries[i] == entry;
      if (!taken && count < 33) {
        entries[count++] = entry;
        dos_printf("%c", key);
      }
    } else if (key == KEY_BACKSPACE && count > 0) {
      dos_printf("\b \b");
      --count;
    }
  }
  uint32_t selected = 0;
  for (int i = 0; i < count; ++i) selected |= entries[i] == ALL_MEMBERS ? 0xFFFFFFFFu : (1u << entries[i]);
  return set ^ selected;
}
