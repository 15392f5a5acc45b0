// The user record's value names, the new-user defaults and the repairs.
//
// Every screen, prompt and report names a record's values through the
// functions here, so each table is written once.  Nothing here trusts a
// record: text fields may lack their terminator and any field may hold any
// value (records come from the host, the save file and LASTUS files), so text
// is only ever measured with a bound and values outside a table get the
// table's "unknown" name.
#include "userdb/user_record.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/text_rules.h"

// ------------------------------------------------------------ value names

struct PrivilegeLetter {
  char letter;
  uint8_t level;
};

static const PrivilegeLetter privilege_letters[] = {
    {'T', PRIV_TWIT},   {'D', PRIV_DISGRACE},   {'L', PRIV_LIMITED}, {'N', PRIV_NORMAL},
    {'W', PRIV_WORTHY}, {'P', PRIV_PRIVILEGED}, {'F', PRIV_FAVORED}, {'E', PRIV_EXTRA},
    {'C', PRIV_CLERK},  {'A', PRIV_ASST_SYSOP}, {'S', PRIV_SYSOP},   {'H', PRIV_HIDDEN},
};

uint8_t privilege_of_letter(uint8_t key) {
  for (const PrivilegeLetter& p : privilege_letters) {
    if (p.letter == key) return p.level;
  }
  return 0;
}

const char* privilege_name(uint8_t level) {
  switch (level) {
    case PRIV_TWIT:
      return "Twit";
    case PRIV_DISGRACE:
      return "Disgrace";
    case PRIV_LIMITED:
      return "Limited";
    case PRIV_NORMAL:
      return "Normal";
    case PRIV_WORTHY:
      return "Worthy";
    case PRIV_PRIVILEGED:
      return "Privileged";
    case PRIV_FAVORED:
      return "Favored";
    case PRIV_EXTRA:
      return "Extra";
    case PRIV_CLERK:
      return "Clerk";
    case PRIV_ASST_SYSOP:
      return "AsstSysOp";
    case PRIV_SYSOP:
      return "SysOp";
    case PRIV_HIDDEN:
      return "Hidden";
    default:
      return "Unknown";
  }
}

const char* help_level_name(uint8_t code) {
  switch (code) {
    case 0:
      return "HiTech";
    case 2:
      return "Expert";
    case 4:
      return "Regular";
    case 6:
      return "Novice";
    case 255:
      return "FTB";
    default:
      return "Unknown";
  }
}

const char* language_name(uint8_t code) {
  static const char* const names[10] = {
      "0 French",   "1 English",  "2 UserLang", "3 UserLang", "4 UserLang",
      "5 UserLang", "6 UserLang", "7 UserLang", "8 UserLang", "9 UserLang",
  };
  if (code < 10) return names[code];
  return "  Unknown";  // two leading spaces, as the language column expects
}

const char* menu_name(uint16_t code) {
  switch (code) {
    case MENU_NONE:
      return "NONE";
    case MENU_MAIN:
      return "MAIN";
    case 4338:
      return "CONFIG";
    case 4339:
      return "SYSOP";
    case 4340:
      return "MESSAGE";
    case 4341:
      return "FILE";
    case 4344:
      return "OpEd";
    case 4345:
      return "LORE";
    case 4346:
      return "HISTORY";
    case 4352:
      return "SECTION";
    case 4353:
      return "1CUSTOM";
    case 4354:
      return "2CUSTOM";
    case 4355:
      return "3CUSTOM";
    case 4356:
      return "4CUSTOM";
    case 4357:
      return "5CUSTOM";
    case 4358:
      return "6CUSTOM";
    default:
      return "Unknown";
  }
}

// Any status the host does not define counts as Normal.
const char* status_name(uint16_t code) {
  switch (code) {
    case STATUS_REUSE:
      return "ReUse";
    case STATUS_PURGE:
      return "Purge";
    default:
      return "Normal";
  }
}

// ANSI wins when both bits are set.
const char* video_name(uint16_t pref_flags) {
  if (pref_flags & PREF_VIDEO_ANSI) return "ANSI";
  if (pref_flags & PREF_VIDEO_AVATAR) return "AVATAR";
  return "TTY";
}

const char* expire_action_name(uint8_t expire_flags) {
  bool demote = (expire_flags & ACTION_DEMOTE) != 0;
  bool axe = (expire_flags & ACTION_AXE) != 0;
  if (demote && axe) return "Dem/Axe";
  if (axe) return "Axe";
  if (demote) return "Demote";
  return "None";
}

const char* yes_no(uint32_t bits) {
  return bits ? "Yes" : "No";
}

char key_set_letter(int bit) {
  if (bit < 0 || bit >= 32) return '.';
  return bit < 26 ? char('A' + bit) : char('0' + (bit - 26));
}

// The texts below come back in static buffers.  Each function cycles through
// a few of them, so one printf may show keys and sections, or two dates.
constexpr int TEXT_RING = 4;

const char* key_set_text(uint32_t bits) {
  static char ring[TEXT_RING][33];
  static int next;
  char* text = ring[next];
  next = (next + 1) % TEXT_RING;
  for (int bit = 0; bit < 32; bit++) text[bit] = (bits & (uint32_t(1) << bit)) ? key_set_letter(bit) : '.';
  text[32] = 0;
  return text;
}

