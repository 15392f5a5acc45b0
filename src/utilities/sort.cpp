// The sort utility.
//
// sort_users reorders records start..end of the user database on disk by one
// or two keys.  The range is read with one call and a table of 28-byte
// entries (the record's old and current number and the encodings of its two
// keys) is sorted in memory.  The originals of the displaced positions (the
// positions whose record changes) go to the journal with one flush before
// anything is written; then each displaced position is written once, its
// record as the repairs leave it, with one write for each run of
// consecutive displaced positions.  Positions that keep their record are
// not written.  The database is held with sharing denied from the Reading
// phase until the CWF files have followed.  A run killed midway, or a failed
// write, puts the whole range back (see userdb/journal.h); an abort by the
// operator leaves the records as pairwise exchanges up to that position
// would have, every record in one place.
//
// Divisions:
//   1. the progress figure (shared with zap and the expiration reset)
//   2. key names, the name split and the key encodings
//   3. compare_sort_entries and shell_sort
//   4. the dialog and the batch header
//   5. sort_users and its phases
#include "utilities/sort.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "console/line_input.h"
#include "console/screen.h"
#include "core/ending.h"
#include "core/settings.h"
#include "core/text_rules.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"
#include "userdb/journal.h"
#include "userdb/online_guard.h"
#include "userdb/prompts.h"
#include "utilities/cwf_files.h"
#include "utilities/pass_status.h"

// ------------------------------------------------------ 1. progress figure

void progress_start(ProgressFigure* progress, int step) {
  progress->step = step > 0 ? step : 1;
  progress->last = -1;
}

void progress_show(ProgressFigure* progress, int rest) {
  int band = rest / progress->step;
  if (band == progress->last) return;
  progress->last = band;
  dos_printf("%3i%%\b\b\b\b", 100 - rest);
}

// Step of the sort's figure by the distance end - start.
static int sort_progress_step(unsigned distance) {
  if (distance < 100) return 20;
  if (distance < 200) return 14;
  if (distance < 300) return 10;
  if (distance < 400) return 8;
  if (distance < 500) return 4;
  if (distance < 600) return 2;
  return 1;
}

int record_pass_progress_step(unsigned count) {
  if (count < 100) return 24;
  if (count < 200) return 19;
  if (count < 300) return 13;
  if (count < 400) return 9;
  if (count < 500) return 4;
  if (count < 600) return 2;
  return 1;
}

// ------------------------------------------- 2. key names and encodings

const char* sort_key_name(uint16_t code) {
  if (code & 0x0001) return "Privilege";
  if (code & 0x0004) return "Last Name";
  if (code & 0x0002) return "First Name";
  if (code & 0x0008) return "City";
  if (code & 0x0010) return "Address";
  if (code & 0x0020) return "Password";
  if (code & 0x0040) return "Telephone";
  if (code & 0x0080) return "First Alias Name";
  if (code & 0x0100) return "Last Alias Name";
  if (code & 0x0200) return "Calls";
  if (code & 0x0400) return "Answer";
  if (code & 0x0800) return "Birthday";
  if (code & 0x1000) return "Last Call";
  return "?";
}

static const char* order_word(uint16_t key_word) {
  return (key_word & SORT_DESCENDING) ? "Descending" : "Ascending";
}

static uint16_t key_code(uint16_t key_word) {
  return uint16_t(key_word & 0x7FFF);
}

// Blank for the name split and the text keys: controls, space, and the codes
// from 128 up.
static bool blank_character(uint8_t c) {
  return c <= 32 || c >= 128;
}

static bool text_key_code(uint16_t code) {
  return code == SORT_FIRST_NAME || code == SORT_LAST_NAME || code == SORT_CITY || code == SORT_PHONE ||
         code == SORT_ALIAS_FIRST || code == SORT_ALIAS_LAST;
}

// A name field split into its first part and last word, in a zero-filled
// buffer of 36 bytes (and one more that always ends the text).
struct NameSplit {
  char buffer[37];
  const char* first;
  const char* last;  // "" when the name has no inner space
};

