// The values import and set take: each field of the export read back into a
// record, by the rules the editor's own entries follow (the same ranges,
// lengths and letters; the same functions where the editor has them), and
// the record the changes make of the stored one.
//
// A value is read in the form export writes it (UTF-8 text, the value's
// name, ISO 8601 times with their offset, "12.34" for money, true/false),
// and named values also by their number or, where the editor's prompt has
// one, by their letter.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "brakutil/brakutil.h"
#include "core/settings.h"
#include "core/text_rules.h"
#include "platform/dos.h"
#include "userdb/prompts.h"
#include "userdb/user_record.h"

// Turns an export key into its position in export_field_names(), the same number import_value
// takes as its ExportField, so that list and the enum must keep one order. The match is exact,
// capitals included, unlike the values themselves, and an unknown name gives -1.
int export_field_index(const std::string& name) {
  // Asked for every key of every JSON object: a table, not a search.
  static const std::unordered_map<std::string, int> index = [] {
    // Built once, on the first call, and kept for the life of the program; later calls only look
    // names up.
    std::unordered_map<std::string, int> table;
    const std::vector<const char*>& names = export_field_names();
    // emplace keeps the entry already there, so if a name stood twice in the list the lower index
    // would win.
    for (size_t i = 0; i < names.size(); i++) table.emplace(names[i], int(i));
    return table;
  }();
  auto found = index.find(name);
  return found == index.end() ? -1 : found->second;
}

// ------------------------------------------------------------- helpers

static bool same_word(const std::string& a, const char* b) {
  // Equal lengths are required first, so the loop can index b with a's length and a mere prefix
  // such as "tru" does not pass for "true".
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (dos_upper(a[i]) != dos_upper(b[i])) return false;
  return true;
}

// Strips spaces at both ends and no other character: a tab or line end stays and makes the later
// comparison fail. Text of spaces alone comes back empty, which the callers treat like an empty
// value.
static std::string trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// A whole decimal number (a JSON number "80.0" counts when it is whole).
static bool whole_number(const std::string& text, long long* value) {
  std::string t = trimmed(text);
  if (t.empty()) return false;
  size_t dot = t.find('.');
  if (dot != std::string::npos) {
    // Only zeros may follow the point. "80.0" and "80." are cut to "80" here, while "80.5" is
    // refused rather than rounded.
    if (t.find_first_not_of('0', dot + 1) != std::string::npos) return false;
    t.resize(dot);
  }
  size_t start = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  // Catches a lone sign and text such as ".0", which is empty once the point is cut off. The limit
  // of 12 digits, leading zeros included, leaves room for the ten digits of LONG_HIGH and keeps
  // strtoll far from overflow.
  if (start == t.size() || t.size() - start > 12) return false;
  for (size_t i = start; i < t.size(); i++)
    if (t[i] < '0' || t[i] > '9') return false;
  *value = std::strtoll(t.c_str(), nullptr, 10);
  return true;
}

// A number in low..high; why says what is wrong.
static bool number_in(const FieldValue& v, long long low, long long high, long long* value,
                      std::string* why) {
  // whole_number writes value only when the text is a number. A number out of range is still left
  // in value, so callers must look at the result before using it.
  if (!whole_number(v.text, value)) {
    *why = "'" + v.text + "' is no whole number";
    return false;
  }
  if (*value < low || *value > high) {
    *why = std::to_string(*value) + " lies outside " + std::to_string(low) + " to " + std::to_string(high);
    return false;
  }
  return true;
}

// The entries of a 16-bit number take 0 to 65533, of a 32-bit one 0 to
// 4294967293 (the two values above are the entry's ESC and empty answer).
constexpr long long WORD_HIGH = 65533;
constexpr long long LONG_HIGH = 4294967293LL;

// Accepts true/yes/1 and false/no/0, the words in either case. The digits are compared as text, so
// "1.0" is refused here although the number fields take it. On refusal the caller's flag stays as
// it was.
static bool flag_value(const FieldValue& v, bool* on, std::string* why) {
  const std::string t = trimmed(v.text);
  if (same_word(t, "true") || same_word(t, "yes") || t == "1") {
    *on = true;
    return true;
  }
  if (same_word(t, "false") || same_word(t, "no") || t == "0") {
    *on = false;
    return true;
  }
  *why = "'" + v.text + "' is neither true nor false";
  return false;
}

