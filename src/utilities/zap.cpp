// The zap (purge) utility.
//
// zap_users removes unwanted users in one pass over the database held with
// sharing denied: each record r is read once, judged (expiration with the
// Demote and Axe actions, inactivity, the privilege range, Purge status,
// record 1 of a sysop), and either appended to the save file with a line in
// the purge log, or written down to the next free position w.  Records 1 to
// w - 1 are final at every record boundary, so the database never holds a
// record twice or loses one; the file is cut to the kept records at the end.
//
// The per-user files of the host follow: a kept user's BBS and GBS files move
// with the record; a removed user's BBS file is set aside as "<n>.OLD" and
// its GBS file as "<n>.OLG", so that neither is ever attached to the kept
// user later moved onto number n.  They are touched only for the host's live
// database: the files in the host directory belong to it, not to a copy.
// The host directory is listed once before the pass (no host task is active
// while it runs), so that a kept record costs no file-system look-ups.
//
// Every rename goes through the journal, and a rename that fails ends the
// pass: the whole zap is put back (records, save file, purge log and names)
// and the run ends with errorlevel 3 naming the file, since a file left
// under its old number would be attached to another user.  An older
// "<n>.OLD" (or ".OLG") that the new one replaces is not deleted during the
// pass but renamed to "<n>.OL$" (".OG$"), so that undoing the zap brings it
// back; those copies are deleted once the zap is committed, and a copy left
// by a run that died right then is deleted by the next zap.
//
// Divisions:
//   1. small helpers (opens with retries, names, the privilege range)
//   2. the dialog and the header
//   3. removal and keeping
//   4. zap_users and its steps (opening the files, the journal, the pass,
//      the final report)
#include "utilities/zap.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "console/line_input.h"
#include "console/screen.h"
#include "core/ending.h"
#include "core/file_rules.h"
#include "core/settings.h"
#include "core/text_rules.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"
#include "userdb/journal.h"
#include "userdb/online_guard.h"
#include "userdb/prm_file.h"
#include "userdb/prompts.h"
#include "utilities/cwf_files.h"
#include "utilities/pass_rules.h"
#include "utilities/pass_status.h"
#include "utilities/sort.h"

// ------------------------------------------------------------ 1. helpers

// The purge log: the save file's path with the extension of its file name
// replaced by DEL (or DEL added when the name has none).
static void purge_log_name(const char* save_path, char* out, size_t size) {
  std::snprintf(out, size, "%s", save_path);
  char* name = out;
  for (char* p = out; *p; p++)
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  char* dot = strrchr(name, '.');
  if (dot != nullptr) *dot = 0;
  size_t length = strlen(out);
  std::snprintf(out + length, size - length, ".DEL");
}

static void cwf_path(char* out, size_t size, uint16_t number, const char* extension) {
  std::snprintf(out, size, "%s%u.%s", options.opus_path, unsigned(number), extension);
}

// Deletes a file that is empty (or has gone); a file that cannot be opened
// stays.
static void delete_if_empty(const char* path) {
  int handle = dos_open(path, DOS_READ, SH_DENYNONE);
  if (handle < 0) return;
  long length = dos_filelength(handle);
  dos_close(handle);
  if (length == 0) dos_unlink(path);
}

// Where an older set-aside file waits while the zap runs: "<n>.OLD" as
// "<n>.OL$", "<n>.OLG" as "<n>.OG$".  The host uses neither name.
static const char* waiting_extension(const char* kept_extension) {
  return strcmp(kept_extension, "OLD") == 0 ? "OL$" : "OG$";
}

// ----------------------------------------------------- 2. dialog and header

// What the operator's zap dialog answered last (and the /P switch's range
// before that): the dialog asks into it, and the range stays when the
// operator answers No to the range question.
static ZapCriteria dialog_criteria;

void set_zap_dialog_criteria(const ZapCriteria& criteria) {
  dialog_criteria = criteria;
}

const ZapCriteria& zap_dialog_criteria() {
  return dialog_criteria;
}

