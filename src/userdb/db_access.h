// The user database and the save file: finding and opening the database, its
// length and record count, and the four record operations through which every
// record moves (each applies the repairs).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/lease.h"
#include "userdb/user_record.h"

// The file and record number a failed transfer names (file nullptr: the
// database, by its name in the options).
struct RecordFailure {
  const char* file = nullptr;
  uint32_t number = 0;
};

// The records the passes that walk the file (find, the report) have read
// ahead: records first .. first + count - 1 in bytes.
struct ReadAhead {
  std::vector<uint8_t> bytes;
  uint32_t first = 0;
  uint32_t count = 0;
};

// A file besides the database (the save file) whose records move through
// the four operations, named for the message of a failed transfer.
struct NamedRecordFile {
  int handle = -1;
  const char* name = nullptr;
};

// The open user database.  Start-up (and brakutil, and each test) owns one
// and hands it to the editor and the passes; nothing below keeps it.
struct Database {
  // The database open read-write and shared, or -1.
  int handle = -1;
  // Byte length measured right after each open or reopen.
  uint32_t length = 0;
  // length / 1024.
  uint16_t record_count = 0;
  // The number of the record in record, from 1.
  uint16_t current_record = 0;
  // The record on screen, and the second buffer (swap, sort, restore, guard).
  UserRecord record{};
  UserRecord spare{};
  // Set when record differs from the stored record.
  bool dirty = false;
  // The bytes read_user_record last read into record from the database,
  // before the repairs, and their record number (0: record holds no record
  // read from the database).  The write-back merge compares with them.
  UserRecord as_read{};
  uint16_t as_read_number = 0;
  // The database is the host's own user file.
  bool live = false;
  ReadAhead ahead;
  // The last failed transfer (failed false: none since the last success
  // of a named file).
  bool failed = false;
  RecordFailure failure;
  NamedRecordFile named_files[4];
  // The records the operator tagged (userdb/tag_set).
  std::vector<uint8_t> tags;
  // The processes found holding the database when the last exclusive open
  // failed (open_database_exclusive).
  std::vector<FileHolder> holders;
};

// What a record operation did.  A failed positioning moved nothing and the
// file is as it was; a failed transfer (record 0, a short read or write)
// may have moved part of a record, and db.failure names it.  The caller
// decides what either means: userdb/journal's record_moved ends the
// program the usual way.
enum class RecordMove { moved, not_positioned, failed };

// Largest record count the 16-bit count can hold.
constexpr uint32_t MAX_RECORDS = 65534;

// The search for the database, which creates, opens and ends nothing: the
// index program and the database in their places (the host parameter file
// read again when the first two fail), database_path, index_program_path
// and db.live set.  False when the database is in none of its places.
// (Start-up's locate_database, userdb/locate.h, creates or ends.)
bool find_database(Database& db);
// The create prompt, when the database is nowhere: "%s NOT Found!" and
// "Create in Current Directory? [y,N]"; on Y a one-record database holding
// the new-user record (in db.record) in the current directory, which
// becomes database_path.  Ends nothing: declined or failed ("Could NOT
// Create %s!") is the caller's to act on.
enum class DatabaseCreation { created, declined, failed };
DatabaseCreation create_database(Database& db);
// Sets db.live: the database named by the options is the host's own user
// file.
void compare_with_host_user_file(Database& db);
// Opens database_path + database_name with the given share mode (3 attempts,
// 500 ms apart); returns the handle or -1.  Sets nothing.  SH_DENYALL is
// the open of a pass that holds the database: it also takes the kernel's
// write lease on the handle (platform/lease.h), so that no other process
// on this machine opens the file until the handle is closed; another
// process having the file open then counts as a sharing violation.  The
// shared database_handle must be closed first (the lease needs the handle
// to be this process's only open of the file), and while the handle is
// held the program must not open the file again.  Where the file allows no
// lease, the pass is guarded by the share locks alone, said once a run.
int open_database_file(int share);
// open_database_file(SH_DENYALL) for a pass, which also keeps in
// db.holders the processes found holding the file when it fails.
int open_database_exclusive(Database& db);
// After a failed exclusive open: the processes found holding the database
// ("%s In Use by Process %s", pid and command), on the prompt line or as a
// line of the log; nothing when /proc showed none.
void report_database_holders(const Database& db);