// Record text: UTF-8 that the keyboard could type, at most size - 1
// characters, stored as the editor stores a line.
static bool text_value(const FieldValue& v, char* field, size_t size, std::string* why) {
  std::string cp437;
  size_t bad = 0;
  if (!utf8_to_cp437(v.text, &cp437, &bad)) {
    *why = "the character at byte " + std::to_string(bad + 1) + " has no code page 437 form";
    return false;
  }
  // The length is measured after conversion, since a code page 437 character is one byte where
  // UTF-8 may need several: in a field of 5 bytes four accented letters fit, though they arrive as
  // 8 bytes. One byte is kept for the terminator.
  if (cp437.size() > size - 1) {
    *why = std::to_string(cp437.size()) + " characters, more than the " + std::to_string(size - 1) +
           " the field holds";
    return false;
  }
  // The field is touched only here, after both checks, so refused text leaves the old contents
  // whole.
  set_text_field(field, size, cp437.c_str());
  return true;
}

// ISO 8601 with its offset, or empty (none).
static bool time_value(const FieldValue& v, uint32_t* field, std::string* why) {
  const std::string t = trimmed(v.text);
  // Zero is how the record says "no time"; null, empty text and the word None all lead to it.
  if (v.kind == VALUE_NULL || t.empty() || same_word(t, "None")) {
    *field = 0;
    return true;
  }
  int year, month, day, hour, minute, second, used = 0;
  char separator;
  // %n stores how many characters were consumed and does not count as a conversion, hence 7 and
  // not 8. The %c takes whatever stands between date and time, and the check below lets only T or
  // a space through. Second 60 is allowed and simply runs on into the next minute.
  if (std::sscanf(t.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &year, &month, &day, &separator, &hour, &minute,
                  &second, &used) != 7 ||
      (separator != 'T' && separator != ' ') || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 60) {
    *why = "'" + v.text + "' is no time of the form 2026-12-20T14:03:00+01:00";
    return false;
  }
  // Whatever follows the seconds must be the offset and nothing else; a fraction such as ".5Z"
  // therefore ends in the refusal below.
  std::string zone = t.substr(size_t(used));
  long offset = 0;
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else {
    int zh = 0, zm = 0, n = 0;
    char sign = zone.empty() ? 0 : zone[0];
    // The sign is tested first, so the scans past it run only when there is one. The form with a
    // colon is tried before the one without: "+0100" stops the first scan at the missing colon,
    // and the second reads it with n = 4. n plus the sign must equal the whole length, so nothing
    // may trail, and a bare "+01" is refused.
    bool ok = (sign == '+' || sign == '-') &&
              (std::sscanf(zone.c_str() + 1, "%2d:%2d%n", &zh, &zm, &n) == 2 ||
               std::sscanf(zone.c_str() + 1, "%2d%2d%n", &zh, &zm, &n) == 2) &&
              size_t(n) + 1 == zone.size() && zh <= 14 && zm <= 59;
    if (!ok) {
      *why = "'" + v.text + "' needs its offset from UTC (Z or +01:00), as export writes it";
      return false;
    }
    // Seconds that local time runs ahead of UTC, taken off below: 15:03:00+01:00 gives 3600 and so
    // means 14:03:00 UTC.
    offset = (sign == '-' ? -1 : 1) * (zh * 3600L + zm * 60L);
  }
  // Days from the civil date (proleptic Gregorian), then the instant.
  int y = year - (month <= 2);
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  // Day within the year that starts in March, from 0. The factor 153 over 5 spreads the months of
  // 30 and 31 days: 1 March gives 0, and 1 January gives (153 * 10 + 2) / 5 = 306.
  int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days, and 719468 moves day 0 to 1970-01-01. For that date era is
  // 4 and doe is 369 * 365 + 92 - 3 + 306 = 135080, so 584388 + 135080 - 719468 = 0.
  int64_t days = int64_t(era) * 146097 + doe - 719468;
  int64_t instant = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  int64_t stored = 0;
  // A time that would be stored as 0 is refused too, because the record would then read as having
  // no time at all.
  if (!instant_as_record_time(instant, &stored) || !fits_record_time(stored) || stored == 0) {
    *why = "'" + v.text + "' lies outside the times a record holds";
    return false;
  }
  *field = uint32_t(stored);
  return true;
}

