// The user database and the save file.
//
// Divisions:
//   1. the room for a path
//   2. small path helpers: the current directory, joining, file tests
//   3. opening, counting, closing and reopening the database
//   4. the four record operations, which every record moved goes through
//   5. find_database: the index program, the database candidates, the
//      create prompt, db.live
//
// Nothing here ends the program or undoes a pass: every operation answers
// what it did, and the pass or the editor that called decides.
//
// The database is a headerless file of 1024-byte UserRecords, record 1 at
// byte 0.  The host may have it open at the same time, so it is opened
// shared, and every open is tried three times with half a second between.
#include "userdb/db_access.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/line_input.h"
#include "console/screen.h"
#include "core/ending.h"
#include "core/file_rules.h"
#include "core/settings.h"
#include "core/text_rules.h"
#include "platform/dos.h"
#include "platform/lease.h"
#include "userdb/prm_file.h"

// ------------------------------------------------------ 1. path room

// Room for any path the program builds: a directory of the current drive
// (up to DOS_MAX_PATH) plus a backslash and an 8.3 name.
constexpr size_t PATH_ROOM = DOS_MAX_PATH + 16;

// ------------------------------------------------------ 2. path helpers

// out := a + b; false (and out empty) when it does not fit.
static bool join_path(char* out, size_t size, const char* a, const char* b) {
  int n = std::snprintf(out, size, "%s%s", a, b);
  if (n < 0 || size_t(n) >= size) {
    out[0] = 0;
    return false;
  }
  return true;
}

// Copies a found directory into a 60-byte option field.  A directory that
// does not fit is not cut into a different path: the field keeps its value
// and false is returned.
template <size_t N>
static bool set_path_field(char (&field)[N], const char* text) {
  if (std::strlen(text) >= N) return false;
  std::memcpy(field, text, std::strlen(text) + 1);
  return true;
}

// The current directory in upper case, always ending in one backslash
// ("C:\BBS\", "C:\").  Empty when DOS cannot name it.
static bool current_directory(char* out, size_t size) {
  char cwd[PATH_ROOM];
  if (dos_getcwd(cwd, sizeof cwd) != 0 || cwd[0] == 0) {
    out[0] = 0;
    return false;
  }
  dos_upper_case(cwd);
  size_t length = std::strlen(cwd);
  // DOS names the root "C:\" and every other directory without a trailing
  // backslash; only add one where it is missing.
  const char* tail = (cwd[length - 1] == '\\' || cwd[length - 1] == '/') ? "" : "\\";
  return join_path(out, size, cwd, tail);
}

// True when a file of that DOS path exists.  A path without a file name (an
// empty name after its directory) names the directory, which does not count.
static bool file_exists(const char* dos_path) {
  size_t length = std::strlen(dos_path);
  if (length == 0 || dos_path[length - 1] == '\\' || dos_path[length - 1] == '/' ||
      dos_path[length - 1] == ':')
    return false;
  return dos_exists(dos_path);
}

// The directory part of a path, up to and including the last backslash (or
// the drive's colon when there is no backslash); empty when it has neither.
static void directory_part(char* out, size_t size, const char* path) {
  const char* cut = std::strrchr(path, '\\');
  if (!cut) cut = std::strrchr(path, ':');
  size_t length = cut ? size_t(cut - path) + 1 : 0;
  if (length >= size) length = 0;
  std::memcpy(out, path, length);
  out[length] = 0;
}

// --------------------------------------- 3. opening, counting, closing

const char* database_file_path() {
  // Static: the messages that name the database print the pointer after the
  // call; the path is made again at each call.
  static char path[PATH_ROOM];
  join_path(path, sizeof path, options.database_path, options.database_name);
  return path;
}

const char* non_file_kind(const char* path) {
  switch (dos_file_kind(path)) {
    case DOS_KIND_DIRECTORY:
      return "Directory";
    case DOS_KIND_DEVICE:
      return "Device";
    case DOS_KIND_OTHER:
      return "Pipe";
    default:
      return nullptr;
  }
}