// Splits a field of width bytes at the last space before its last non-blank
// character (a space at index 0 never splits).  The copy stops at the
// field's terminator, so bytes after it never take part.
static void split_name(const char* field, size_t width, NameSplit* split) {
  memset(split->buffer, 0, sizeof split->buffer);
  size_t length = text_field_length(field, width);
  memcpy(split->buffer, field, length);
  split->first = split->buffer;
  split->last = "";
  size_t i = width - 1;
  while (i > 0 && blank_character(uint8_t(split->buffer[i]))) i--;
  for (size_t j = i; j >= 1; j--) {
    if (split->buffer[j] == ' ') {
      split->buffer[j] = 0;
      split->last = split->buffer + j + 1;
      break;
    }
  }
}

// At most the first 11 characters of a text; the rest of the key stays zero.
static void put_text_key(uint8_t key[12], const char* text, size_t width) {
  size_t length = text_field_length(text, width);
  if (length > 11) length = 11;
  memcpy(key, text, length);
}

// The name fields as the keys see them: in alias mode the two swap roles.
static const char* real_name_field(const UserRecord* record, size_t* width) {
  if (options.option_flags & OPT_ALIAS_MODE) {
    *width = sizeof record->alias;
    return record->alias;
  }
  *width = sizeof record->name;
  return record->name;
}

static const char* alias_field(const UserRecord* record, size_t* width) {
  if (options.option_flags & OPT_ALIAS_MODE) {
    *width = sizeof record->name;
    return record->name;
  }
  *width = sizeof record->alias;
  return record->alias;
}

// The last-name key: the last word when it begins with a printable
// character; otherwise the first part, unless the other key of this sort is
// the matching first-name key (then the last word, empty or not).
static const char* last_name_key(const NameSplit* split, uint16_t other_code, uint16_t first_code) {
  uint8_t c = uint8_t(split->last[0]);
  if (c >= 32 && c <= 127) return split->last;
  if (other_code == first_code) return split->last;
  return split->first;
}

// Encodes one key of record into key (12 zero bytes on entry).
static void encode_key(uint8_t key[12], uint16_t key_word, uint16_t other_word, const UserRecord* record) {
  uint16_t code = key_code(key_word);
  uint16_t other = key_code(other_word);
  NameSplit split;
  size_t width = 0;
  const char* field = nullptr;
  switch (code) {
    case SORT_PRIVILEGE:
      key[0] = record->priv;
      break;
    case SORT_CALLS:
      key[0] = uint8_t(record->calls >> 8);
      key[1] = uint8_t(record->calls);
      break;
    case SORT_BIRTHDAY:
      key[0] = record->birth_month;
      key[1] = record->birth_day;
      key[2] = uint8_t(uint16_t(record->birth_year) >> 8);
      key[3] = uint8_t(uint16_t(record->birth_year));
      break;
    case SORT_LAST_CALL:
      key[0] = uint8_t(record->last_call >> 24);
      key[1] = uint8_t(record->last_call >> 16);
      key[2] = uint8_t(record->last_call >> 8);
      key[3] = uint8_t(record->last_call);
      break;
    case SORT_CITY:
      put_text_key(key, record->city, sizeof record->city);
      break;
    case SORT_PHONE:
      put_text_key(key, record->phone, sizeof record->phone);
      break;
    case SORT_FIRST_NAME:
    case SORT_LAST_NAME:
      field = real_name_field(record, &width);
      split_name(field, width, &split);
      if (code == SORT_FIRST_NAME)
        put_text_key(key, split.first, 36);
      else
        put_text_key(key, last_name_key(&split, other, SORT_FIRST_NAME), 36);
      break;
    case SORT_ALIAS_FIRST:
    case SORT_ALIAS_LAST:
      field = alias_field(record, &width);
      split_name(field, width, &split);
      if (code == SORT_ALIAS_FIRST)
        put_text_key(key, split.first, 36);
      else
        put_text_key(key, last_name_key(&split, other, SORT_ALIAS_FIRST), 36);
      break;
    default:
      break;  // no known key: all zero, every entry compares equal
  }
}

// ------------------------------------------- 3. compare and shell sort

