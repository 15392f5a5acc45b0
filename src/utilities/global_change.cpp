// Global changes: one field change applied to a selection of records.
//
// global_change asks for the change (credit, debit, a section or key
// operation, language, OEC file name, privilege, one of the four transfer
// and time figures, or a special announcement counter) and the selection
// (tagged records only, one privilege level, a range of record numbers),
// all before the database is touched; ESC at any question leaves
// everything as it was.  Then it holds the database with sharing denied and
// makes one pass over the selected records, writing only those that the
// change (or the repairs applied on reading) altered, and counts them.
//
// Divisions:
//   1. the change and its application to one record
//   2. the dialog: the action and its value
//   3. the dialog: the selection
//   4. global_change (the exclusive pass)
#include "utilities/global_change.h"

#include <cstring>
#include <vector>

#include "console/line_input.h"
#include "console/screen.h"
#include "core/ending.h"
#include "core/settings.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"
#include "userdb/journal.h"
#include "userdb/online_guard.h"
#include "userdb/prompts.h"
#include "userdb/tag_set.h"

// -------------------------------------------------------- 1. the change

enum GlobalField {
  FIELD_CREDIT,
  FIELD_DEBIT,
  FIELD_SECTIONS,
  FIELD_KEYS,
  FIELD_LANGUAGE,
  FIELD_OEC,
  FIELD_PRIV,
  FIELD_DOWNLOAD_TOTAL,
  FIELD_UPLOAD_TOTAL,
  FIELD_DOWNLOAD_TODAY,
  FIELD_TIME_TODAY,
  FIELD_SPANN,
};

// What the four key-set operations do with the mask.
enum SetOperation { SET_EXACT, SET_OR, SET_TOGGLE, SET_UNSELECT };

// One change, fixed before the pass begins.
struct GlobalChange {
  GlobalField field;
  uint32_t value;          // the new value (every field but the two below)
  SetOperation operation;  // sections and keys
  uint32_t mask;           // sections and keys: the members typed
  int counter;             // spann: 0 to 4
  char oec_name[9];        // the OEC name, at most 8 characters
};

// The selection of records.
struct GlobalSelection {
  bool tagged_only;
  uint8_t priv;  // 0: every level
  uint16_t start;
  uint16_t end;
};

static uint32_t apply_operation(uint32_t field, SetOperation operation, uint32_t mask) {
  switch (operation) {
    case SET_EXACT:
      return mask;
    case SET_OR:
      return field | mask;
    case SET_TOGGLE:
      return field ^ mask;
    case SET_UNSELECT:
      return field & ~mask;
  }
  return field;
}

// Stores value in a field of any width; true when the field changed.
template <typename T>
static bool store(T* field, uint32_t value) {
  if (*field == T(value)) return false;
  *field = T(value);
  return true;
}

// Applies the change to db.record; true when a field changed.
static bool apply_change(Database& db, const GlobalChange& change) {
  UserRecord& r = db.record;
  switch (change.field) {
    case FIELD_CREDIT:
      return store(&r.credit_cents, change.value);
    case FIELD_DEBIT:
      return store(&r.debit_cents, change.value);
    case FIELD_SECTIONS:
      return store(&r.sections, apply_operation(r.sections, change.operation, change.mask));
    case FIELD_KEYS:
      return store(&r.keys, apply_operation(r.keys, change.operation, change.mask));
    case FIELD_LANGUAGE:
      return store(&r.language, change.value);
    case FIELD_PRIV:
      return store(&r.priv, change.value);
    case FIELD_DOWNLOAD_TOTAL:
      return store(&r.download_kb, change.value);
    case FIELD_UPLOAD_TOTAL:
      return store(&r.upload_kb, change.value);
    case FIELD_DOWNLOAD_TODAY:
      return store(&r.download_today_kb, change.value);
    case FIELD_TIME_TODAY:
      return store(&r.time_today, change.value);
    case FIELD_SPANN:
      return store(&r.spann[change.counter], change.value);
    case FIELD_OEC:
      // The name compares as text over its 8 characters (the field has no
      // terminator when full).
      if (std::strncmp(r.oec_file, change.oec_name, sizeof r.oec_file) == 0) return false;
      set_oec_name(&r, change.oec_name);
      return true;
  }
  return false;
}