// The exclusive open of a pass: sharing denied by the share lock, and the
// kernel's write lease on the same handle, so that nothing on this machine
// opens the file until the pass gives it back.  The lease is granted only
// while no other descriptor of the file is open, this process's included:
// the callers close the shared database_handle first, and an exclusive
// handle open for reading and writing carries its share lock on its own
// description, so the handle leased is this process's only open of the
// file.  Another process holding the file open is a sharing violation like
// a conflicting share lock: three attempts, half a second after each
// failure.  Where no lease can be had, the pass is guarded by the share
// locks alone, and the program says so once.
static int open_exclusive(std::vector<FileHolder>* holders) {
  static bool no_lease_said = false;
  holders->clear();
  for (int attempt = 0; attempt < 3; ++attempt) {
    int handle = dos_open(database_file_path(), DOS_RDWR, SH_DENYALL);
    if (handle >= 0) {
      LeaseOutcome lease = lease_take(handle);
      if (lease == LEASE_TAKEN) return handle;
      if (lease == LEASE_NOT_AVAILABLE) {
        if (!no_lease_said) {
          no_lease_said = true;
          if (unattended_run(batch_options))
            dos_printf("\nNo Lease on %s (%s): Guarded by Share Locks Only.", database_file_path(),
                       lease_refusal_reason());
          else {
            clear_prompt_line();
            dos_printf("No Lease on %s (%s): Guarded by Share Locks Only. ", database_file_path(),
                       lease_refusal_reason());
            dos_sleep(2);
          }
        }
        return handle;
      }
      dos_close(handle);
    }
    dos_delay(500);
  }
  *holders = file_holders(database_file_path());
  return -1;
}

int open_database_file(int share) {
  // Refused at once, without the retries: no wait makes it a file.
  if (non_file_kind(database_file_path()) != nullptr) return -1;
  if (share == SH_DENYALL) {
    std::vector<FileHolder> holders;
    return open_exclusive(&holders);
  }
  int handle = open_with_retries(database_file_path(), DOS_RDWR, share, 3);
  // A shared open meets this process's own exclusive handle, so once it
  // succeeds that handle, and the lease it carried, are gone.
  if (handle >= 0) lease_forget();
  return handle;
}

int open_database_exclusive(Database& db) {
  if (non_file_kind(database_file_path()) != nullptr) return -1;
  return open_exclusive(&db.holders);
}

void report_database_holders(const Database& db) {
  if (db.holders.empty()) return;
  std::string text;
  for (const FileHolder& holder : db.holders) {
    char one[96];
    std::snprintf(one, sizeof one, "%s%d (%.40s)", text.empty() ? "" : ", ", holder.pid,
                  holder.command.empty() ? "?" : holder.command.c_str());
    text += one;
  }
  if (unattended_run(batch_options)) {
    dos_printf("%s In Use by Process %s\n", options.database_name, text.c_str());
  } else {
    clear_prompt_line();
    dos_printf("%s In Use by Process %s ", options.database_name, text.c_str());
    dos_sleep(2);
  }
}

bool exclusive_pass_must_yield(uint64_t done, uint64_t total) {
  if (!lease_break_requested()) return false;
  if (lease_yield_demanded()) return true;
  if (!lease_yield_due(lease_ms_held(), lease_ms_left(), done, total)) return false;
  lease_demand_yield();
  return true;
}

bool exclusive_pass_yielding() {
  return lease_yield_demanded();
}

void check_index_count(const Database& db) {
  if (index_count_differs(db.record_count)) run_state.index_stale = true;
}

void close_database(Database& db) {
  if (db.handle >= 0 && db.handle == lease_handle()) lease_forget();
  if (db.handle >= 0) dos_close(db.handle);
  db.handle = -1;
}

RecordCount count_records(Database& db) {
  long length = dos_filelength(db.handle);
  if (length < 0) return RecordCount::unmeasured;
  if (uint64_t(length) / RECORD_SIZE > MAX_RECORDS) return RecordCount::oversized;
  db.length = uint32_t(length);
  db.record_count = uint16_t(db.length / RECORD_SIZE);
  return RecordCount::counted;
}

bool reopen_database_shared(Database& db) {
  // Our own handle (an exclusive one included) must go first: a second open
  // of this process would meet its lock.
  close_database(db);
  db.handle = open_database_file(SH_DENYNONE);
  return db.handle >= 0;
}

// ------------------------------------------------ 4. record operations

void name_record_file(Database& db, int handle, const char* name) {
  for (NamedRecordFile& f : db.named_files)
    if (f.handle == handle && f.name != nullptr) f = NamedRecordFile{};
  if (name == nullptr) return;
  for (NamedRecordFile& f : db.named_files) {
    if (f.name == nullptr) {
      f = NamedRecordFile{handle, name};
      return;
    }
  }
}

void set_failed_write(Database& db, const char* name, uint32_t number) {
  db.failure = RecordFailure{name, number};
  db.failed = true;
}

RecordFailure failed_record(const Database& db) {
  return db.failed ? db.failure : RecordFailure{options.database_name, db.current_record};
}