static int sign_of(long long value) {
  return value > 0 ? 1 : value < 0 ? -1 : 0;
}

// The raw value of one key for entries e (nearer the start) and l; the
// table ends with raw <= 0 for neighbours under Descending.
static int raw_key_value(uint16_t code, const uint8_t* e, const uint8_t* l) {
  switch (code) {
    case SORT_PRIVILEGE:
      // Hidden counts below every other level.
      if (e[0] == PRIV_HIDDEN && l[0] < PRIV_HIDDEN) return 1;
      if (l[0] == PRIV_HIDDEN && e[0] < PRIV_HIDDEN) return -1;
      return int(l[0]) - int(e[0]);
    case SORT_CALLS: {
      unsigned ec = (unsigned(e[0]) << 8) | e[1];
      unsigned lc = (unsigned(l[0]) << 8) | l[1];
      return sign_of((long long)lc - (long long)ec);
    }
    case SORT_BIRTHDAY: {
      int16_t ey = int16_t((uint16_t(e[2]) << 8) | e[3]);
      int16_t ly = int16_t((uint16_t(l[2]) << 8) | l[3]);
      if (ey == 0 && ly != 0) return 1;
      if (ly == 0 && ey != 0) return -1;
      if (ey != ly) return sign_of(int(ly) - int(ey));
      if (e[0] != l[0]) return int(l[0]) - int(e[0]);
      return int(l[1]) - int(e[1]);
    }
    case SORT_LAST_CALL: {
      uint32_t et = (uint32_t(e[0]) << 24) | (uint32_t(e[1]) << 16) | (uint32_t(e[2]) << 8) | e[3];
      uint32_t lt = (uint32_t(l[0]) << 24) | (uint32_t(l[1]) << 16) | (uint32_t(l[2]) << 8) | l[3];
      return sign_of((long long)lt - (long long)et);
    }
    default:
      break;
  }
  if (!text_key_code(code)) return 0;
  bool e_blank = blank_character(e[0]);
  bool l_blank = blank_character(l[0]);
  if (e_blank && !l_blank) return 1;
  if (l_blank && !e_blank) return -1;
  for (int i = 0; i < 12; i++) {
    if (e[i] != l[i]) return int(e[i]) - int(l[i]);
    if (e[i] == 0) break;
  }
  return 0;
}

static int ordered_value(uint16_t key_word, const uint8_t* e, const uint8_t* l) {
  int raw = raw_key_value(key_code(key_word), e, l);
  if (!(key_word & SORT_DESCENDING)) raw = raw > 0 ? -1 : raw < 0 ? 1 : 0;
  return raw;
}

int compare_sort_entries(const void* a, const void* b, const void* keys) {
  const SortEntry* e = static_cast<const SortEntry*>(a);
  const SortEntry* l = static_cast<const SortEntry*>(b);
  const SortKeys* k = static_cast<const SortKeys*>(keys);
  int result = ordered_value(k->key_1, e->key_1, l->key_1);
  if (result != 0) return result;
  return ordered_value(k->key_2, e->key_2, l->key_2);
}

static void exchange_bytes(uint8_t* a, uint8_t* b, size_t width) {
  for (size_t k = 0; k < width; k++) {
    uint8_t t = a[k];
    a[k] = b[k];
    b[k] = t;
  }
}

void shell_sort(void* base, size_t count, size_t width, int (*compare)(const void*, const void*, const void*),
                const void* context) {
  uint8_t* bytes = static_cast<uint8_t*>(base);
  size_t gap = 1;
  while (gap * 3 + 1 < count) gap = gap * 3 + 1;
  if (gap >= count) return;  // count 0 or 1: nothing to order
  for (;; gap /= 3) {
    for (size_t i = gap; i < count; i++) {
      for (long j = long(i - gap); j >= 0; j -= long(gap)) {
        uint8_t* left = bytes + size_t(j) * width;
        uint8_t* right = left + gap * width;
        if (compare(left, right, context) <= 0) break;
        exchange_bytes(left, right, width);
      }
    }
    if (gap == 1) break;
  }
}