// The interactive questions, answered into *asked; false when the operator
// pressed Esc.
static bool zap_dialog(ZapCriteria* asked, bool* confirm) {
  clear_prompt_line();
  dos_printf("Days of Inactivity Before User is Purged? [ENTER=Ignore Inactivity] ");
  uint16_t days = read_number();
  if (days == NUMBER_ESC) return false;
  if (days == NUMBER_EMPTY) days = 0;
  // The limit is a signed word; more days than it holds mean the same.
  asked->inactive_days = int16_t(days > 32767 ? 32767 : days);

  clear_prompt_line();
  dos_printf("Check Expiration Flags? [Y,n] ");
  uint8_t answer = ask_yes_no();
  if (answer == KEY_ESC) return false;
  asked->check_expiration = answer != 'N';

  clear_prompt_line();
  dos_printf("Specify Privilege Range for Zap? [y,N] ");
  answer = ask_yes_no();
  if (answer == KEY_ESC) return false;
  if (answer == 'Y') {
    uint8_t level = PRIV_NORMAL;
    clear_prompt_line();
    if (choose_privilege(&level) < 0) return false;
    clear_prompt_line();
    dos_printf("Zap %s (and) Above/Below/Only? [a/B/o] ", privilege_name(level));
    PrivRangeMode mode = PRIV_RANGE_NONE;
    while (mode == PRIV_RANGE_NONE) {
      uint8_t key = read_key_upper();
      if (key == 0)
        read_key();
      else if (key == 'A')
        mode = PRIV_RANGE_ABOVE;
      else if (key == 'B' || key == KEY_ENTER)
        mode = PRIV_RANGE_BELOW;
      else if (key == 'O')
        mode = PRIV_RANGE_ONLY;
      else if (key == KEY_ESC)
        return false;
    }
    asked->range_level = level;
    asked->range_mode = mode;
  }

  clear_prompt_line();
  dos_printf("Confirm Before Removing Each User? [Y,n] ");
  answer = ask_yes_no();
  if (answer == KEY_ESC) return false;
  *confirm = answer != 'N';
  return true;
}

// The header line; returns the range level in force (0 when a level without
// a mode was dropped).
static uint8_t print_header(const ZapCriteria& asked) {
  uint8_t level = asked.range_level;
  PrivRangeMode mode = asked.range_mode;
  bool expire = asked.check_expiration;
  int days = asked.inactive_days;
  bool inactivity = days >= 5;
  dos_printf("Zap: Purge");
  if (level != 0 || expire || inactivity) dos_printf(",");
  if (expire) {
    dos_printf(" Expire check");
    if (inactivity || level != 0) dos_printf(",");
  }
  if (inactivity) {
    dos_printf(" %u days or more", unsigned(days));
    if (level != 0) dos_printf(",");
  }
  if (level != 0) {
    dos_printf(" %s Priv", privilege_name(level));
    switch (mode) {
      case PRIV_RANGE_ABOVE:
        dos_printf(" & above");
        break;
      case PRIV_RANGE_BELOW:
        dos_printf(" & below");
        break;
      case PRIV_RANGE_ONLY:
        dos_printf(" only");
        break;
      default:
        dos_printf("?");
        level = 0;
        break;
    }
  }
  dos_printf(" ");
  return level;
}

// ------------------------------------------------- 3. removal and keeping

// One run's files and counters, and the changes of the phase at hand.
// Which record numbers have a BBS and a GBS file in the host directory: a
// bit per number, from one listing before the pass, kept up to date by the
// renames of the pass.
struct CwfPresence {
  uint8_t bbs[8192];
  uint8_t gbs[8192];
};

struct ZapRun {
  CwfPresence cwf;
  int save_handle;
  int log_handle;
  const char* save_path;
  const char* log_path;
  bool log_empty;  // the log held nothing when the run began
  bool removed_any;
  uint32_t save_position;  // beyond MAX_RECORDS: the save file is full
  uint16_t remaining;
  int64_t now;
  uint32_t save_first;  // the save file's position of save_bytes[0]
  std::vector<uint8_t> save_bytes;
  std::string log_bytes;
  PhaseWrites database_writes;
  // The records read: a run of them as they were before the pass (a phase
  // writes only below the record at hand), in two buffers taken in turn.
  // A phase is no longer than a run, so the records of the phase being
  // passed are in the run at hand and the one before it: the records staged
  // in place and the originals the journal takes from memory stay until
  // the phase is written, the last one after the pass.
  std::vector<uint8_t> records[JOURNAL_AT_HAND_SLOTS];
  // Where the file can be mapped, the records are read from a view of it
  // instead (no copy into the buffers above); the view is closed before
  // the file is cut or given back.  original holds the record at hand as
  // it was before the pass.
  DosView view;
  UserRecord original;
  bool batch;
  bool append;        // the save file keeps its records (Overwrite: emptied)
  bool save_created;  // the save file did not exist before this run
  long save_length;   // the save file's length as opened
  bool log_created;   // the purge log did not exist before this run
  // The older set-aside files renamed out of the way by this run, deleted
  // once the run is committed.
  std::vector<std::string> waiting;
  // The purge log's time stamp of the second at hand.
  bool line_start_valid;
  time_t line_start_time;
  char line_start[64];
  size_t line_start_length;
};