// Reads an amount into whole cents without floating point, so no rounding can creep in: the digits
// before and after the point are converted separately and joined as whole * 100 + fraction.
static bool money_value(const FieldValue& v, uint16_t* cents, std::string* why) {
  const std::string t = trimmed(v.text);
  unsigned long whole = 0, fraction = 0;
  size_t dot = t.find('.');
  std::string a = t.substr(0, dot), b = dot == std::string::npos ? "" : t.substr(dot + 1);
  // At least one digit must stand before the point, so ".50" is refused, while "12." and "12" both
  // pass as 12.00. Five digits at most keep whole * 100 within an unsigned long. A sign is no
  // digit and is refused.
  bool ok = !a.empty() && a.size() <= 5 && a.find_first_not_of("0123456789") == std::string::npos &&
            b.size() <= 2 && b.find_first_not_of("0123456789") == std::string::npos;
  if (ok) {
    whole = std::strtoul(a.c_str(), nullptr, 10);
    // A single digit after the point means tenths: "12.5" becomes 12 * 100 + 50 = 1250 cents,
    // "12.05" becomes 1205.
    fraction = b.empty() ? 0 : std::strtoul(b.c_str(), nullptr, 10) * (b.size() == 1 ? 10 : 1);
  }
  // The limit is on the cents, not on the whole part: 655.33 is 65533 and passes, 655.34 is
  // refused.
  if (!ok || whole * 100 + fraction > WORD_HIGH) {
    *why = "'" + v.text + "' is no amount from 0.00 to 655.33";
    return false;
  }
  *cents = uint16_t(whole * 100 + fraction);
  return true;
}

// A key set as letters and digits (A to Z, 0 to 5), in any order.
static bool key_set_value(const FieldValue& v, uint32_t* bits, std::string* why) {
  // Collected apart from the record, so a bad character halfway leaves the old keys in place.
  // Empty text is valid and clears every key.
  uint32_t set = 0;
  for (char c : trimmed(v.text)) {
    char u = dos_upper(c);
    // A to Z take bits 0 to 25 and 0 to 5 take bits 26 to 31, which fills the 32 bits exactly.
    // "AC1" sets bits 0, 2 and 27.
    int bit = u >= 'A' && u <= 'Z' ? u - 'A' : u >= '0' && u <= '5' ? 26 + (u - '0') : -1;
    if (bit < 0) {
      *why = std::string("'") + c + "' is no key (A to Z, 0 to 5)";
      return false;
    }
    // The shift is done on an unsigned 32-bit one because key 5 needs bit 31, the sign bit of an
    // int. A key given twice changes nothing.
    set |= uint32_t(1) << bit;
  }
  *bits = set;
  return true;
}

// The privilege levels the editor's prompt offers, by letter.
static const char PRIVILEGE_LETTERS[] = "SACEFPWNLDTH";

static bool privilege_value(const FieldValue& v, uint8_t* level, std::string* why) {
  const std::string t = trimmed(v.text);
  long long number = 0;
  for (const char* l = PRIVILEGE_LETTERS; *l; l++) {
    // Each letter is turned into its level first, then the text is held against that level's name,
    // the letter itself and the level's number. A number that belongs to no letter in the list is
    // therefore refused, even if it would fit the byte.
    uint8_t p = privilege_of_letter(uint8_t(*l));
    if (same_word(t, privilege_name(p)) || (t.size() == 1 && dos_upper(t[0]) == *l) ||
        (whole_number(t, &number) && number == p)) {
      *level = p;
      return true;
    }
  }
  *why = "'" + v.text + "' is no privilege level (Twit to SysOp, Hidden, a letter or the level's number)";
  return false;
}

// A named value given by its name (one of names, whose codes are codes) or
// by its number.
static bool named_value(const FieldValue& v, const std::vector<long long>& codes,
                        const char* (*name)(long long), long long* code, const char* what, std::string* why) {
  const std::string t = trimmed(v.text);
  long long number = 0;
  // number means something only when this is true; without the flag, text that is no number would
  // compare as 0 and match a code of 0.
  bool is_number = whole_number(t, &number);
  for (long long c : codes) {
    if (same_word(t, name(c)) || (is_number && number == c)) {
      *code = c;
      return true;
    }
  }
  // The refusal lists the permitted names from the same codes that were tried, so the message
  // follows when a caller's list changes.
  std::string list;
  for (long long c : codes) list += (list.empty() ? "" : ", ") + std::string(name(c));
  *why = "'" + v.text + "' is no " + what + " (" + list + ")";
  return false;
}