// --------------------------------------------- 4. dialog and batch header

// Reads a key letter of the key questions: the key code, no_key_code for
// Enter, or -1 for Esc.  N and A ask which part of the name is the key.
static long ask_sort_key(uint16_t enter_code) {
  for (;;) {
    uint8_t key = read_key_upper();
    switch (key) {
      case 0:
        read_key();  // an extended key's scan code: not an answer
        break;
      case 'P':
        return SORT_PRIVILEGE;
      case 'C':
        return SORT_CITY;
      case 'H':
        return SORT_PHONE;
      case '#':
        return SORT_CALLS;
      case 'B':
        return SORT_BIRTHDAY;
      case 'T':
        return SORT_LAST_CALL;
      case KEY_ENTER:
        return enter_code;
      case KEY_ESC:
        return -1;
      case 'N':
      case 'A': {
        clear_prompt_line();
        if (key == 'N')
          dos_printf("'Real Name'");
        else
          dos_printf("'Alias'");
        uint8_t part = ask_first_or_last();
        if (part == KEY_ESC) return -1;
        if (key == 'N') return part == 'F' ? SORT_FIRST_NAME : SORT_LAST_NAME;
        return part == 'F' ? SORT_ALIAS_FIRST : SORT_ALIAS_LAST;
      }
      default:
        break;
    }
  }
}

// The order questions: SORT_DESCENDING, 0 for Ascending, or -1 for Esc.
static long ask_sort_order() {
  for (;;) {
    uint8_t key = read_key_upper();
    if (key == 0) {
      read_key();
      continue;
    }
    if (key == 'A') return 0;
    if (key == 'D' || key == KEY_ENTER) return SORT_DESCENDING;
    if (key == KEY_ESC) return -1;
  }
}

// The interactive dialog: the keys into *keys; false when the operator
// cancelled.
static bool sort_dialog(Database& db, SortKeys* keys, uint16_t* start, uint16_t* end) {
  keys->key_1 = 0;
  keys->key_2 = 0;
  *start = 2;
  *end = db.record_count;

  clear_prompt_line();
  dos_printf("Primary [Priv/Name/City/pHone/Alias/#calls/Bday/lastTime][P] ");
  long key = ask_sort_key(SORT_PRIVILEGE);
  if (key < 0) return false;
  clear_prompt_line();
  dos_printf("Primary Order [Ascending/Descending] [D]: ");
  long order = ask_sort_order();
  if (order < 0) return false;
  keys->key_1 = uint16_t(key | order);

  clear_prompt_line();
  dos_printf("Second [Priv/Name/City/pHone/Alias/#calls/Bday/lastTime/<cr>=None]:");
  key = ask_sort_key(0);
  if (key < 0) return false;
  if (key != 0 && uint16_t(key) == key_code(keys->key_1)) {
    clear_prompt_line();
    dos_printf("Primary and Secondary Sort Keys CANNOT Match! ");
    dos_sleep(1);
    return false;
  }
  if (key != 0) {
    clear_prompt_line();
    dos_printf("Second Order [Ascending/Descending] [D]: ");
    order = ask_sort_order();
    if (order < 0) return false;
    keys->key_2 = uint16_t(key | order);
  }

  clear_prompt_line();
  dos_printf("Starting Record [%u]: ", unsigned(*start));
  uint32_t number = read_record_number();
  if (number == RECORD_NUMBER_ESC) return false;
  if (number != RECORD_NUMBER_EMPTY) {
    if (number == 0 || number >= db.record_count) return false;
    *start = uint16_t(number);
  }
  dos_printf("  Ending Record [%u]: ", unsigned(*end));
  number = read_record_number();
  if (number == RECORD_NUMBER_ESC) return false;
  if (number != RECORD_NUMBER_EMPTY) {
    if (number <= *start || number > db.record_count) return false;
    *end = uint16_t(number);
  }
  return true;
}

