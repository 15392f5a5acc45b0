// Find: searches the user database for records whose chosen field holds a
// text, whose privilege equals a level, whose keys match a key set, or which
// are tagged.  The dialog sets up the find state and searches from the start
// of the database; the "0" key continues from the current record to the
// next match.  Matches can be tagged as they are found.
//
// The search reads the database record by record through db.record;
// nothing is kept in memory besides the find state and the tag set.
//
// Divisions:
//   1. the find state
//   2. comparing a record
//   3. the search
//   4. the dialog and the "0" key
#include "editor/find.h"

#include <cstring>

#include "console/line_input.h"
#include "console/screen.h"
#include "core/settings.h"
#include "core/text_rules.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/journal.h"
#include "userdb/prompts.h"
#include "userdb/record_merge.h"
#include "userdb/tag_set.h"
#include "userdb/user_record.h"

// ------------------------------------------------------- 1. the find state

// The part of a text field that takes part in a search.
static constexpr size_t SEARCHED_CHARACTERS = 35;

bool find_active(const FindState& find) {
  return find.field != FIND_NONE;
}

static bool text_kind(FindField field) {
  return field >= FIND_NAME && field <= FIND_ANSWER;
}

// ------------------------------------------------- 2. comparing a record

// The field a text kind compares, and its size.  In alias mode the name
// field holds the alias and the alias field the real name, so Name and Alias
// swap.
static const char* searched_field(const UserRecord& record, FindField field, size_t* size) {
  const bool alias_mode = (options.option_flags & OPT_ALIAS_MODE) != 0;
  switch (field) {
    case FIND_NAME:
    case FIND_ALIAS:
      if ((field == FIND_NAME) != alias_mode) {
        *size = sizeof record.name;
        return record.name;
      }
      *size = sizeof record.alias;
      return record.alias;
    case FIND_CITY:
      *size = sizeof record.city;
      return record.city;
    case FIND_ADDRESS:
      *size = sizeof record.address;
      return record.address;
    case FIND_COMMENT:
      *size = sizeof record.comment;
      return record.comment;
    case FIND_PASSWORD:
      *size = sizeof record.password;
      return record.password;
    case FIND_PHONE:
      *size = sizeof record.phone;
      return record.phone;
    case FIND_ANSWER:
      *size = sizeof record.answer;
      return record.answer;
    default:
      *size = 0;
      return nullptr;
  }
}

// find.text is upper case already.
static bool text_matches(const UserRecord& record, const FindState& find) {
  size_t size = 0;
  const char* field = searched_field(record, find.field, &size);
  if (field == nullptr) return false;
  char upper[SEARCHED_CHARACTERS + 1];
  // The field may fill its bytes without a terminator.
  size_t length = text_field_length(field, size < SEARCHED_CHARACTERS ? size : SEARCHED_CHARACTERS);
  std::memcpy(upper, field, length);
  upper[length] = '\0';
  dos_upper_case(upper);
  return std::strstr(upper, find.text) != nullptr;
}

static bool record_matches(const UserRecord& record, const FindState& find) {
  switch (find.field) {
    case FIND_PRIVILEGE:
      return record.priv == static_cast<uint8_t>(find.text[0]);
    case FIND_KEYS:
      return find.keys_exact ? record.keys == find.keys : (record.keys & find.keys) != 0;
    case FIND_TAGGED:
      return false;  // tagged records are found, not counted
    default:
      return text_matches(record, find);
  }
}

static uint16_t lowest_tagged_record(Database& db) {
  for (uint32_t record = 1; record <= db.record_count; ++record) {
    if (is_tagged(db, static_cast<uint16_t>(record))) return static_cast<uint16_t>(record);
  }
  return 1;
}

// ---------------------------------------------------------- 3. the search

// The search from the record after db.current_record.  save_first: write the
// record in the buffer back first (the dialog has done so already, before it
// moved db.current_record to 1, which the buffer does not hold).
static bool search(Database& db, FindState& find, bool stop_at_first, bool save_first) {
  if (save_first) save_current(db);
  if (find.field == FIND_NONE) return false;
  // A change the online guard refused is dropped: the buffer is about to
  // hold other records.
  db.dirty = false;
  if (text_kind(find.field)) {
    find.text[sizeof find.text - 1] = '\0';
    dos_upper_case(find.text);  // it stays upper case afterwards
  }

  const uint16_t start = db.current_record;
  read_ahead_reset(db);
  uint16_t in_buffer = 0;  // the record db.record holds from here on
  bool found = false;
  unsigned matches = 0;
  while (db.current_record < db.record_count && (!found || !stop_at_first)) {
    ++db.current_record;
    if (find.field == FIND_TAGGED) {
      while (db.current_record < db.record_count && !is_tagged(db, db.current_record)) ++db.current_record;
      if (!is_tagged(db, db.current_record)) break;
      found = true;
    }
    read_ahead_or_end(db, db.current_record);
    in_buffer = db.current_record;
    if (record_matches(db.record, find)) {
      found = true;
      ++matches;
      if (find.auto_tag) set_tag(db, db.current_record, true);
    }
  }

  if (matches > 0 && !stop_at_first) {
    dos_printf(" Found %u Match%s. ", matches, matches == 1 ? "" : "es");
    dos_sleep(1);
  }
  if (!found) {
    db.current_record = start;
    clear_prompt_line();
    dos_puts("Search Field NOT Found! ");
    if (text_kind(find.field)) {
      dos_printf("[%.*s] ", static_cast<int>(sizeof find.text - 1), find.text);
    }
    dos_sleep(2);
  } else if (!stop_at_first) {
    db.current_record = lowest_tagged_record(db);
  }
  // A repair of the last record read belongs to that record only; the
  // editor must not write it over the one it loads next.
  if (db.current_record != in_buffer) db.dirty = false;
  return found;
}

