// Restore from the save file: the records zap moved into the save file
// (USER.SAV by default) are appended to the end of the user database, in
// file order, through db.spare, while both files are held with
// sharing denied.  The save file is deleted only when every one of its
// records has been moved.
//
// Two cases are settled here so that no record is ever lost or doubled:
// a save file named like the database (both names then denote one file) is
// never restored, since the database would be appended to itself and then
// deleted; and when the 16-bit record numbers run out midway, the records
// already moved are taken out of the save file, which keeps only the ones
// still waiting, so that a later restore does not add the moved ones again.
#include "utilities/restore.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/line_input.h"
#include "console/screen.h"
#include "core/file_rules.h"
#include "core/settings.h"
#include "core/text_rules.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"
#include "userdb/journal.h"
#include "userdb/prompts.h"
#include "utilities/pass_status.h"

// The highest record number the 16-bit numbers can carry, plus one.
constexpr uint32_t RECORD_NUMBER_LIMIT = 65535;

// True when the save file and the database are one file: the names match,
// or both paths lead to the same file of the host.
static bool same_file(const char* save_path, const char* database_path) {
  return same_file_name(options.save_name, options.database_name) || same_dos_file(save_path, database_path);
}

// Moves records first..count of the save file down to 1.. and cuts the file
// after them, so that it holds only the records not yet restored.
static void keep_only_waiting_records(Database& db, int save_handle, uint32_t first, uint32_t count) {
  for (uint32_t n = first; n <= count; n++) {
    read_spare_or_end(db, save_handle, uint16_t(n));
    write_spare_or_end(db, save_handle, uint16_t(n - first + 1));
  }
  dos_chsize(save_handle, long(count - first + 1) * long(RECORD_SIZE));
}

// The transfer under the journal: the save file's records are appended to
// the database in phases (one read and one write per phase), the database
// is committed, and only then the save file is deleted (when every record
// moved) or cut to the records still waiting.  The save file's deletion is
// the last change: a run killed before it puts the database back, one
// killed after it is found complete by the next start.  Returns the number
// moved; *deleted tells whether the save file is gone.
static uint32_t transfer_records(Database& db, int save_handle, int target, const char* save_path,
                                 uint32_t save_count, uint32_t database_count, bool* deleted) {
  // A partial record at the database's end is set aside before the first
  // restored record covers it.
  long length = dos_filelength(target);
  if (length > 0 && !set_aside_partial_record(target, uint32_t(length)))
    end_failed_pass(partial_record_path().c_str(), 0);
  JournalTarget save_target{save_path, save_handle, false};
  if (!journal_begin(JOURNAL_RESTORE, target, &save_target, nullptr))
    end_failed_pass(journal_failed_name(), 0);
  name_record_file(db, save_handle, save_path);
  uint32_t limit = RECORD_NUMBER_LIMIT - 1 - database_count;  // records the numbers still allow
  uint32_t to_move = save_count < limit ? save_count : limit;
  std::vector<uint8_t> phase;
  PhaseWrites writes;
  for (uint32_t first = 1; first <= to_move; first += phase_records) {
    uint32_t count = to_move - first + 1 < phase_records ? to_move - first + 1 : phase_records;
    read_record_run(save_handle, first, count, &phase);
    for (uint32_t i = first; i < first + count; i++) {
      std::memcpy(&db.spare, phase.data() + size_t(i - first) * RECORD_SIZE, RECORD_SIZE);
      repair_record(&db.spare);
      stage_record(&writes, database_count + i, &db.spare);
    }
    write_phase(&writes, target);
  }
  if (to_move < save_count && to_move > 0 && save_count <= MAX_RECORDS) {
    if (!journal_keep_records(JOURNAL_SAVE_FILE, 1, save_count - to_move)) end_failed_pass(save_path, 1);
    if (!journal_flush()) end_failed_pass(journal_failed_name(), 0);
    keep_only_waiting_records(db, save_handle, to_move + 1, save_count);
  }
  name_record_file(db, save_handle, nullptr);
  *deleted = false;
  if (to_move < save_count) {
    finish_pass();
    return to_move;
  }
  if (dos_commit(target) != 0) end_failed_pass(database_file_path(), 0);
  if (dos_unlink(save_path) != 0) end_failed_pass(save_path, 0);
  *deleted = true;
  journal_forget_committed();
  return to_move;
}