static void print_batch_header(const SortKeys& keys, uint16_t start, uint16_t end) {
  dos_printf("\nSorting Records %u to %u by ", unsigned(start), unsigned(end));
  dos_printf("%s %s", order_word(keys.key_1), sort_key_name(key_code(keys.key_1)));
  if (keys.key_2 != 0) dos_printf(", %s %s", order_word(keys.key_2), sort_key_name(key_code(keys.key_2)));
}

// One sort: whether it runs unattended, and the keys in force and the
// figures so far.
struct SortRun {
  bool unattended;
  SortFigures figures;
};

// A new line in unattended use, a cleared prompt line in interactive use.
static void fresh_line(const SortRun& run) {
  if (run.unattended)
    dos_printf("\n");
  else
    clear_prompt_line();
}

// ------------------------------------------------------------ 5. sort_users

// True when the operator answered the abort/pause check with abort.
static bool abort_requested() {
  return dos_key_waiting() && check_abort_pause() == -1;
}

void build_sort_entry(SortEntry* entry, uint16_t r, const UserRecord* record, const SortKeys& keys) {
  entry->old_number = r;
  entry->current_number = r;
  encode_key(entry->key_1, keys.key_1, keys.key_2, record);
  encode_key(entry->key_2, keys.key_2, keys.key_1, record);
}

SortRangeVerdict sort_range_verdict(uint16_t start, uint16_t end) {
  if (end <= start) return SORT_RANGE_ERROR;
  if ((uint32_t(end) - start + 1) * sizeof(SortEntry) >= SORT_TABLE_LIMIT) return SORT_RANGE_TOO_MANY;
  return SORT_RANGE_OK;
}

uint16_t default_sort_key_2(uint16_t sort_key_1) {
  if (key_code(sort_key_1) == SORT_PRIVILEGE) return SORT_LAST_NAME | SORT_DESCENDING;
  return SORT_PRIVILEGE | SORT_DESCENDING;
}

// The keys and range of the sort: from the switches (the batch header shows
// them) or from the dialog; false when the operator cancelled.
static bool choose_sort_range(Database& db, SortRun* run, const SortKeys* unattended, uint16_t* start,
                              uint16_t* end) {
  SortKeys& keys = run->figures.keys;
  if (unattended != nullptr) {
    keys = *unattended;
    *start = keys.start != 0 ? keys.start : 2;
    *end = keys.end != 0 ? keys.end : db.record_count;
    print_batch_header(keys, *start, *end);
    return true;
  }
  return sort_dialog(db, &keys, start, end);
}

// False, with its message, for a range error or a range too large for the
// table.
static bool sort_range_accepted(const SortRun& run, uint16_t start, uint16_t end) {
  SortRangeVerdict verdict = sort_range_verdict(start, end);
  if (verdict == SORT_RANGE_ERROR) {
    fail_pass(IMPOSSIBLE_REQUEST_ERRORLEVEL);
    fresh_line(run);
    dos_printf("Sort range error.");
    dos_sleep(1);
    return false;
  }
  if (verdict == SORT_RANGE_TOO_MANY) {
    fail_pass(IMPOSSIBLE_REQUEST_ERRORLEVEL);
    dos_printf("Too Many Records to Sort. ");
    dos_sleep(1);
    return false;
  }
  return true;
}

// The table of count entries, zero-filled; null, with its message, when
// the memory is not there.
static std::unique_ptr<SortEntry[]> allocate_sort_table(const SortRun& run, uint32_t count) {
  std::unique_ptr<SortEntry[]> table(new (std::nothrow) SortEntry[count]());
  if (table == nullptr) {
    fail_pass(1);
    fresh_line(run);
    dos_printf("Could NOT Allocate Memory for Sort!  Requires %lu Bytes.",
               (unsigned long)(count * sizeof(SortEntry)));
    dos_sleep(2);
  }
  return table;
}

// The database held with sharing denied for the whole exchange; false
// (open shared again, errorlevel 5) when it cannot be opened so.
static bool hold_database_for_sort(Database& db, const SortRun& run) {
  close_database(db);
  int handle = open_database_exclusive(db);
  if (handle < 0) {
    fail_pass(5);
    fresh_line(run);
    dos_printf("Could NOT Re-Open %s\n", database_file_path());
    report_database_holders(db);
    reopen_shared_at_first_record(db);
    return false;
  }
  db.handle = handle;
  count_records_or_end(db);
  check_index_count(db);
  return true;
}

