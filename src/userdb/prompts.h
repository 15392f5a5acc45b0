// Question-and-answer routines on the prompt line.
//
// The choices about a record take the record (or the field) they change and
// answer true when they stored an answer, even one equal to the old value:
// the caller decides what that marks.  Nothing here touches the database.
#pragma once

#include <cstdint>

#include "console/line_input.h"

struct UserRecord;

constexpr uint16_t NUMBER_ESC = 65535;
constexpr uint16_t NUMBER_EMPTY = 65534;
constexpr int32_t LONG_NUMBER_ESC = -1;
constexpr int32_t LONG_NUMBER_EMPTY = -2;
constexpr uint32_t RECORD_NUMBER_ESC = 0xFFFFFFFFu;
constexpr uint32_t RECORD_NUMBER_EMPTY = 0xFFFFFFFEu;

uint8_t ask_yes_no();
uint8_t ask_first_or_last();
// A key waiting during a pass: ESC asks "--> Abort? [y,N] " (-1 on Y), P
// pauses ("--> Paused. Press Any Key... ", -1 on ESC); 0 otherwise.  ending
// as the key readers take it.
int check_abort_pause(KeyEnding ending = KeyEnding::may_end);
uint16_t read_number();
int32_t read_long_number();
// A record number as typed (up to 99999), or RECORD_NUMBER_ESC /
// RECORD_NUMBER_EMPTY.
uint32_t read_record_number();
// A time, or -1 when abandoned.  The full conversion: the callers that
// store the date into a record check it against what the record holds.
int64_t enter_date();
// True when a time fits a record's 32-bit count of seconds since 1970.
bool fits_record_time(int64_t time);
// The entry of a date the record cannot hold is abandoned: " Date Out of
// Range! " and a 1-second pause.
void refuse_record_date();
// The birth year a typed year stands for: 0 to 10 are 2000 to 2010, 11 to
// 200 are 1911 to 2100, 1800 and above are themselves up to what
// birth_year holds; BIRTH_YEAR_FORMAT below 1800, BIRTH_YEAR_RANGE above.
constexpr int BIRTH_YEAR_FORMAT = -1;
constexpr int BIRTH_YEAR_RANGE = -2;
int birth_year_of(unsigned typed);
// The month and the day the birth date entry takes (0: left empty).
constexpr unsigned BIRTH_MONTH_LAST = 12;
constexpr unsigned BIRTH_DAY_LAST = 31;
// 1 with month, day, year, or -1 (a year beyond what birth_year holds
// included).
int enter_birth_date(uint8_t* month, uint8_t* day, int16_t* year);
int64_t enter_time(int64_t date);
// A time the record can hold, or -1 (abandoned, or out of range).
int64_t enter_date_time();
// 1 changed, 0 same, -1 ESC.
int choose_privilege(uint8_t* level);
// The hide-name/city/time bits of pref_flags.
bool choose_public_list(UserRecord* record);
// Expire by date, time, both or none: expire_flags, expire_date and
// expire_minutes.
bool choose_expire_by(UserRecord* record);
// The demote/axe bits of expire_flags (Demote, Axe, Both, Space for none).
bool choose_expire_action(uint8_t* expire_flags);
// The new set; *escaped is set true on ESC (the set is then returned as is).
uint32_t toggle_key_set(uint32_t set, bool* escaped);