// Demotes db.record: to the host's demotion level, or to Twit when the
// user is already there; Hidden users are left as they are.
static void demote_record(Database& db) {
  db.record.priv = demoted_privilege(db.record.priv, prm_demote_level());
}

// The start of a purge log line for the time now, formatted again only when
// the second changes (localtime looks the zone file up again on each call).
static size_t log_line_start(ZapRun* run, char* line, size_t size) {
  time_t now = time_t(dos_time());
  if (!run->line_start_valid || now != run->line_start_time) {
    struct tm* local = localtime(&now);
    run->line_start_length =
        local ? strftime(run->line_start, sizeof run->line_start, "+ %d %b %H:%M:%S BRAK Removed: ", local)
              : 0;
    run->line_start_time = now;
    run->line_start_valid = true;
  }
  size_t length = run->line_start_length < size ? run->line_start_length : 0;
  std::memcpy(line, run->line_start, length);
  return length;
}

static void write_log_line(Database& db, ZapRun* run, const char* reasons) {
  char line[160];
  size_t length = log_line_start(run, line, sizeof line);
  size_t name_length = text_field_length(db.record.name, sizeof db.record.name);
  // A caller chose the name: a control byte in it (CR, LF, ESC...) is shown
  // as "?", so that every line stays one line and no terminal that shows
  // the log takes it as a command.
  char name[sizeof db.record.name];
  for (size_t i = 0; i < name_length; i++) {
    const uint8_t c = uint8_t(db.record.name[i]);
    name[i] = c < 0x20 || c == 0x7F ? '?' : char(c);
  }
  std::snprintf(line + length, sizeof line - length, "%.*s%s\r\n", int(name_length), name, reasons);
  run->log_bytes += line;
}

static uint8_t* presence_of(CwfPresence& cwf, const char* extension) {
  return extension[0] == 'B' ? cwf.bbs : cwf.gbs;
}
static bool cwf_present(CwfPresence& cwf, uint16_t n, const char* extension) {
  return (presence_of(cwf, extension)[n >> 3] >> (n & 7)) & 1;
}
static void set_cwf_present(CwfPresence& cwf, uint16_t n, const char* extension, bool present) {
  uint8_t bit = uint8_t(1u << (n & 7));
  if (present)
    presence_of(cwf, extension)[n >> 3] |= bit;
  else
    presence_of(cwf, extension)[n >> 3] &= uint8_t(~bit);
}

// One listing of the host directory before the pass (names that are a
// record number as "%u" writes it): which records have a BBS and a GBS
// file, and the older set-aside files a committed zap left waiting when it
// died before deleting them ("<n>.OL$", "<n>.OG$"), which are deleted.  No
// journal is left when a zap starts, so none of those is needed to undo a
// pass.
static void look_at_host_files(CwfPresence& cwf) {
  cwf = CwfPresence{};
  char pattern[DOS_MAX_PATH];
  std::snprintf(pattern, sizeof pattern, "%s*.*", options.opus_path);
  std::vector<std::string> waiting;
  DosFind find;
  if (dos_findfirst(pattern, &find) == 0) {
    do {
      uint16_t number;
      if (!cwf_number(find.name, &number)) continue;
      const char* extension = strchr(find.name, '.') + 1;
      if (strcmp(extension, "BBS") == 0 || strcmp(extension, "GBS") == 0)
        set_cwf_present(cwf, number, extension, true);
      else if (strcmp(extension, "OL$") == 0 || strcmp(extension, "OG$") == 0)
        waiting.push_back(std::string(options.opus_path).append(find.name));
    } while (dos_findnext(&find) == 0);
  }
  for (const std::string& path : waiting) dos_unlink(path.c_str());
}

// A per-user file that could not be renamed: the zap is put back and the
// run ends (errorlevel 3, the file named).
[[noreturn]] static void rename_failed(const char* path) {
  end_failed_pass(path, 0);
}

// Sets aside a removed user's file: "<r>.<from>" becomes "<r>.<to>".  An
// older "<r>.<to>" waits under its waiting name until the zap is committed.
static void set_aside(ZapRun* run, uint16_t r, const char* from, const char* to) {
  if (!cwf_present(run->cwf, r, from)) return;
  char current[DOS_MAX_PATH];
  char kept[DOS_MAX_PATH];
  cwf_path(current, sizeof current, r, from);
  cwf_path(kept, sizeof kept, r, to);
  if (dos_exists(kept)) {
    char waiting[DOS_MAX_PATH];
    cwf_path(waiting, sizeof waiting, r, waiting_extension(to));
    if (journal_rename(kept, waiting) != 0) rename_failed(kept);
    run->waiting.push_back(waiting);
  }
  if (journal_rename(current, kept) != 0) rename_failed(current);
  set_cwf_present(run->cwf, r, from, false);
}