// The records of the range in memory: as they lie on disk before the sort
// (the journal's originals), by position from start; then the sorted image,
// each position's record in its new order as the repairs leave it (what
// the keys saw and what is written), and for each original position the
// index of its record in that image.
struct SortRecords {
  std::vector<uint8_t> original;
  std::vector<UserRecord> sorted;
  std::vector<uint16_t> sorted_at;
  // Positions before this one hold what the Updating phase wrote there.
  uint32_t written_until = 0;
};

// Reads records start .. start + count - 1 with one call.  A short read (a
// failing disk) goes on record by record from the first it did not get, so
// that the failure ends the program as a failed record read does.
static void read_sort_range(Database& db, uint16_t start, uint32_t count, std::vector<uint8_t>* bytes) {
  bytes->assign(size_t(count) * RECORD_SIZE, 0);
  long offset = long(start - 1) * long(RECORD_SIZE);
  long got =
      dos_seek(db.handle, offset, 0) == offset ? dos_read(db.handle, bytes->data(), bytes->size()) : -1;
  if (got == long(bytes->size())) return;
  // The current record is the last one read, as the failure names it.
  uint32_t whole = got > 0 ? uint32_t(got / long(RECORD_SIZE)) : 0;
  if (whole > 0) db.current_record = uint16_t(start + whole - 1);
  for (uint32_t k = whole; k < count; k++) {
    read_or_end(db, db.handle, uint16_t(start + k));
    db.current_record = uint16_t(start + k);
    std::memcpy(bytes->data() + size_t(k) * RECORD_SIZE, &db.as_read, RECORD_SIZE);
  }
}

// The Reading phase: the range read, an entry for every record of
// start..end; false when the operator aborted.
static bool read_sort_table(Database& db, SortRun* run, SortEntry* table, SortRecords* records,
                            uint16_t start, uint16_t end, int step) {
  SortKeys& keys = run->figures.keys;
  unsigned distance = unsigned(end - start);
  ProgressFigure progress;
  fresh_line(*run);
  dos_printf("Reading... ");
  progress_start(&progress, step);
  uint32_t count = uint32_t(end) - start + 1;
  read_sort_range(db, start, count, &records->original);
  run->figures.records_read += count;
  for (uint32_t r = start; r <= end; r++) {
    // Reading is the first half of the work, Updating the second.
    if (abort_requested() || exclusive_pass_must_yield(r - start, 2 * count)) return false;
    progress_show(&progress, int((end - r) * 100 / distance));
    db.current_record = uint16_t(r);
    // The default second key; the batch header does not show it.
    if (r == start && keys.key_2 == 0) keys.key_2 = default_sort_key_2(keys.key_1);
    UserRecord record;
    std::memcpy(&record, records->original.data() + size_t(r - start) * RECORD_SIZE, RECORD_SIZE);
    repair_record(&record);
    build_sort_entry(&table[r - start], uint16_t(r), &record, keys);
  }
  return true;
}

// The journal holds the original of every displaced position before the
// first write, with one flush: a run killed or a write failed puts the
// range back whole.  Also lays out the sorted image.
static void keep_displaced_records(Database& db, SortRun* run, const SortEntry* table, SortRecords* records,
                                   uint16_t start, uint32_t count) {
  uint32_t& displaced = run->figures.positions_displaced;
  records->sorted.resize(count);
  records->sorted_at.resize(count);
  for (uint32_t k = 0; k < count; k++) {
    uint32_t from = table[k].old_number - start;
    std::memcpy(&records->sorted[k], records->original.data() + size_t(from) * RECORD_SIZE, RECORD_SIZE);
    repair_record(&records->sorted[k]);
    records->sorted_at[from] = uint16_t(k);
    if (table[k].old_number != start + k) displaced++;
  }
  if (displaced == 0) return;
  if (!journal_begin(JOURNAL_SORT, db.handle, nullptr, nullptr)) end_failed_pass(journal_failed_name(), 0);
  for (uint32_t k = 0; k < count; k++)
    if (table[k].old_number != start + k)
      journal_keep_record_bytes(JOURNAL_DATABASE, start + k,
                                records->original.data() + size_t(k) * RECORD_SIZE);
  if (!journal_flush()) end_failed_pass(journal_failed_name(), 0);
}