bool run_search(Database& db, FindState& find, bool stop_at_first) {
  return search(db, find, stop_at_first, true);
}

// ------------------------------------------- 4. the dialog and the "0" key

// Line entry of the search text at the cursor, starting from the previous
// text, so that Enter repeats it; ESC leaves it too.  The text is cut to
// what the entry can show, so what is searched is what the operator saw.
static void enter_search_text(FindState& find, int size, int capitalize_words) {
  find.text[size - 1] = '\0';
  edit_field(cursor_column(), cursor_row(), find.text, size, capitalize_words);
}

static uint8_t read_one_of(const char* answers) {
  for (;;) {
    uint8_t key = read_command_key();
    if (key != 0 && std::strchr(answers, key) != nullptr) return key;
  }
}

// Asks which field and what to look for; FIND_NONE when the operator
// abandons the dialog.
static FindField ask_what_to_find(FindState& find) {
  const bool alias_mode = (options.option_flags & OPT_ALIAS_MODE) != 0;
  clear_prompt_line();
  dos_puts("Find [Alias/City/Key/Name/cOmnt/Pwd/#phone/addresS/Tagged/priV/ansWer]: ");
  const uint8_t key = read_one_of("ACKNOP#STVW\r\x1b");
  clear_prompt_line();
  FindField kind = FIND_NONE;
  switch (key) {
    case 'A':
      kind = FIND_ALIAS;
      dos_puts("Alias: ");
      enter_search_text(find, alias_mode ? 36 : 32, 1);
      break;
    case 'C':
      kind = FIND_CITY;
      dos_puts("City: ");
      enter_search_text(find, 36, 1);
      break;
    case 'K': {
      kind = FIND_KEYS;
      dos_puts("Keys To Search For: ");
      bool escaped = false;
      const uint32_t keys = toggle_key_set(0, &escaped);
      if (!escaped) find.keys = keys;
      break;
    }
    case 'N':
      kind = FIND_NAME;
      dos_puts("Real Name: ");
      enter_search_text(find, alias_mode ? 32 : 36, 1);
      break;
    case 'O':
      kind = FIND_COMMENT;
      dos_puts("Comment: ");
      enter_search_text(find, 36, 0);
      break;
    case 'P':
      kind = FIND_PASSWORD;
      dos_puts("Password: ");
      enter_search_text(find, 16, 0);
      break;
    case '#':
      kind = FIND_PHONE;
      dos_puts("Telephone: ");
      enter_search_text(find, 16, 0);
      break;
    case 'S':
      kind = FIND_ADDRESS;
      dos_puts("Address: ");
      enter_search_text(find, 32, 1);
      break;
    case 'T':
      kind = FIND_TAGGED;
      break;
    case 'V': {
      dos_puts("Access Privilege (first letter of): ");
      const uint8_t letter = read_command_key();
      if (letter == KEY_ESC) return FIND_NONE;
      kind = FIND_PRIVILEGE;
      find.text[0] = static_cast<char>(privilege_of_letter(letter));
      find.text[1] = '\0';
      break;
    }
    case 'W':
      kind = FIND_ANSWER;
      dos_puts("Answer: ");
      enter_search_text(find, 36, 0);
      break;
    default:
      return FIND_NONE;  // Enter, ESC
  }
  if (text_kind(kind) && (find.text[0] == '\0' || find.text[0] == ' ')) return FIND_NONE;
  return kind;
}

// The questions after the search text; false when the operator abandons.
static bool ask_how_to_find(FindState& find, FindField kind) {
  if (kind == FIND_KEYS) {
    clear_prompt_line();
    dos_puts("Find [E]xact Match or [A]ny Occurance of Keys? [e/A] ");
    const uint8_t answer = read_one_of("EA\r\x1b");
    if (answer == KEY_ESC) return false;
    find.keys_exact = answer == 'E';
  }
  if (kind == FIND_TAGGED) return true;
  clear_prompt_line();
  dos_puts("Automatically Tag Matching Records? [y,N]: ");
  uint8_t answer = ask_yes_no();
  if (answer == KEY_ESC) return false;
  find.auto_tag = answer == 'Y';
  if (find.auto_tag) {
    clear_prompt_line();
    dos_puts("Stop Search at Each Matching Record? [y,N] ");
    answer = ask_yes_no();
    if (answer == KEY_ESC) return false;
    find.search_all = answer != 'Y';
  }
  clear_prompt_line();
  return true;
}

void find_dialog(Database& db, FindState& find) {
  save_current(db);
  find.field = FIND_NONE;
  const FindField kind = ask_what_to_find(find);
  if (kind == FIND_NONE || !ask_how_to_find(find, kind)) return;

  find.field = kind;
  // The search starts at record 1, which the buffer does not hold: a change
  // the guard refused at the save above is dropped, never written there.
  db.dirty = false;
  db.current_record = 1;
  dos_puts("  Searching... ");
  if (!search(db, find, !find.search_all, false)) find.field = FIND_NONE;
}

void find_next(Database& db, FindState& find) {
  if (find.field == FIND_NONE) return;
  clear_prompt_line();
  dos_puts("Continuing From Previous Search... ");
  run_search(db, find, true);
}