// ------------------------------------------- 2. the action and its value

// Reads keys until one of those in keys (upper case) or ESC; extended keys
// are swallowed whole.
static uint8_t read_choice(const char* keys) {
  for (;;) {
    uint8_t key = read_command_key();
    if (key == KEY_ESC) return key;
    if (key != 0 && std::strchr(keys, key) != nullptr) return key;
  }
}

// A 16-bit amount; false on ESC and on an empty answer.
static bool ask_amount(uint32_t* value) {
  uint16_t number = read_number();
  if (number == NUMBER_ESC || number == NUMBER_EMPTY) return false;
  *value = number;
  return true;
}

// A 32-bit figure; false on ESC and on an empty answer.
static bool ask_long_amount(uint32_t* value) {
  int32_t number = read_long_number();
  if (number == LONG_NUMBER_ESC || number == LONG_NUMBER_EMPTY) return false;
  *value = uint32_t(number);
  return true;
}

// The section and key operations: the operation, then the members.
static bool ask_set_operation(GlobalChange* change, bool sections) {
  if (sections)
    dos_printf("Section Action: [Exact/Set/Toggle/Unselect] ");
  else
    dos_printf("Key Action: [Exact/Set/Toggle/Unselect] ");
  const char* verb;
  switch (read_choice("ESTU")) {
    case 'E':
      change->operation = SET_EXACT;
      verb = "ExactSet";
      break;
    case 'S':
      change->operation = SET_OR;
      verb = "Set";
      break;
    case 'T':
      change->operation = SET_TOGGLE;
      verb = "Toggle";
      break;
    case 'U':
      change->operation = SET_UNSELECT;
      verb = "Unselect";
      break;
    default:
      return false;
  }
  clear_prompt_line();
  if (sections)
    dos_printf("Enter Sections to %s (* = ALL): ", verb);
  else
    dos_printf("Enter Keys to %s (* = ALL): ", verb);
  bool escaped = false;
  change->mask = toggle_key_set(0, &escaped);
  if (escaped) return false;
  change->field = sections ? FIELD_SECTIONS : FIELD_KEYS;
  return true;
}

static bool ask_language(GlobalChange* change) {
  dos_printf("Language: [0French/1English/2User/3User/4User/5User/6User/7User/8User] ");
  uint8_t key = read_choice("012345678FE");
  if (key == KEY_ESC) return false;
  change->field = FIELD_LANGUAGE;
  if (key == 'F')
    change->value = 0;
  else if (key == 'E')
    change->value = 1;
  else
    change->value = uint32_t(key - '0');
  return true;
}

static bool ask_oec_name(GlobalChange* change) {
  dos_printf("Special OEC Filename: ");
  std::memset(change->oec_name, 0, sizeof change->oec_name);
  // An empty name is a value: it clears the field.
  if (edit_field(cursor_column(), cursor_row(), change->oec_name, int(sizeof change->oec_name), 0) < 0)
    return false;
  change->oec_name[sizeof change->oec_name - 1] = 0;
  change->field = FIELD_OEC;
  return true;
}

static bool ask_privilege(GlobalChange* change) {
  dos_printf("G-Priv: [Sysop/AsstOp/Clerk/Extra/Favor/Priv/Worth/Norm/Limit/Disgr/Twit/H]");
  uint8_t key = read_choice("SACEFPWNLDTH");
  if (key == KEY_ESC) return false;
  change->field = FIELD_PRIV;
  change->value = privilege_of_letter(key);
  return true;
}