// Writes records first .. first + count - 1 of the database from bytes with
// one call; a failure puts the range back and ends the program.
static void write_sort_run(Database& db, SortRun* run, uint32_t first, uint32_t count,
                           const UserRecord* bytes) {
  long offset = long(first - 1) * long(RECORD_SIZE);
  size_t length = size_t(count) * RECORD_SIZE;
  if (dos_seek(db.handle, offset, 0) != offset || dos_write(db.handle, bytes, length) != long(length))
    end_failed_pass(database_file_path(), first);
  run->figures.records_written += count;
  run->figures.bytes_written += length;
  run->figures.write_calls++;
}

static bool displaced(const SortEntry* table, uint16_t start, uint32_t p) {
  return table[p - start].old_number != p;
}

// The Updating phase: every displaced position of start..end gets its
// record, written once, with one write for each run of consecutive
// displaced positions.  The table follows the records as pairwise
// exchanges would move them (current_number), so that a stop leaves a
// state where every record is in one place.  *moved tells whether a record
// moved.  False when the operator aborted or the pass must give the
// database back, with *stop the position not yet given its record.
static bool update_records(Database& db, SortRun* run, SortEntry* table, SortRecords* records, uint16_t start,
                           uint16_t end, int step, bool* moved, uint32_t* stop) {
  uint32_t count = uint32_t(end) - start + 1;
  unsigned distance = unsigned(end - start);
  ProgressFigure progress;
  dos_printf("Updating... ");
  *moved = false;
  records->written_until = start;
  progress_start(&progress, step);
  uint32_t run_first = 0;
  for (uint32_t p = start; p <= end; p++) {
    *stop = p;
    if (abort_requested() || exclusive_pass_must_yield(count + p - start, 2 * count)) return false;
    uint16_t s = table[p - start].current_number;
    if (s != p) {
      // The record that lay at p now lies at s.
      for (uint32_t k = p - start + 1; k < count; k++) {
        if (table[k].current_number == p) {
          table[k].current_number = s;
          break;
        }
      }
      *moved = true;
      run_state.index_stale = true;
    }
    if (displaced(table, start, p)) {
      if (run_first == 0) run_first = p;
      if (p == end || !displaced(table, start, p + 1)) {
        write_sort_run(db, run, run_first, p - run_first + 1, &records->sorted[run_first - start]);
        records->written_until = p + 1;
        run_first = 0;
      }
    }
    progress_show(&progress, int((end - p) * 100 / distance));
  }
  return true;
}

// The end of a sort that ran to its end: the CWF files follow, the journal
// goes, the database is open shared again, and the result is shown.
static void finish_sort(Database& db, const SortRun& run, const SortEntry* table, uint16_t start,
                        uint16_t end, bool moved) {
  bool batch = run.unattended;
  // The per-user files follow while the database is still held: until the
  // journal is gone, the next start may put the records back, and no host
  // may have seen them in their new places by then.
  if (moved && db.live) renumber_cwf_files(table, start, end, run.unattended);
  finish_pass();

  reopen_shared_or_end(db);
  check_index_count(db);
  db.current_record = 1;

  if (moved) {
    run_state.index_stale = true;
    dos_printf("Done.");
    if (!batch) clear_prompt_line();
  } else {
    dos_printf(" No Records Moved. ");
  }
  if (!batch) dos_sleep(1);
  if (db.record_count >= 1) read_or_end(db, db.handle, 1);
}