// Asked by a pass between its steps while it holds the database with
// sharing denied, with the part of its work done (done of total steps):
// true when another process has asked for the file and the pass must stop
// now -- it waited for the operator after the request, or at its pace it
// would not finish before the kernel breaks the lease.  A pass that is not
// told to stop finishes and gives the file back as it always does.
bool exclusive_pass_must_yield(uint64_t done, uint64_t total);
// True once the pass has been told to stop (until the database is closed).
bool exclusive_pass_yielding();
// What count_records found.
enum class RecordCount { counted, unmeasured, oversized };
// Measures db.length and db.record_count after an open or reopen.  A
// database of more than MAX_RECORDS records is refused before anything is
// written (oversized: nothing set); one whose handle cannot be measured is
// as good as not opened (unmeasured).  The caller ends: userdb/ending's
// count_records_or_end.
RecordCount count_records(Database& db);
// After a recount: the host's index is stale when the count differs from
// the one it was last built for.
void check_index_count(const Database& db);
// Closes db.handle when open (and with it the lease it carries).
void close_database(Database& db);
// Reopens the database shared after an exclusive pass or a child program;
// false when it cannot be opened (db.handle is then -1).  Closes db.handle
// first (an exclusive handle kept elsewhere must be closed by its owner:
// this process's own lock would refuse the shared open).  The caller counts
// the records again.
bool reopen_database_shared(Database& db);

// For a path that exists but is no regular file, the word for what it is
// ("Directory", "Device", "Pipe"); nullptr for a regular file or nothing.
// Only regular files hold records: a FIFO would block the program, a device
// or directory never gives whole records.
const char* non_file_kind(const char* path);

// Names a file besides the database (the save file) whose records move
// through the four operations, for the message of a failed transfer;
// nullptr forgets the handle.
void name_record_file(Database& db, int handle, const char* name);
// The file and the record number of the last failed transfer (or of
// another failed write a pass reports): the database's name and
// db.current_record unless another file failed.
RecordFailure failed_record(const Database& db);
// Sets them for a failed write outside the four operations.
void set_failed_write(Database& db, const char* name, uint32_t number);

// The four record operations, which apply the repairs.  Record n of the
// file on handle moves into or out of db.record (the user operations,
// which keep db.dirty and, for the database's own handle, db.as_read) or
// db.spare.  A user write of a record that is not dirty writes nothing.
RecordMove read_user_record(Database& db, int handle, uint16_t n);
RecordMove write_user_record(Database& db, int handle, uint16_t n);
RecordMove read_spare_record(Database& db, int handle, uint16_t n);
RecordMove write_spare_record(Database& db, int handle, uint16_t n);

// Bytes after the last whole record (a partial record) belong to no
// record, but they are never destroyed silently: before a pass covers them
// with a new record or cuts them off, they are appended to a file beside
// the database, its name with the extension BRP (USER.DAT -> USER.BRP),
// which is committed, and the program says so:
// "Partial Record at End of %s Set Aside in %s (%u Bytes) ".  handle is the
// database's, length its length now.  False when the bytes could not be
// set aside (the pass must then not go on); true when there were none.
bool set_aside_partial_record(int handle, uint32_t length);
// The DOS path of that file.
std::string partial_record_path();

// A pass that walks the database (find, the report) reads record n into
// db.record as read_user_record does, but through a read-ahead of up to
// READ_AHEAD_RECORDS records fetched with one call (db.ahead).
// read_ahead_reset forgets what was read ahead: call it before each pass
// (and after any write the pass makes).
constexpr uint32_t READ_AHEAD_RECORDS = 256;
RecordMove read_user_record_ahead(Database& db, uint16_t n);
void read_ahead_reset(Database& db);

// database_path + database_name (the current directory when the path is
// empty is left to DOS); static buffer.
const char* database_file_path();