// This and the next three give functions with narrower parameters the one signature named_value
// calls. The narrowing loses nothing as long as the codes passed to named_value fit the record's
// own field.
static const char* help_name(long long c) {
  return help_level_name(uint8_t(c));
}
static const char* status_text(long long c) {
  return status_name(uint16_t(c));
}
static const char* action_text(long long c) {
  return expire_action_name(uint8_t(c));
}
static const char* video_text(long long c) {
  return video_name(uint16_t(c));
}

// "1 English", "English" or 1: the languages the editor offers, 0 to 8.
static bool language_value(const FieldValue& v, uint8_t* language, std::string* why) {
  const std::string t = trimmed(v.text);
  long long number = 0;
  bool is_number = whole_number(t, &number);
  for (uint8_t code = 0; code <= 8; code++) {
    const char* full = language_name(code);
    // For codes 0 and 1 the name without its leading digit and space also counts: "1 English" plus
    // 2 is "English". The other codes need the full name or the number.
    if (same_word(t, full) || (is_number && number == code) || (code < 2 && same_word(t, full + 2))) {
      *language = code;
      return true;
    }
  }
  *why = "'" + v.text + "' is no language (0 French, 1 English, 2 to 8 UserLang)";
  return false;
}

// A menu by the name the record screen shows, or any number the editor's
// "#" entry takes.
static bool menu_value(const FieldValue& v, uint16_t* menu, std::string* why) {
  const std::string t = trimmed(v.text);
  long long number = 0;
  // Numbers are settled before names and need not belong to a named menu. A number out of range is
  // refused at once instead of being tried as a name.
  if (whole_number(t, &number)) {
    if (number < 0 || number > WORD_HIGH) {
      *why = std::to_string(number) + " lies outside 0 to 65533";
      return false;
    }
    *menu = uint16_t(number);
    return true;
  }
  static const uint16_t named[] = {MENU_NONE, MENU_MAIN, 4338, 4339, 4340, 4341, 4344, 4345,
                                   4346,      4352,      4353, 4354, 4355, 4356, 4357, 4358};
  // Names work only for the codes in this table, and the first match wins should two codes share a
  // name. A menu with another code can be set by its number.
  for (uint16_t code : named)
    if (same_word(t, menu_name(code))) {
      *menu = code;
      return true;
    }
  *why = "'" + v.text + "' is no menu (MAIN, FILE, MESSAGE, ... or its number)";
  return false;
}

// Changes one flag and leaves the rest of the word alone. The casts are needed because the
// operators work in int.
static void set_bit(uint16_t* word, uint16_t mask, bool on) {
  *word = on ? uint16_t(*word | mask) : uint16_t(*word & ~mask);
}
static void set_bit8(uint8_t* byte, uint8_t mask, bool on) {
  *byte = on ? uint8_t(*byte | mask) : uint8_t(*byte & ~mask);
}

// ------------------------------------------------------------- a field