// The four figures of R.
static bool ask_figure(GlobalChange* change) {
  dos_printf("Global [Downloads/Uploads/Todays_downloads/Online]: ");
  uint8_t key = read_choice("DUTO");
  if (key == KEY_ESC) return false;
  clear_prompt_line();
  switch (key) {
    case 'D':
      dos_printf("Global -> Download Total (Kb): ");
      change->field = FIELD_DOWNLOAD_TOTAL;
      return ask_long_amount(&change->value);
    case 'U':
      dos_printf("Global -> Upload Total (Kb): ");
      change->field = FIELD_UPLOAD_TOTAL;
      return ask_long_amount(&change->value);
    case 'T':
      dos_printf("Global -> Daily (Todays) Download (Kb): ");
      change->field = FIELD_DOWNLOAD_TODAY;
      return ask_amount(&change->value);
    default:
      change->field = FIELD_TIME_TODAY;
      for (;;) {
        dos_printf("Global -> Online Time Used Today (minutes): ");
        if (!ask_amount(&change->value)) return false;
        if (change->value <= 1440) return true;
        // More minutes than a day has: asked again.
        clear_prompt_line();
      }
  }
}

static bool ask_spann(GlobalChange* change) {
  dos_printf("Which SPANN Counter? [1,2,3,4,5] ");
  uint8_t key = read_choice("12345");
  if (key == KEY_ESC) return false;
  clear_prompt_line();
  change->counter = key - '1';
  dos_printf("Special Announcement Counter %c: [0-255] ", key);
  uint16_t number = read_number();
  // ESC and an empty answer are above 255 as well.
  if (number > 255) return false;
  change->field = FIELD_SPANN;
  change->value = number;
  return true;
}

// The action and its value; false when the operator left the dialog.
static bool ask_change(GlobalChange* change) {
  clear_prompt_line();
  dos_printf("Global [Credit/Debit/sEction/Keys/Language/spOec/Priv/Ratios/Spann]: ");
  uint8_t key = read_choice("CDEKLOPRS");
  if (key == KEY_ESC) return false;
  clear_prompt_line();
  switch (key) {
    case 'C':
      dos_printf("Credit Amount (cents): ");
      change->field = FIELD_CREDIT;
      return ask_amount(&change->value);
    case 'D':
      dos_printf("Debit Amount (cents): ");
      change->field = FIELD_DEBIT;
      return ask_amount(&change->value);
    case 'E':
      return ask_set_operation(change, true);
    case 'K':
      return ask_set_operation(change, false);
    case 'L':
      return ask_language(change);
    case 'O':
      return ask_oec_name(change);
    case 'P':
      return ask_privilege(change);
    case 'R':
      return ask_figure(change);
    default:
      return ask_spann(change);
  }
}

// ------------------------------------------------------ 3. the selection

// The privilege level question; false on ESC.  *level is 0 for every level.
static bool ask_privilege_filter(uint8_t* level) {
  *level = 0;
  clear_prompt_line();
  dos_printf("Change ONLY for a Specific Privilege Level? [y,N] ");
  uint8_t answer = ask_yes_no();
  if (answer == KEY_ESC) return false;
  if (answer != 'Y') return true;
  clear_prompt_line();
  dos_printf("Global Change for Which Privilege Level: [?=list/SPACE=None] ");
  uint8_t key = read_command_key();
  if (key == '?') {
    clear_prompt_line();
    dos_printf("Select: [Sysop/AsstOp/Clerk/Extra/Favor/Priv/Worth/Norm/Limit/Disgr/Twit/Hid] ");
    key = read_command_key();
  }
  if (key == KEY_ESC) return false;
  // Only a key that prints is echoed (Enter would send the cursor home).
  if (key >= ' ' && key <= '~') dos_printf("%c", key);
  *level = privilege_of_letter(key);
  return true;
}