void restore_save_file(Database& db) {
  char save_path[DOS_MAX_PATH + 16];
  char database_path[DOS_MAX_PATH + 16];
  std::snprintf(save_path, sizeof save_path, "%s%s", options.database_path, options.save_name);
  std::snprintf(database_path, sizeof database_path, "%s", database_file_path());

  if (!dos_exists(save_path)) {
    clear_prompt_line();
    dos_printf("Aborting!  I can't find %s where it should be (with %s).", options.save_name,
               options.database_name);
    dos_sleep(2);
    return;
  }
  clear_prompt_line();
  if (refuse_non_data_file(save_path, 3)) return;

  if (same_file(save_path, database_path)) {
    clear_prompt_line();
    dos_printf("WARNING: Save File and Database Names Match!  Proceed? [y,N] ");
    if (ask_yes_no() != 'Y') return;
    // One file under two names: restoring would append the database to
    // itself and then delete it.
    clear_prompt_line();
    dos_printf("Save File and Database Names Match!  Aborting Restore. ");
    dos_sleep(1);
    return;
  }

  clear_prompt_line();
  dos_printf("Move the record(s) from [%s] into the database? [Y,n] ", options.save_name);
  uint8_t answer = ask_yes_no();
  if (answer == 'N' || answer == KEY_ESC) return;

  close_database(db);
  clear_prompt_line();

  // Both opens are tried, each with its own message; either failure means
  // no transfer.
  int save_handle = open_with_retries(save_path, DOS_RDWR, SH_DENYALL, 3);
  if (save_handle < 0) {
    dos_printf("Could NOT Open %s", save_path);
    dos_sleep(1);
  }
  int target = open_database_exclusive(db);
  if (target < 0) {
    dos_printf("Could NOT Open %s", database_path);
    dos_sleep(1);
  }

  bool delete_save_file = false;
  uint32_t moved = 0;
  if (save_handle >= 0 && target >= 0) {
    long save_length = dos_filelength(save_handle);
    long database_bytes = dos_filelength(target);
    if (save_length < 0 || database_bytes < 0) {
      // Not measurable: as good as not opened, nothing moves.
      dos_printf("Could NOT Open %s", save_length < 0 ? save_path : database_path);
      dos_sleep(1);
    } else {
      uint32_t save_count = uint32_t(save_length / long(RECORD_SIZE));
      uint32_t database_count = uint32_t(database_bytes / long(RECORD_SIZE));
      if (save_count == 0) {
        dos_printf("No Records in %s", save_path);
        dos_sleep(1);
        delete_save_file = true;
      } else {
        dos_printf("Transferring... ");
        bool deleted = false;  // the save file is gone already when every record moved
        moved = transfer_records(db, save_handle, target, save_path, save_count, database_count, &deleted);
        if (moved > 0) run_state.index_stale = true;
        dos_close(save_handle);
        dos_close(target);
        save_handle = target = -1;
        dos_printf("Transferred %u Record%s. ", unsigned(moved), moved == 1 ? "" : "s");
        dos_sleep(2);
      }
    }
  }
  dos_close(save_handle);
  dos_close(target);

  db.handle = open_database_file(SH_DENYNONE);
  if (db.handle < 0) {
    dos_printf("Could NOT Open %s ", database_path);
    dos_sleep(1);
    return;
  }
  count_records_or_end(db);
  if (db.current_record > db.record_count) db.current_record = db.record_count;
  if (db.current_record == 0) db.current_record = 1;
  check_index_count(db);

  if (delete_save_file) dos_unlink(save_path);
}