bool import_value(int field, const FieldValue& v, UserRecord* r, std::string* why) {
  long long n = 0;
  bool on = false;
  // Every case writes to the record only after its value has been accepted, so a false return
  // leaves the record as it was and why filled. New cases should keep that order.
  switch (ExportField(field)) {
    case FIELD_RECORD:
    case FIELD_USER_ID:
    case FIELD_STRUCT_TAG:
      *why = "is the host's and is not changed";
      return false;
    case FIELD_NAME:
      return text_value(v, r->name, sizeof r->name, why);
    case FIELD_ALIAS:
      return text_value(v, r->alias, sizeof r->alias, why);
    case FIELD_CITY:
      return text_value(v, r->city, sizeof r->city, why);
    case FIELD_ADDRESS:
      return text_value(v, r->address, sizeof r->address, why);
    case FIELD_PHONE:
      return text_value(v, r->phone, sizeof r->phone, why);
    case FIELD_PASSWORD:
      if (options.option_flags & OPT_ENCRYPTED_PASSWORDS) {
        *why = "the passwords are encrypted (option file): the editor does not change them";
        return false;
      }
      return text_value(v, r->password, sizeof r->password, why);
    case FIELD_PRIV:
      return privilege_value(v, &r->priv, why);
    case FIELD_USER_STATUS:
      if (!named_value(v, {STATUS_NORMAL, STATUS_REUSE, STATUS_PURGE}, status_text, &n, "status", why))
        return false;
      r->user_status = uint16_t(n);
      return true;
    case FIELD_CALLS:
      if (!number_in(v, 0, WORD_HIGH, &n, why)) return false;
      r->calls = uint16_t(n);
      return true;
    case FIELD_HELP_LEVEL: {
      const std::string t = trimmed(v.text);
      // The prompt's letters: Hitech, Expert, Regular, Novice.
      if (t.size() == 1 && std::strchr("HERN", dos_upper(t[0]))) {
        r->help_level = uint8_t(std::strchr("HERN", dos_upper(t[0])) - "HERN") * 2;
        return true;
      }
      if (!named_value(v, {0, 2, 4, 6}, help_name, &n, "help level", why)) return false;
      r->help_level = uint8_t(n);
      return true;
    }
    case FIELD_LANGUAGE:
      return language_value(v, &r->language, why);
    case FIELD_MENU:
      return menu_value(v, &r->menu, why);
    case FIELD_VIDEO:
      if (!named_value(v, {0, PREF_VIDEO_ANSI, PREF_VIDEO_AVATAR}, video_text, &n, "video type", why))
        return false;
      // Both video bits are cleared before the new one goes in; otherwise a change from ANSI to
      // AVATAR would leave the two set together. The other bits of the word hold the separate
      // yes/no preferences and must survive.
      r->pref_flags = uint16_t((r->pref_flags & ~(PREF_VIDEO_ANSI | PREF_VIDEO_AVATAR)) | n);
      return true;
    case FIELD_TABS:
      if (!flag_value(v, &on, why)) return false;
      r->tabs = on ? 1 : 0;
      return true;
    case FIELD_NULLS:
      if (!number_in(v, 0, WORD_HIGH, &n, why)) return false;
      r->nulls = uint16_t(n);
      return true;
    case FIELD_MSG_AREA:
      if (!number_in(v, 0, WORD_HIGH, &n, why)) return false;
      r->msg_area = uint16_t(n);
      return true;
    case FIELD_FILE_AREA:
      if (!number_in(v, 0, WORD_HIGH, &n, why)) return false;
      r->file_area = uint16_t(n);
      return true;
    case FIELD_KEYS:
      return key_set_value(v, &r->keys, why);
    case FIELD_SECTIONS:
      return key_set_value(v, &r->sections, why);
    case FIELD_FIRST_CALL:
      return time_value(v, &r->first_call, why);
    case FIELD_LAST_CALL:
      return time_value(v, &r->last_call, why);
    case FIELD_TIME_TODAY:
      if (!number_in(v, 0, WORD_HIGH, &n, why)) return false;
      r->time_today = uint16_t(n);
      return true;
    case FIELD_UPLOAD_KB:
      if (!number_in(v, 0, LONG_HIGH, &n, why)) return false;
      r->upload_kb = uint32_t(n);
      return true;
    case FIELD_DOWNLOAD_KB:
      if (!number_in(v, 0, LONG_HIGH, &n, why)) return false;
      r->download_kb = uint32_t(n);
      return true;
    case FIELD_DOWNLOAD_TODAY_KB:
      if (!number_in(v, 0, WORD_HIGH, &n, why)) return false;
      r->download_today_kb = uint16_t(n);
      return true;
    case FIELD_SCREEN_WIDTH:
      if (!number_in(v, SCREEN_WIDTH_LOW, SCREEN_WIDTH_HIGH, &n, why)) return false;
      // The record holds the width less two: 80 is stored as 78. The limits apply to the number as
      // given, before the subtraction, and the height below follows the same rule.
      r->screen_width = uint8_t(n - 2);
      return true;
    case FIELD_SCREEN_HEIGHT:
      if (!number_in(v, SCREEN_HEIGHT_LOW, SCREEN_HEIGHT_HIGH, &n, why)) return false;
      r->screen_height = uint8_t(n - 2);
      return true;
    case FIELD_CREDIT:
      return money_value(v, &r->credit_cents, why);
    case FIELD_DEBIT:
      return money_value(v, &r->debit_cents, why);
    case FIELD_OEC_FILE: {
      // One byte larger than the field, so a name may fill all of oec_file without a terminator;
      // text_value writes its own terminator into this copy, and set_oec_name does the storing.
      char work[sizeof r->oec_file + 1];
      if (!text_value(v, work, sizeof work, why)) return false;
      set_oec_name(r, work);
      return true;
    }
    case FIELD_SPANN_1:
    case FIELD_SPANN_2:
    case FIELD_SPANN_3:
    case FIELD_SPANN_4:
    case FIELD_SPANN_5:
      if (!number_in(v, 0, 255, &n, why)) return false;
      // The index is the distance from the first of the five enumerators, which must therefore
      // stay consecutive and in order.
      r->spann[field - FIELD_SPANN_1] = uint8_t(n);
      return true;
    case FIELD_EXPIRE_BY_DATE:
      if (!flag_value(v, &on, why)) return false;
      // The date and time flags share this byte with the expiry action, so only the one bit is
      // changed; both may be on together.
      set_bit8(&r->expire_flags, EXPIRE_BY_DATE, on);
      return true;
    case FIELD_EXPIRE_BY_TIME:
      if (!flag_value(v, &on, why)) return false;
      set_bit8(&r->expire_flags, EXPIRE_BY_TIME, on);
      return true;
    case FIELD_EXPIRE_ACTION: {
      const std::string t = trimmed(v.text);
      // "Both" is taken here as a further word for demote and axe together, besides the name
      // action_text gives that code.
      if (same_word(t, "Both")) {
        n = ACTION_DEMOTE | ACTION_AXE;
      } else if (!named_value(v, {0, ACTION_DEMOTE, ACTION_AXE, ACTION_DEMOTE | ACTION_AXE}, action_text, &n,
                              "expiry action", why)) {
        return false;
      }
      // Only the two action bits are replaced; the flags for expiry by date and by time stay in
      // the same byte.
      r->expire_flags = uint8_t((r->expire_flags & ~(ACTION_DEMOTE | ACTION_AXE)) | n);
      return true;
    }
    case FIELD_EXPIRE_DATE:
      return time_value(v, &r->expire_date, why);
    case FIELD_EXPIRE_MINUTES:
      if (!number_in(v, 0, LONG_HIGH, &n, why)) return false;
      r->expire_minutes = uint32_t(n);
      return true;
    case FIELD_EXPIRE_USED:
      if (!number_in(v, 0, LONG_HIGH, &n, why)) return false;
      r->expire_used = uint32_t(n);
      return true;
    case FIELD_SECTION_DESC:
      return text_value(v, r->section_desc, sizeof r->section_desc, why);
    case FIELD_NO_IBM_GRAPHICS:
    case FIELD_NO_FULL_SCREEN_EDITOR:
    case FIELD_MORE_PROMPT:
    case FIELD_ANSWERED_QUESTIONS:
    case FIELD_CLEAR_SCREEN:
    case FIELD_REMOVE_GRAPHICS:
    case FIELD_HIDE_NAME:
    case FIELD_HIDE_CITY:
    case FIELD_HIDE_TIME: {
      // Indexed by distance from FIELD_NO_IBM_GRAPHICS, so the masks must stand in the order of
      // the enumerators, with none left out. A field inserted in one place only would make its
      // neighbours set the wrong flags.
      static const uint16_t masks[] = {
          PREF_NO_IBM_GRAPHICS, PREF_NO_FULL_SCREEN_EDITOR, PREF_MORE_PROMPT, PREF_ANSWERED_QUESTIONS,
          PREF_CLEAR_SCREEN,    PREF_REMOVE_GRAPHICS,       PREF_HIDE_NAME,   PREF_HIDE_CITY,
          PREF_HIDE_TIME};
      if (!flag_value(v, &on, why)) return false;
      set_bit(&r->pref_flags, masks[field - FIELD_NO_IBM_GRAPHICS], on);
      return true;
    }
    case FIELD_MENU_HOTKEYS:
    case FIELD_RETURN_TO_LAST_MENU:
    case FIELD_ASK_GRAPHICS:
    case FIELD_GRAPHICS_MENUS:
    case FIELD_SHOW_TIME_LEFT:
    case FIELD_BLOCK_CHAT: {
      // The same arrangement for the second flag word, counted from FIELD_MENU_HOTKEYS.
      static const uint16_t masks[] = {PREF2_MENU_HOTKEYS,   PREF2_RETURN_TO_LAST_MENU, PREF2_ASK_GRAPHICS,
                                       PREF2_GRAPHICS_MENUS, PREF2_SHOW_TIME_LEFT,      PREF2_BLOCK_CHAT};
      if (!flag_value(v, &on, why)) return false;
      set_bit(&r->pref_flags2, masks[field - FIELD_MENU_HOTKEYS], on);
      // Turning this flag on has a follow-up on the record, run once the bit is set; turning it
      // off has none.
      if (field == FIELD_RETURN_TO_LAST_MENU && on) raise_menu_for_return(r);
      return true;
    }
    case FIELD_BIRTH_YEAR: {
      if (!number_in(v, 0, 99999, &n, why)) return false;
      int year = n == 0 ? 0 : birth_year_of(unsigned(n));
      // Zero bypasses birth_year_of and clears the year. Otherwise a negative result is an error
      // code, not a year, and BIRTH_YEAR_FORMAT tells the two messages apart.
      if (year < 0) {
        *why = std::to_string(n) + (year == BIRTH_YEAR_FORMAT ? " is no year the editor takes (below 1800)"
                                                              : " lies beyond what the record holds");
        return false;
      }
      r->birth_year = int16_t(year);
      return true;
    }
    case FIELD_BIRTH_MONTH:
      if (!number_in(v, 0, BIRTH_MONTH_LAST, &n, why)) return false;
      r->birth_month = uint8_t(n);
      return true;
    case FIELD_BIRTH_DAY:
      if (!number_in(v, 0, BIRTH_DAY_LAST, &n, why)) return false;
      r->birth_day = uint8_t(n);
      return true;
    case FIELD_BIRTHDAY: {
      const std::string t = trimmed(v.text);
      // Null or empty text clears all three parts, so no half of an old date is left behind.
      if (v.kind == VALUE_NULL || t.empty()) {
        r->birth_month = 0;
        r->birth_day = 0;
        r->birth_year = 0;
        return true;
      }
      unsigned year = 0, month = 0, day = 0;
      int used = 0;
      // Starts as a failure, so text that does not parse falls into the same refusal below as a
      // year that is not accepted.
      int year_of = -1;
      // The three numbers must use up the whole text: "1965-03-07x" parses all three but has used
      // = 10 of 11 characters and is refused.
      if (std::sscanf(t.c_str(), "%5u-%2u-%2u%n", &year, &month, &day, &used) == 3 &&
          size_t(used) == t.size())
        year_of = birth_year_of(year);
      // Unlike the separate year field, a full date may not have year 0, and month and day must be
      // at least 1; no birthday is expressed by the empty value instead.
      if (year_of <= 0 || month < 1 || month > BIRTH_MONTH_LAST || day < 1 || day > BIRTH_DAY_LAST) {
        *why = "'" + v.text + "' is no birth date of the form 1965-03-07";
        return false;
      }
      // All three parts are written together, after the whole date has passed.
      r->birth_year = int16_t(year_of);
      r->birth_month = uint8_t(month);
      r->birth_day = uint8_t(day);
      return true;
    }
    case FIELD_MSGS_READ:
      if (!number_in(v, 0, LONG_HIGH, &n, why)) return false;
      r->msgs_read = uint32_t(n);
      return true;
    case FIELD_MSGS_ENTERED:
      // Export writes the count as the record holds it, signed.
      if (!number_in(v, INT32_MIN, LONG_HIGH, &n, why)) return false;
      // Going through uint32_t lets both spellings of a negative count reach the same bits: -3 and
      // 4294967293 are both stored as -3.
      r->msgs_entered = int32_t(uint32_t(n));
      return true;
    case FIELD_DEFAULT_PROTOCOL: {
      const std::string t = trimmed(v.text);
      if (v.kind == VALUE_NULL || t.empty()) {
        r->default_protocol = 0;
        return true;
      }
      // Text longer than one character becomes 0, so the one validity check below judges every
      // case; empty text has already been handled as "none".
      uint8_t letter = t.size() == 1 ? uint8_t(dos_upper(t[0])) : 0;
      if (!protocol_letter_valid(letter)) {
        *why = "'" + v.text + "' is no protocol letter (one of 1 to Z, or empty for none)";
        return false;
      }
      r->default_protocol = char(letter);
      return true;
    }
    case FIELD_MSG_MACRO:
      return text_value(v, r->msg_macro, sizeof r->msg_macro, why);
    case FIELD_FILE_MACRO:
      return text_value(v, r->file_macro, sizeof r->file_macro, why);
    case FIELD_DEFAULT_MACRO:
      return text_value(v, r->default_macro, sizeof r->default_macro, why);
    case FIELD_ANSWER:
      return text_value(v, r->answer, sizeof r->answer, why);
    case FIELD_COMMENT:
      return text_value(v, r->comment, sizeof r->comment, why);
    case FIELD_COUNT:
      // Named only so the switch covers the whole enum. Like a number that matches no case, it
      // ends in the refusal below.
      break;
  }
  *why = "is no field";
  return false;
}