// The journal's view of record r, about to be written elsewhere or over:
// a record copied unchanged is noted as moved (its copy stands for it); a
// changed one (repaired, demoted) that is copied elsewhere is noted as moved
// with the spans the change altered; one changed where it stands has its
// original bytes kept.
static void journal_original(Database& db, uint16_t r, JournalFile where, uint32_t location,
                             const uint8_t* original, bool unchanged) {
  if (unchanged)
    journal_note_moved(r, where, location, original);
  else if (where == JOURNAL_SAVE_FILE || location != r)
    journal_note_moved_changed(r, where, location, original, &db.record);
  else
    journal_keep_record_bytes(JOURNAL_DATABASE, r, original);
}

static void remove_record(Database& db, ZapRun* run, uint16_t r, const char* reasons,
                          const uint8_t* original) {
  if (!run->removed_any && !run->log_empty) run->log_bytes += "\r\n";
  run->removed_any = true;
  run->remaining--;
  repair_record(&db.record);
  db.dirty = false;
  journal_original(db, r, JOURNAL_SAVE_FILE, run->save_position, original,
                   std::memcmp(&db.record, original, RECORD_SIZE) == 0);
  if (run->save_bytes.empty()) run->save_first = run->save_position;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&db.record);
  run->save_bytes.insert(run->save_bytes.end(), bytes, bytes + RECORD_SIZE);
  run->save_position++;
  write_log_line(db, run, reasons);
  if (db.live) {
    set_aside(run, r, "BBS", "OLD");
    set_aside(run, r, "GBS", "OLG");
  }
}

// Moves a file of the host from number r to w when it exists.
static void move_cwf(CwfPresence& cwf, uint16_t r, uint16_t w, const char* extension) {
  if (!cwf_present(cwf, r, extension)) return;
  char from[DOS_MAX_PATH];
  char to[DOS_MAX_PATH];
  cwf_path(from, sizeof from, r, extension);
  cwf_path(to, sizeof to, w, extension);
  if (journal_rename(from, to) != 0) rename_failed(from);
  set_cwf_present(cwf, r, extension, false);
  set_cwf_present(cwf, w, extension, true);
}

// The confirmation: Y, N, Enter or Esc, as ask_yes_no answers; Esc as well
// when no answer comes (the pass is running: the key reader gives Esc for a
// gone operator or a passed deadline rather than ending the program).
static uint8_t ask_remove_user() {
  dos_printf("Remove User From Database? [y,N] ");
  for (;;) {
    uint8_t key = read_key_upper(KeyEnding::deferred);
    if (key == 0) {
      read_key(KeyEnding::deferred);  // an extended key's scan code: not an answer
      continue;
    }
    if (key == 'Y' || key == 'N') {
      dos_printf("%c", key);
      return key;
    }
    if (key == KEY_ENTER || key == KEY_ESC) return key;
  }
}

// Keeps record r (in db.record) as record *w: staged for the phase's
// end when it moves or changed; a record moved unchanged is written from
// where it lies (lasting: the view or the read buffer), as it stays there
// until the phase is written.
static void keep_record(Database& db, ZapRun* run, uint16_t r, uint16_t* w, const uint8_t* original,
                        const uint8_t* lasting) {
  if (*w != r) {
    db.dirty = true;
    if (db.live) {
      move_cwf(run->cwf, r, *w, "BBS");
      move_cwf(run->cwf, r, *w, "GBS");
    }
  }
  if (repair_record(&db.record)) db.dirty = true;
  if (db.dirty) {
    bool unchanged = std::memcmp(&db.record, original, RECORD_SIZE) == 0;
    journal_original(db, r, JOURNAL_DATABASE, *w, original, unchanged);
    if (unchanged)
      stage_record_in_place(&run->database_writes, *w, lasting);
    else
      stage_record(&run->database_writes, *w, &db.record);
    db.dirty = false;
  }
  (*w)++;
}