// After Updating stopped at position stop, the table as the exchanges left
// the records: the positions before stop hold their sorted entries, each
// later position the entry whose record the exchanges left there.
static void entries_as_they_lie(SortEntry* table, uint16_t start, uint16_t end, uint32_t stop) {
  uint32_t count = uint32_t(end) - start + 1;
  std::unique_ptr<SortEntry[]> lying(new SortEntry[count]);
  for (uint32_t k = 0; k < count; k++) lying[k] = table[k];
  for (uint32_t k = stop - start; k < count; k++) {
    uint32_t position = table[k].current_number;
    if (position >= stop && position <= end) lying[position - start] = table[k];
  }
  for (uint32_t k = 0; k < count; k++) table[k] = lying[k];
}

// Puts the range on disk as the table (as the records lie) says: the
// positions Updating wrote hold their sorted records already; every later
// position whose record is not its original gets it, in runs.  Each such
// position is displaced, so its original is in the journal.
static void write_as_they_lie(Database& db, SortRun* sort, const SortEntry* table, SortRecords* records,
                              uint16_t start, uint16_t end) {
  std::vector<UserRecord> run;
  uint32_t run_first = 0;
  for (uint32_t p = records->written_until; p <= end + 1u; p++) {
    bool changed = p <= end && table[p - start].old_number != p;
    if (changed) {
      if (run.empty()) run_first = p;
      run.push_back(records->sorted[records->sorted_at[table[p - start].old_number - start]]);
    } else if (!run.empty()) {
      write_sort_run(db, sort, run_first, uint32_t(run.size()), run.data());
      run.clear();
    }
  }
}

// A sort stopped before its end gives the database back to the host at
// once.  Told to (another process wants the file), it is undone through
// its journal.  Aborted by the operator, the exchanges made stand and are
// committed, and the CWF files follow the records that moved (stop is the
// position Updating stopped at; 0 when it had not begun).
static void end_sort_early(Database& db, SortRun* run, SortEntry* table, SortRecords* records, uint16_t start,
                           uint16_t end, uint32_t stop, bool moved) {
  if (exclusive_pass_yielding()) {
    fail_pass(5);
    yield_exclusive_pass(db, "Sort");
  } else if (journal_active()) {
    if (moved) {
      entries_as_they_lie(table, start, end, stop);
      write_as_they_lie(db, run, table, records, start, end);
      if (db.live) renumber_cwf_files(table, start, end, run->unattended);
    }
    finish_pass();
  }
  reopen_shared_at_first_record(db);
  if (moved) run_state.index_stale = true;
}

// The sort's steps: the keys and range, the table, Reading, Sorting,
// Updating and the end.
static void sort_one_range(Database& db, SortRun* run, const SortKeys* unattended) {
  if (database_counts_as_live(db) && any_task_active()) {
    fail_pass(8);
    clear_prompt_line();
    report_warning(14);
    return;
  }

  uint16_t start;
  uint16_t end;
  if (!choose_sort_range(db, run, unattended, &start, &end) || !sort_range_accepted(*run, start, end)) return;
  run->figures.keys.start = start;
  run->figures.keys.end = end;
  uint32_t count = uint32_t(end) - start + 1;
  // Given back on every way out.
  std::unique_ptr<SortEntry[]> table = allocate_sort_table(*run, count);
  if (table == nullptr || !hold_database_for_sort(db, *run)) return;

  int step = sort_progress_step(unsigned(end - start));
  SortRecords records;
  if (!read_sort_table(db, run, table.get(), &records, start, end, step)) {
    end_sort_early(db, run, table.get(), &records, start, end, 0, false);
    return;
  }
  dos_printf("Sorting... ");
  shell_sort(table.get(), count, sizeof(SortEntry), compare_sort_entries, &run->figures.keys);
  keep_displaced_records(db, run, table.get(), &records, start, count);

  bool moved = false;
  uint32_t stop = 0;
  if (!update_records(db, run, table.get(), &records, start, end, step, &moved, &stop)) {
    end_sort_early(db, run, table.get(), &records, start, end, stop, moved);
    return;
  }
  finish_sort(db, *run, table.get(), start, end, moved);
}

void sort_users(Database& db, const SortKeys* unattended, SortFigures* figures) {
  SortRun run{};
  run.unattended = unattended != nullptr;
  sort_one_range(db, &run, unattended);
  if (figures != nullptr) *figures = run.figures;
}