// The name a failed transfer on handle reports: a named file's (its name
// part), or the database's.
static void note_failed_transfer(Database& db, int handle, uint16_t n) {
  for (const NamedRecordFile& f : db.named_files) {
    if (f.name != nullptr && f.handle == handle) {
      const char* base = f.name;
      for (const char* p = f.name; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
      set_failed_write(db, base, n);
      return;
    }
  }
  db.failed = false;
}

// The common part of the four operations.  Record 0 and a short transfer
// fail (and name the record); a failed positioning moves nothing.
static RecordMove transfer_record(Database& db, int handle, uint16_t n, UserRecord* buffer, bool writing) {
  if (n == 0) {
    db.failed = false;
    return RecordMove::failed;
  }
  uint32_t offset = uint32_t(n - 1) * uint32_t(RECORD_SIZE);
  if (dos_seek(handle, long(offset), 0) != long(offset)) return RecordMove::not_positioned;
  long moved = writing ? dos_write(handle, buffer, RECORD_SIZE) : dos_read(handle, buffer, RECORD_SIZE);
  if (moved != long(RECORD_SIZE)) {
    note_failed_transfer(db, handle, n);
    return RecordMove::failed;
  }
  return RecordMove::moved;
}

RecordMove read_user_record(Database& db, int handle, uint16_t n) {
  RecordMove moved = transfer_record(db, handle, n, &db.record, false);
  if (moved != RecordMove::moved) return moved;
  // Kept as read for the editor's write-back; a record of another file
  // (the save file, a copy) is nothing to merge with.
  if (handle == db.handle) {
    db.as_read = db.record;
    db.as_read_number = n;
  } else {
    db.as_read_number = 0;
  }
  db.dirty = false;
  if (repair_record(&db.record)) db.dirty = true;
  return moved;
}

RecordMove write_user_record(Database& db, int handle, uint16_t n) {
  if (repair_record(&db.record)) db.dirty = true;
  if (!db.dirty) return RecordMove::moved;
  RecordMove moved = transfer_record(db, handle, n, &db.record, true);
  if (moved == RecordMove::moved) db.dirty = false;
  return moved;
}

RecordMove read_spare_record(Database& db, int handle, uint16_t n) {
  RecordMove moved = transfer_record(db, handle, n, &db.spare, false);
  if (moved == RecordMove::moved) repair_record(&db.spare);
  return moved;
}

RecordMove write_spare_record(Database& db, int handle, uint16_t n) {
  repair_record(&db.spare);
  return transfer_record(db, handle, n, &db.spare, true);
}

std::string partial_record_path() {
  std::string path = database_file_path();
  size_t name = path.find_last_of("\\/:");
  name = name == std::string::npos ? 0 : name + 1;
  size_t dot = path.find('.', name);
  if (dot != std::string::npos) path.erase(dot);
  return path + ".BRP";
}

bool set_aside_partial_record(int handle, uint32_t length) {
  uint32_t partial = length % RECORD_SIZE;
  if (partial == 0) return true;
  std::vector<uint8_t> bytes(partial);
  long from = long(length - partial);
  if (dos_seek(handle, from, 0) != from || dos_read(handle, bytes.data(), partial) != long(partial))
    return false;
  std::string path = partial_record_path();
  int aside = open_with_retries(path.c_str(), DOS_WRITE | DOS_CREATE | DOS_PRIVATE, SH_DENYWR, 3);
  if (aside < 0) return false;
  dos_limit_mode_to(aside, database_file_path());  // part of a record: no more readers than the database
  bool ok = dos_seek(aside, 0, 2) >= 0 && dos_write(aside, bytes.data(), partial) == long(partial) &&
            dos_commit(aside) == 0;
  if (dos_close(aside) != 0) ok = false;
  // Its name too survives a power cut before the bytes are cut or covered.
  if (!ok || dos_commit_directory(path.c_str()) != 0) return false;
  dos_printf("Partial Record at End of %s Set Aside in %s (%u Bytes) ", options.database_name, path.c_str(),
             unsigned(partial));
  dos_sleep(1);
  return true;
}

void read_ahead_reset(Database& db) {
  db.ahead.count = 0;
}

RecordMove read_user_record_ahead(Database& db, uint16_t n) {
  ReadAhead& ahead = db.ahead;
  if (n == 0 || n < ahead.first || n >= ahead.first + ahead.count) {
    ahead.count = 0;
    uint32_t count = n >= 1 && n <= db.record_count ? db.record_count - n + 1 : 1;
    if (count > READ_AHEAD_RECORDS) count = READ_AHEAD_RECORDS;
    ahead.bytes.resize(size_t(count) * RECORD_SIZE);
    long offset = long(uint32_t(n > 0 ? n - 1 : 0) * uint32_t(RECORD_SIZE));
    long got = n == 0 || dos_seek(db.handle, offset, 0) != offset
                   ? -1
                   : dos_read(db.handle, ahead.bytes.data(), ahead.bytes.size());
    // Record 0, a failed position or a short read: the plain operation
    // gives its own answer.
    if (got < long(RECORD_SIZE)) return read_user_record(db, db.handle, n);
    ahead.first = n;
    ahead.count = uint32_t(got) / RECORD_SIZE;
  }
  std::memcpy(&db.record, ahead.bytes.data() + size_t(n - ahead.first) * RECORD_SIZE, RECORD_SIZE);
  db.dirty = false;
  if (repair_record(&db.record)) db.dirty = true;
  return RecordMove::moved;
}

// ------------------------------------------------ 5. find_database

// First pass for the index program; fills found with the path where it is.
static bool find_index_program(char* found, size_t size) {
  const char* name = options.index_program_name;
  if (!run_state.database_from_command_line) {
    char cwd[PATH_ROOM];
    if (current_directory(cwd, sizeof cwd) && join_path(found, size, cwd, name) && file_exists(found))
      return true;
  }
  const char* directories[] = {options.opus_path, run_state.program_dir, options.index_program_path};
  for (const char* directory : directories)
    if (join_path(found, size, directory, name) && file_exists(found)) return true;
  found[0] = 0;
  return false;
}

DatabaseCreation create_database(Database& db) {
  init_new_record(&db.record, uint32_t(current_time()));
  db.dirty = true;
  run_state.index_stale = true;
  dos_printf("%s NOT Found!\nCreate in Current Directory? [y,N] ", options.database_name);
  if (read_key_upper() != 'Y') return DatabaseCreation::declined;
  // Never created over a file that is there after all (a /U run does not
  // look in the current directory): an existing database is not truncated.
  int handle = dos_open(options.database_name, DOS_RDWR | DOS_CREATE | DOS_EXCLUSIVE_CREATE, SH_DENYNONE);
  if (handle < 0) {
    dos_printf("Could NOT Create %s!", options.database_name);
    return DatabaseCreation::failed;
  }
  if (dos_write(handle, &db.record, RECORD_SIZE) != long(RECORD_SIZE)) {
    dos_close(handle);
    return DatabaseCreation::failed;
  }
  dos_close(handle);
  // The buffer now holds what the file holds.
  db.dirty = false;
  char cwd[PATH_ROOM];
  current_directory(cwd, sizeof cwd);
  if (!set_path_field(options.database_path, cwd)) options.database_path[0] = 0;
  compare_with_host_user_file(db);
  return DatabaseCreation::created;
}

void compare_with_host_user_file(Database& db) {
  char full[PATH_ROOM];
  if (options.database_path[0]) {
    join_path(full, sizeof full, options.database_path, options.database_name);
  } else {
    char cwd[PATH_ROOM];
    current_directory(cwd, sizeof cwd);
    join_path(full, sizeof full, cwd, options.database_name);
  }
  db.live = same_dos_file(full, host_prm.user_file);
}

bool find_database(Database& db) {
  char index_found[PATH_ROOM];
  char candidate[PATH_ROOM];
  bool index_program_found = find_index_program(index_found, sizeof index_found);
  if (!index_program_found) {
    dos_printf("Could NOT Locate %s\n", options.index_program_name);
    dos_sleep(1);
  }

  bool found = false;
  // First place: the current directory, or the /U location.
  if (run_state.database_from_command_line) {
    found = join_path(candidate, sizeof candidate, options.database_path, options.database_name) &&
            file_exists(candidate);
  } else if (file_exists(options.database_name)) {
    found = true;
    char cwd[PATH_ROOM];
    current_directory(cwd, sizeof cwd);
    // Too long for the field: empty also means the current directory.
    if (!set_path_field(options.database_path, cwd)) options.database_path[0] = 0;
  }
  // Second place: the configured directory.
  if (!found)
    found = join_path(candidate, sizeof candidate, options.database_path, options.database_name) &&
            file_exists(candidate);

  if (!found) {
    // The host's parameter file again: it may name another user file.
    read_prm();
    if (!index_program_found) {
      index_program_found =
          join_path(index_found, sizeof index_found, options.database_path, options.index_program_name) &&
          file_exists(index_found);
      if (!index_program_found) {
        dos_puts("Still ");
        dos_printf("Could NOT Locate %s\n", options.index_program_name);
        dos_sleep(1);
      }
    }
    if (join_path(candidate, sizeof candidate, options.database_path, options.database_name) &&
        file_exists(candidate)) {
      found = true;
    } else if (join_path(candidate, sizeof candidate, run_state.program_dir, options.database_name) &&
               file_exists(candidate) && set_path_field(options.database_path, run_state.program_dir)) {
      found = true;
    }
  }

  if (index_program_found) {
    char directory[PATH_ROOM];
    directory_part(directory, sizeof directory, index_found);
    set_path_field(options.index_program_path, directory);
  }

  compare_with_host_user_file(db);
  return found;
}