// The end of a phase: the originals of the positions about to be written
// go to the journal, which is flushed; then the save file, the purge log
// and the database get the phase's changes, one write each (one per run of
// positions).  A failed write puts everything back and ends the program,
// naming the file.
static void apply_phase(Database& db, ZapRun* run) {
  for (const PhaseRun& d : run->database_writes.runs)
    if (!journal_keep_records(JOURNAL_DATABASE, d.first, d.count))
      end_failed_pass(database_file_path(), d.first);
  if (!journal_flush()) end_failed_pass(journal_failed_name(), 0);
  if (!run->save_bytes.empty()) {
    long offset = long(run->save_first - 1) * long(RECORD_SIZE);
    if (dos_seek(run->save_handle, offset, 0) != offset ||
        dos_write(run->save_handle, run->save_bytes.data(), run->save_bytes.size()) !=
            long(run->save_bytes.size()))
      end_failed_pass(run->save_path, run->save_first);
  }
  if (!run->log_bytes.empty()) {
    if (dos_seek(run->log_handle, 0, 2) < 0 ||
        dos_write(run->log_handle, run->log_bytes.data(), run->log_bytes.size()) !=
            long(run->log_bytes.size())) {
      dos_printf("Error: Writing Purge Log. ");
      dos_sleep(1);
      end_failed_pass(run->log_path, 0);
    }
  }
  write_phase(&run->database_writes, db.handle);
  // The next phase's flush commits these copies: their way to the disk
  // starts now, while that phase is read and judged.
  dos_start_commit(db.handle);
  if (run->save_handle >= 0) dos_start_commit(run->save_handle);
  run->save_bytes.clear();
  run->log_bytes.clear();
}

// The end of the pass: the database is cut to the kept records.  The
// records beyond the cut are in the journal first; a partial record at the
// file's end (bytes that belong to no record) is set aside beside the
// database before the cut.
static void cut_database(Database& db, ZapRun* run, uint16_t total) {
  uint32_t partial = db.length - uint32_t(total) * uint32_t(RECORD_SIZE);
  uint32_t tail = total - run->remaining + (partial > 0 ? 1 : 0);
  if (!journal_keep_records(JOURNAL_DATABASE, uint32_t(run->remaining) + 1, tail))
    end_failed_pass(database_file_path(), uint32_t(run->remaining) + 1);
  if (!journal_flush()) end_failed_pass(journal_failed_name(), 0);
  if (partial > 0) {
    if (run->batch) dos_printf("\n");
    if (!set_aside_partial_record(db.handle, db.length)) end_failed_pass(partial_record_path().c_str(), 0);
  }
  if (dos_chsize(db.handle, long(run->remaining) * long(RECORD_SIZE)) != 0)
    end_failed_pass(database_file_path(), uint32_t(run->remaining) + 1);
}

// ---------------------------------------------------------- 4. zap_users

// The end of every zap that got as far as its files: they are closed, the
// database is open shared again with record 1 loaded, and a save file or
// purge log left empty is deleted.
// Closes the view of the records (the journal no longer reads from it): a
// mapping would keep the file, and its lease, after the handle is closed.
static void close_record_view(ZapRun* run) {
  journal_originals_in_view(nullptr, 0);
  dos_view_close(&run->view);
}

static void end_zap(Database& db, ZapRun* run) {
  close_record_view(run);
  dos_close(run->log_handle);
  dos_close(run->save_handle);
  reopen_shared_at_first_record(db);
  delete_if_empty(run->save_path);
  delete_if_empty(run->log_path);
}

// Whether the zap may begin: no host task active on the live database, and
// a save file that is not the database itself.
static bool zap_may_begin(Database& db, bool batch) {
  if (database_counts_as_live(db) && any_task_active()) {
    if (batch) fatal_exit(8);
    clear_prompt_line();
    report_warning(14);
    return false;
  }
  if (same_file_name(options.save_name, options.database_name)) {
    clear_prompt_line();
    fail_pass(3);
    dos_printf("Save File and Database Names Match!  Aborting Purge. ");
    dos_sleep(1);
    return false;
  }
  return true;
}

// The operator's answer when the save file exists: false for Esc; Overwrite
// clears run->append.
static bool ask_overwrite_or_append(ZapRun* run) {
  clear_prompt_line();
  dos_printf(" Save File Already Exists!  Overwrite or Append? [O/A] [A] ");
  for (;;) {
    uint8_t key = read_key_upper();
    if (key == 0) {
      read_key();
      continue;
    }
    if (key == KEY_ESC) return false;
    if (key == 'O') run->append = false;
    if (key == 'O' || key == 'A' || key == KEY_ENTER) return true;
  }
}

static bool could_not_open(const char* path) {
  fail_pass(3);
  dos_printf("Could NOT Open %s ", path);
  dos_sleep(1);
  return false;
}

