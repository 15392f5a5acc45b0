// Adding a user: first, when the operator wants it, the record of a departed
// user (status ReUse or Purge) is handed to the new one; otherwise a blank
// new-user record is appended at the end of the database.  Either way the
// chosen record becomes db.current_record, and the editor loads it.
#include "utilities/add_user.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "console/line_input.h"
#include "console/screen.h"
#include "core/settings.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"
#include "userdb/journal.h"

// The scan reads the database in runs of this many records and tests each
// record's status where it lies in the run, as find's scan does.
static constexpr uint32_t SCAN_RECORDS = 256;

void find_reusable_record(Database& db) {
  // The scan leaves the chosen record in db.record: whatever it held is
  // gone, so nothing of it may be written back afterwards.
  db.dirty = false;
  static_assert(offsetof(UserRecord, user_status) + sizeof(UserRecord::user_status) <= RECORD_SIZE);
  std::vector<uint8_t> run(size_t(SCAN_RECORDS) * RECORD_SIZE);
  for (uint32_t n = 1; n <= db.record_count;) {
    db.current_record = uint16_t(n);
    uint32_t offset = (n - 1) * uint32_t(RECORD_SIZE);
    if (dos_seek(db.handle, long(offset), 0) != long(offset)) {
      dos_printf("Error Positioning File Pointer!\n");
      dos_sleep(1);
      return;
    }
    uint32_t wanted = std::min(db.record_count - n + 1, SCAN_RECORDS);
    long got = dos_read(db.handle, run.data(), size_t(wanted) * RECORD_SIZE);
    // Fewer whole records than asked for: those read are tested, and the
    // next read, finding none, ends the program as a failed read does.
    if (got < long(RECORD_SIZE)) end_failed_record(2, failed_record(db));
    uint32_t whole = uint32_t(got) / RECORD_SIZE;
    for (uint32_t i = 0; i < whole; i++) {
      const uint8_t* record = run.data() + size_t(i) * RECORD_SIZE;
      decltype(UserRecord::user_status) status;
      std::memcpy(&status, record + offsetof(UserRecord, user_status), sizeof status);
      if (status != STATUS_NORMAL) {
        db.current_record = uint16_t(n + i);
        std::memcpy(&db.record, record, RECORD_SIZE);
        return;
      }
    }
    n += whole;
  }
  db.current_record = uint16_t(db.record_count + 1);
}

// Appends a blank new-user record after the last whole record; false when
// the record count has no room for it.
static bool append_new_record(Database& db) {
  // The host may have added users since the database was last measured:
  // the new record goes after them, never over them.  A partial record at
  // the end does not count and is covered by the new one.
  count_records_or_end(db);
  if (db.record_count >= MAX_RECORDS) {
    clear_prompt_line();
    dos_printf("Database Full!  No Room for Another Record. ");
    dos_sleep(2);
    return false;
  }
  // The new record is written whole in one call, never announced by an
  // extension of zero bytes first: a full disk or a killed run leaves the
  // file as it was (the journal holds its length and a partial record at
  // the end, which the new record covers once it is set aside).
  uint16_t n = uint16_t(db.record_count + 1);
  if (db.length % RECORD_SIZE != 0) {
    clear_prompt_line();
    if (!set_aside_partial_record(db.handle, db.length)) end_failed_pass(partial_record_path().c_str(), 0);
  }
  begin_small_pass(db, JOURNAL_ADD_USER, n, 0);
  db.record_count = n;
  db.length = uint32_t(db.record_count) * uint32_t(RECORD_SIZE);
  db.current_record = db.record_count;
  init_new_record(&db.record, uint32_t(current_time()));
  db.dirty = true;
  run_state.index_stale = true;
  write_or_end(db, db.handle, db.current_record);
  finish_pass();
  return true;
}

void add_user(Database& db) {
  clear_prompt_line();
  dos_printf("Search for a Record to ReUse? [y/N] ");
  uint8_t key = read_command_key();
  if (key == KEY_ESC) return;
  uint16_t before = db.current_record;
  if (key == 'Y') {
    find_reusable_record(db);
    if (db.current_record <= db.record_count) return;
  }
  if (!append_new_record(db)) db.current_record = before;
}