// The whole selection; false when the operator left the dialog or the range
// was refused (the change then ends without a word).
static bool ask_selection(Database& db, GlobalSelection* selection) {
  clear_prompt_line();
  dos_printf("Change ONLY Tagged Records? [y,N] ");
  uint8_t answer = ask_yes_no();
  if (answer == KEY_ESC) return false;
  selection->tagged_only = answer == 'Y';

  if (!ask_privilege_filter(&selection->priv)) return false;

  if (selection->tagged_only) {
    selection->start = 1;
    selection->end = db.record_count;
    return true;
  }
  // Record 1 (the sysop) is left out unless the operator names it.
  selection->start = 2;
  selection->end = db.record_count;
  clear_prompt_line();
  dos_printf("Starting Record [%u]: ", unsigned(selection->start));
  uint32_t number = read_record_number();
  if (number == RECORD_NUMBER_ESC) return false;
  if (number != RECORD_NUMBER_EMPTY) {
    if (number < 1 || number >= db.record_count) return false;
    selection->start = uint16_t(number);
  }
  dos_printf("  Ending Record [%u]: ", unsigned(selection->end));
  number = read_record_number();
  if (number == RECORD_NUMBER_ESC) return false;
  if (number != RECORD_NUMBER_EMPTY) {
    if (number <= selection->start || number > db.record_count) return false;
    selection->end = uint16_t(number);
  }
  return true;
}

// ---------------------------------------------------- 4. global_change

void global_change(Database& db) {
  if (database_counts_as_live(db) && any_task_active()) {
    clear_prompt_line();
    report_warning(14);
    return;
  }

  GlobalChange change{};
  if (!ask_change(&change)) return;
  GlobalSelection selection{};
  if (!ask_selection(db, &selection)) return;

  // Exclusive access for the pass.
  close_database(db);
  int handle = open_database_exclusive(db);
  if (handle < 0) {
    dos_printf("Could NOT Re-Open %s\n", database_file_path());
    report_database_holders(db);
    reopen_shared_at_first_record(db);
    return;
  }
  db.handle = handle;
  count_records_or_end(db);
  check_index_count(db);
  // The host may have shortened the file since the range was asked for:
  // the pass never reads past the last whole record.
  if (selection.tagged_only || selection.end > db.record_count) selection.end = db.record_count;

  clear_prompt_line();
  unsigned changed = 0;
  dos_printf("Processing Record %d through %d... ", int(selection.start), int(selection.end));

  // Phases of records read with one call; the changed ones go to the
  // journal, then back to the file, one write per run.  A killed run or a
  // failed write leaves the database as it was before the change.
  if (selection.start <= selection.end && !journal_begin(JOURNAL_GLOBAL_CHANGE, db.handle, nullptr, nullptr))
    end_failed_pass(journal_failed_name(), 0);
  std::vector<uint8_t> phase;
  PhaseWrites writes;
  for (uint32_t first = selection.start; first <= selection.end; first += phase_records) {
    if (exclusive_pass_must_yield(first - selection.start, selection.end - selection.start + 1u)) {
      // Another process wants the database: the phases written are undone.
      yield_exclusive_pass(db, "Global Change");
      reopen_shared_at_first_record(db);
      return;
    }
    uint32_t count = selection.end - first + 1 < phase_records ? selection.end - first + 1 : phase_records;
    read_record_run(db.handle, first, count, &phase);
    for (uint32_t n = first; n < first + count; n++) {
      if (selection.tagged_only && !is_tagged(db, uint16_t(n))) continue;
      db.current_record = uint16_t(n);
      std::memcpy(&db.record, phase.data() + size_t(n - first) * RECORD_SIZE, RECORD_SIZE);
      db.dirty = repair_record(&db.record);
      if (selection.priv == 0 || db.record.priv == selection.priv) {
        if (apply_change(db, change)) db.dirty = true;
      }
      if (db.dirty) {
        changed++;
        journal_keep_record_change(n, phase.data() + size_t(n - first) * RECORD_SIZE, &db.record);
        stage_record(&writes, n, &db.record);
        db.dirty = false;
      }
    }
    write_phase(&writes, db.handle);
    // The commit at the end waits for less when the phase's records are on
    // their way to the disk already.
    dos_start_commit(db.handle);
  }
  finish_pass();

  close_database(db);
  reopen_shared_at_first_record(db);
  clear_prompt_line();
  dos_printf(" %d Record%s Changed. ", int(changed), changed == 1 ? "" : "s");
  dos_sleep(1);
}