// Local time of a record time; nullptr for 0 (shown as "None") and for a
// time the C library cannot convert.
static const struct tm* record_local_time(uint32_t time) {
  if (time == 0) return nullptr;
  time_t when = time_t(time);
  // localtime, not localtime_r: only localtime reads TZ again on every call,
  // and start-up may set TZ after the first date was shown.
  return localtime(&when);
}

const char* date_text(uint32_t time) {
  static char ring[TEXT_RING][16];
  static int next;
  const struct tm* local = record_local_time(time);
  if (local == nullptr) return "None";
  char* buffer = ring[next];
  next = (next + 1) % TEXT_RING;
  if (strftime(buffer, sizeof ring[0], "%d %b %Y", local) == 0) return "None";
  return buffer;
}

const char* date_time_text(uint32_t time) {
  static char ring[TEXT_RING][32];
  static int next;
  const struct tm* local = record_local_time(time);
  if (local == nullptr) return "None";
  char* buffer = ring[next];
  next = (next + 1) % TEXT_RING;
  if (strftime(buffer, sizeof ring[0], "%d %b %Y  %H:%M:%S", local) == 0) return "None";
  return buffer;
}

const char* public_list_text(uint16_t pref_flags) {
  static const char* const texts[8] = {
      // index: hide_name 1, hide_city 2, hide_time 4
      "Name City Time", "City Time", "Name Time", "Time", "Name City ", "City ", "Name ", "Not Listed",
  };
  int index = ((pref_flags & PREF_HIDE_NAME) ? 1 : 0) | ((pref_flags & PREF_HIDE_CITY) ? 2 : 0) |
              ((pref_flags & PREF_HIDE_TIME) ? 4 : 0);
  return texts[index];
}

// A record with an expiration date but without the date mode is taken to
// expire by date: the host sets the date first and the bit later.
bool repair_expire_mode(UserRecord* record) {
  if (int32_t(record->expire_date) <= 0 || (record->expire_flags & EXPIRE_BY_DATE)) return false;
  record->expire_flags |= EXPIRE_BY_DATE;
  return true;
}

const char* expire_by_text(const UserRecord* record) {
  // Static: the screen and the messages print the text after the call.
  static char text[20];
  uint8_t flags = record->expire_flags;
  if (int32_t(record->expire_date) > 0) flags |= EXPIRE_BY_DATE;  // as repair_expire_mode takes it
  if (!(flags & EXPIRE_BY_DATE)) return (flags & EXPIRE_BY_TIME) ? "Time" : "None";
  const char* date = date_text(record->expire_date);
  if (!(flags & EXPIRE_BY_TIME)) return date;
  snprintf(text, sizeof text, "%-11.11s/T", date);
  return text;
}

bool record_expired(const UserRecord* record, int64_t now) {
  if ((record->expire_flags & EXPIRE_BY_DATE) && int64_t(record->expire_date) < now) return true;
  if ((record->expire_flags & EXPIRE_BY_TIME) && record->expire_used > record->expire_minutes) return true;
  return false;
}

bool has_birthday(const UserRecord* record) {
  return record->birth_year > 0 && record->birth_month >= 1 && record->birth_month <= 12;
}

// ------------------------------------------------------ record operations

void init_new_record(UserRecord* record, uint32_t now) {
  memset(record, 0, sizeof *record);
  record->struct_tag = STRUCT_TAG;
  record->screen_height = 22;
  record->screen_width = 78;
  record->file_area = 1;
  record->msg_area = 1;
  record->language = 1;
  record->help_level = 6;
  record->priv = PRIV_NORMAL;
  record->pref_flags = PREF_MORE_PROMPT;
  record->pref_flags2 = PREF2_SHOW_TIME_LEFT;
  record->menu = MENU_MAIN;
  record->calls = 1;
  record->first_call = now;
  record->last_call = now;
  record->user_id = now;
}

bool repair_record(UserRecord* record) {
  bool changed = false;
  if (record->calls == 0) {
    record->calls = 1;
    changed = true;
  }
  if ((record->pref_flags2 & PREF2_RETURN_TO_LAST_MENU) && record->menu < MENU_MAIN) {
    record->menu = MENU_MAIN;
    changed = true;
  }
  // Old hosts stored the year in two digits.
  if (record->birth_year >= 1 && record->birth_year <= 99) {
    record->birth_year = int16_t(record->birth_year + 1900);
    changed = true;
  }
  return changed;
}

bool protocol_letter_valid(uint8_t letter) {
  return letter >= 0x31 && letter <= 0x5A;
}

void raise_menu_for_return(UserRecord* record) {
  if (record->menu < MENU_MAIN) record->menu = MENU_MAIN;
}

// ------------------------------------------------------------ text fields

void set_oec_name(UserRecord* record, const char* text) {
  size_t length = text ? text_field_length(text, sizeof record->oec_file) : 0;
  memset(record->oec_file, 0, sizeof record->oec_file);
  if (length) memcpy(record->oec_file, text, length);
}