// Opens the save file (run->save_path), asking first in interactive use
// whether an existing one is overwritten or appended to; false when the
// operator pressed Esc or the file cannot be opened.  A save file that is
// not there is created only once the journal knows it (create_files).
static bool open_save_file(ZapRun* run) {
  run->save_position = 1;
  run->append = true;
  run->save_handle = -1;
  if (dos_exists(run->save_path) && !run->batch && !ask_overwrite_or_append(run)) return false;
  if (refuse_non_data_file(run->save_path, 3)) return false;
  // Overwrite empties the save file only once its records are in the
  // journal (begin_journal): a zap that does not finish leaves them where
  // they were.
  run->save_created = !dos_exists(run->save_path);
  if (run->save_created) {
    run->save_length = 0;
    if (!run->batch) clear_prompt_line();
    return true;
  }
  run->save_handle = open_with_retries(run->save_path, DOS_RDWR, SH_DENYALL, 3);
  if (run->save_handle < 0) return could_not_open(run->save_path);
  // Records and passwords: no one may read them who may not read the database.
  dos_limit_mode_to(run->save_handle, database_file_path());
  run->save_length = dos_filelength(run->save_handle);
  // A partial record at the end of the save file is no record: the next one
  // goes after the last whole one, as the numbering says.
  if (run->append)
    run->save_position = uint32_t(run->save_length > 0 ? run->save_length / long(RECORD_SIZE) + 1 : 1);
  if (!run->batch) clear_prompt_line();
  return true;
}

// Opens the purge log (run->log_path) for appending, or notes that this run
// creates it (create_files); when it cannot be opened the save file is
// closed again (and deleted when empty).
static bool open_purge_log(ZapRun* run) {
  run->log_handle = -1;
  bool refused = refuse_non_data_file(run->log_path, 3);
  run->log_created = !refused && !dos_exists(run->log_path);
  if (run->log_created) {
    run->log_empty = true;
    return true;
  }
  if (!refused) run->log_handle = open_with_retries(run->log_path, DOS_WRITE, SH_DENYWR, 3);
  if (run->log_handle < 0) {
    could_not_open(run->log_path);
    dos_close(run->save_handle);
    delete_if_empty(run->save_path);
    return false;
  }
  long log_length = dos_seek(run->log_handle, 0, 2);
  run->log_empty = log_length <= 0;
  return true;
}

// The header and the first word of the pass; the criteria in force.
static ZapCriteria announce_zap(const ZapCriteria& asked, bool batch, bool confirm) {
  print_header(asked);
  uint8_t range_level = zap_range_level(asked.range_level, asked.range_mode);
  PrivRangeMode range_mode = asked.range_mode;
  if (batch)
    dos_printf("\n");
  else
    clear_prompt_line();
  dos_printf(confirm ? " Scanning... " : " Checking Records... ");
  return ZapCriteria{asked.check_expiration, asked.inactive_days, range_level, range_mode};
}

// The database held with sharing denied for the pass; false (the zap ended
// with errorlevel 5) when it cannot be opened so.
static bool hold_database(Database& db, ZapRun* run) {
  close_database(db);
  int handle = open_database_exclusive(db);
  if (handle < 0) {
    fail_pass(5);
    dos_printf("Could NOT Re-Open %s\n", database_file_path());
    report_database_holders(db);
    end_zap(db, run);
    return false;
  }
  db.handle = handle;
  count_records_or_end(db);
  check_index_count(db);
  return true;
}

// The save file and the purge log that were not there: created once the
// journal that deletes them again is on disk, so that no way out of the
// run (a failed write, a kill) leaves them behind empty.  Created anew or
// not at all, so that the journal never deletes a file this run did not
// make.  False, with the journal gone and nothing left, when one cannot be
// created.
static bool create_files(ZapRun* run) {
  if (run->save_created) {
    run->save_handle =
        open_with_retries(run->save_path, DOS_RDWR | DOS_EXCLUSIVE_CREATE | DOS_PRIVATE, SH_DENYALL, 3);
    if (run->save_handle < 0) {
      journal_forget_committed();  // nothing changed yet
      return could_not_open(run->save_path);
    }
    dos_limit_mode_to(run->save_handle, database_file_path());
  }
  if (run->log_created) {
    run->log_handle = open_with_retries(run->log_path, DOS_WRITE | DOS_EXCLUSIVE_CREATE, SH_DENYWR, 3);
    if (run->log_handle < 0) {
      if (run->save_created) {
        dos_close(run->save_handle);
        run->save_handle = -1;
        dos_unlink(run->save_path);
      }
      journal_forget_committed();
      return could_not_open(run->log_path);
    }
  }
  // Their names durable before a record relies on its copy in them; when
  // that fails, the pass is put back (the files go again) and ends with 3.
  if (!journal_attach(run->save_handle, run->log_handle)) end_failed_pass(journal_failed_name(), 0);
  return true;
}