// ------------------------------------------------------ the new record

namespace {
// A run of bytes in UserRecord that apply_changed_values compares and copies as one unit. A field
// without a span in the table below is never carried over, so a new importable field needs one.
// The birth date's span of 4 bytes relies on month, day and year lying next to each other in that
// order.
struct Span {
  uint16_t offset;
  uint16_t size;
};
}  // namespace

#define SPAN(f) \
  { offsetof(UserRecord, f), sizeof(UserRecord::f) }
// The record's values as import writes them: a number or a text whole, a
// word of flags whole, the birth date (month, day, year) as one.
static const Span value_spans[] = {
    SPAN(name),
    SPAN(city),
    SPAN(password),
    SPAN(phone),
    SPAN(alias),
    SPAN(calls),
    SPAN(priv),
    SPAN(help_level),
    SPAN(tabs),
    SPAN(language),
    SPAN(nulls),
    SPAN(msg_area),
    SPAN(pref_flags),
    SPAN(keys),
    SPAN(last_call),
    SPAN(time_today),
    SPAN(user_status),
    SPAN(upload_kb),
    SPAN(download_kb),
    SPAN(download_today_kb),
    SPAN(file_area),
    SPAN(screen_width),
    SPAN(screen_height),
    SPAN(credit_cents),
    SPAN(debit_cents),
    SPAN(oec_file),
    {offsetof(UserRecord, spann) + 0, 1},
    {offsetof(UserRecord, spann) + 1, 1},
    {offsetof(UserRecord, spann) + 2, 1},
    {offsetof(UserRecord, spann) + 3, 1},
    {offsetof(UserRecord, spann) + 4, 1},
    SPAN(expire_flags),
    SPAN(expire_date),
    SPAN(expire_minutes),
    SPAN(expire_used),
    SPAN(section_desc),
    SPAN(first_call),
    SPAN(sections),
    SPAN(menu),
    SPAN(pref_flags2),
    SPAN(address),
    SPAN(answer),
    {offsetof(UserRecord, birth_month), 4},
    SPAN(msgs_read),
    SPAN(msgs_entered),
    SPAN(default_protocol),
    SPAN(msg_macro),
    SPAN(file_macro),
    SPAN(default_macro),
    SPAN(comment),
};
#undef SPAN

// Merges by three records: shown is the state the changes started from, edited the state they led
// to, stored the record as it is now. Only values that differ between the first two are carried
// into stored, and the result is true only if that altered a byte of it.
bool apply_changed_values(const UserRecord& shown, const UserRecord& edited, UserRecord* stored) {
  const auto* s = reinterpret_cast<const uint8_t*>(&shown);
  const auto* e = reinterpret_cast<const uint8_t*>(&edited);
  auto* out = reinterpret_cast<uint8_t*>(stored);
  bool changed = false;
  for (const Span& span : value_spans) {
    // A value the import left alone is skipped, so whatever stored holds there by now is kept,
    // even if it no longer matches shown.
    if (std::memcmp(s + span.offset, e + span.offset, span.size) == 0) continue;
    // Compared before the copy, which would make the two equal. With calls shown as 10 and edited
    // to 12, a stored 11 becomes 12 and counts as a change; a stored 12 does not, and the caller
    // learns that nothing is new.
    if (std::memcmp(out + span.offset, e + span.offset, span.size) != 0) changed = true;
    std::memcpy(out + span.offset, e + span.offset, span.size);
  }
  return changed;
}