// The journal: the three files as they are now (the save file and the
// purge log as created by this run when they were not there).  A run that
// does not finish puts them back: the users removed so far return to the
// database, the save file and the purge log lose what this run added or
// go again.  Overwrite empties the save file once its records are kept.
// False when a file could not be created (the zap did nothing).
static bool begin_journal(Database& db, ZapRun* run) {
  JournalTarget save_target{run->save_path, run->save_handle, run->save_created};
  JournalTarget log_target{run->log_path, run->log_handle, run->log_created};
  if (!journal_begin(JOURNAL_ZAP, db.handle, &save_target, &log_target))
    end_failed_pass(journal_failed_name(), 0);
  if (!create_files(run)) return false;
  name_record_file(db, run->save_handle, run->save_path);
  if (!run->append && run->save_length > 0) {
    uint32_t records = uint32_t((run->save_length + long(RECORD_SIZE) - 1) / long(RECORD_SIZE));
    if (!journal_keep_records(JOURNAL_SAVE_FILE, 1, records)) end_failed_pass(run->save_path, 1);
    if (!journal_flush()) end_failed_pass(journal_failed_name(), 0);
    if (dos_chsize(run->save_handle, 0) != 0) end_failed_pass(run->save_path, 1);
  }
  return true;
}

// Whether record r (in db.record, repaired) goes, while the operator
// has not ended the selecting: the judgement (a Demote applied to the
// record), the save file's room, and the operator's answer when each
// removal is confirmed; Esc at the question ends the selecting.  reasons
// gets the purge log's tail.
static bool choose_removal(Database& db, ZapRun* run, uint32_t r, const ZapCriteria& criteria, bool confirm,
                           RecordDisplay show_record, bool* selecting, char* reasons) {
  ZapVerdict verdict = judge_zap_record(db.record, r, run->now, criteria);
  std::strcpy(reasons, verdict.reasons);
  bool remove = verdict.remove;
  if (verdict.demote) {
    uint8_t before = db.record.priv;
    demote_record(db);
    // Written where the record goes: kept in place, moved down, or saved.
    if (db.record.priv != before) db.dirty = true;
  }
  // A record number of the save file is 16 bits, as the database's: a
  // user the full save file cannot take stays in the database.
  if (!save_file_has_room(run->save_position)) remove = false;

  if (confirm && remove) {
    if (show_record != nullptr) show_record(db);
    uint8_t answer = ask_remove_user();
    if (answer == KEY_ESC) *selecting = false;
    if (answer != 'Y') remove = false;
    clear_prompt_line();
    dos_printf("Scanning... ");
  }
  return remove;
}

// Whether the phase that began at record first ends before record r: at its
// length limit, or where the next kept record would be written over a record
// read in this phase, once the records have moved down by a quarter of a
// phase or more.  Up to there every write of the phase lands on a record of
// an earlier phase, noted in the journal as moved, whose copy the flush
// before the writes commits; a write over a record of the phase itself needs
// that record's bytes in the journal, as the same phase writes its copy.
// Ending there lets the next phase run as far as the records have moved, so
// the phases grow with the shift; while the shift is shorter, the phase runs
// on to its limit and the journal keeps those bytes, as that many short
// phases would cost more in syncs than the bytes do.
static bool phase_ends_before(uint32_t first, uint32_t r, uint16_t w) {
  if (r - first >= phase_records) return true;
  uint32_t shortest_shift = phase_records / 4 > 0 ? phase_records / 4 : 1;
  return w >= first && r - w >= shortest_shift;
}

// The pass over records 1..total: each record is read (a run of records at
// a time), judged, and removed or kept; every phase's changes are written
// before the next phase's, and the phases end as phase_ends_before says.
// The last phase is left to the caller.  False when the pass must give the
// database back to another process instead (exclusive_pass_must_yield).
static bool zap_pass(Database& db, ZapRun* run, uint16_t total, const ZapCriteria& criteria, bool confirm,
                     RecordDisplay show_record) {
  if (db.live) look_at_host_files(run->cwf);
  bool selecting = true;  // cleared by Esc at the question or an abort
  uint16_t w = 1;
  ProgressFigure progress;
  progress_start(&progress, record_pass_progress_step(total));

  int slot = 0;  // run->records[slot] holds records run_first on
  if (!dos_view_open(db.handle, long(total) * long(RECORD_SIZE), &run->view) || run->view.base == nullptr)
    dos_view_close(&run->view);  // read in runs instead
  else
    journal_originals_in_view(&run->view, total);
  // The phase's buffers hold a phase at most: set aside once (address space
  // only), so that they are not copied into ever larger ones as they fill.
  size_t phase_bytes = size_t(phase_records) * RECORD_SIZE;
  run->database_writes.bytes.reserve(phase_bytes);
  run->save_bytes.reserve(phase_bytes);
  uint32_t run_first = 1;
  uint32_t run_end = 1;
  uint32_t phase_first = 1;
  for (uint32_t r = 1; r <= total; r++) {
    if (exclusive_pass_must_yield(r - 1, total)) return false;
    if (r > phase_first && phase_ends_before(phase_first, r, w)) {
      apply_phase(db, run);
      phase_first = r;
    }
    const uint8_t* lasting;  // the record where it stays until the phase is written
    if (run->view.base != nullptr) {
      const long offset = long(r - 1) * long(RECORD_SIZE);
      if (!dos_view_read(&run->view, offset, &run->original, RECORD_SIZE)) {
        // As a short read of the database: everything put back.
        if (journal_active()) journal_rollback();
        db.current_record = uint16_t(r);
        end_failed_record(2, failed_record(db));
      }
      lasting = run->view.base + offset;
    } else {
      if (r == run_end) {
        uint32_t count = total - r + 1 < phase_records ? total - r + 1 : phase_records;
        slot = 1 - slot;
        read_record_run(db.handle, r, count, &run->records[slot]);
        journal_originals_at_hand(slot, r, count, run->records[slot].data());
        run_first = r;
        run_end = r + count;
      }
      lasting = run->records[slot].data() + size_t(r - run_first) * RECORD_SIZE;
      std::memcpy(&run->original, lasting, RECORD_SIZE);
    }
    const uint8_t* original = reinterpret_cast<const uint8_t*>(&run->original);
    std::memcpy(&db.record, original, RECORD_SIZE);
    db.dirty = repair_record(&db.record);
    db.current_record = uint16_t(r);
    bool remove = false;
    char reasons[48] = " -> ";
    if (selecting) remove = choose_removal(db, run, r, criteria, confirm, show_record, &selecting, reasons);

    if (remove)
      remove_record(db, run, uint16_t(r), reasons, original);
    else
      keep_record(db, run, uint16_t(r), &w, original, lasting);

    if (selecting && dos_key_waiting() && check_abort_pause(KeyEnding::deferred) == -1) selecting = false;
    progress_show(&progress, int((total - r) * 100 / total));
  }
  return true;
}

// The end of the pass: the count removed, the last phase written, the
// database cut to the kept records, the journal committed and the files
// closed.
static void finish_zap(Database& db, ZapRun* run, uint16_t total) {
  if (!run->batch) clear_prompt_line();
  unsigned removed = unsigned(total - run->remaining);
  dos_printf(" %u Record%s Removed. ", removed, removed == 1 ? "" : "s");
  apply_phase(db, run);
  close_record_view(run);  // before the file is cut
  if (removed > 0) {
    run_state.index_stale = true;
    cut_database(db, run, total);
    db.record_count = run->remaining;
  }
  if (!journal_commit()) end_failed_pass(database_file_path(), 0);
  // Committed: the older set-aside files are no longer needed to undo it.
  for (const std::string& path : run->waiting) dos_unlink(path.c_str());
  name_record_file(db, run->save_handle, nullptr);
  end_zap(db, run);
  if (!run->batch) dos_sleep(1);
}

void zap_users(Database& db, RecordDisplay show_record, const ZapCriteria* unattended) {
  bool batch = unattended != nullptr;
  bool confirm = false;
  if (!zap_may_begin(db, batch)) return;
  if (batch)
    dos_printf("\n");
  else if (!zap_dialog(&dialog_criteria, &confirm))
    return;
  const ZapCriteria& asked = batch ? *unattended : dialog_criteria;

  char save_path[DOS_MAX_PATH];
  char log_path[DOS_MAX_PATH];
  std::snprintf(save_path, sizeof save_path, "%s%s", options.database_path, options.save_name);
  purge_log_name(save_path, log_path, sizeof log_path);
  ZapRun run{};
  run.save_path = save_path;
  run.log_path = log_path;
  run.batch = batch;
  if (!open_save_file(&run) || !open_purge_log(&run)) return;

  ZapCriteria criteria = announce_zap(asked, batch, confirm);
  if (!hold_database(db, &run)) return;
  // From the first removal to the cut the file holds records twice or not
  // yet moved down: nothing may end the program before the pass is done,
  // so every key the pass reads is read with KeyEnding::deferred.
  uint16_t total = db.record_count;
  run.now = current_time();
  run.remaining = total;
  if (!begin_journal(db, &run)) {
    end_zap(db, &run);
    return;
  }

  if (!zap_pass(db, &run, total, criteria, confirm, show_record)) {
    // Another process wants the database: every file put back, then given
    // back as at the end of every zap.
    fail_pass(5);
    close_record_view(&run);
    yield_exclusive_pass(db, "Purge");
    name_record_file(db, run.save_handle, nullptr);
    end_zap(db, &run);
    return;
  }
  finish_zap(db, &run, total);
}
