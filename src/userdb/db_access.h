// The user database and the save file: finding and opening the database, its
// length and record count, and the four record operations through which every
// record moves (each applies the repairs).
#pragma once

#include <cstdint>
#include <string>

#include "userdb/user_record.h"

// The open user database (read-write, shared), or -1.
extern int database_handle;
// Byte length measured right after each open or reopen.
extern uint32_t database_length;
// database_length / 1024.
extern uint16_t record_count;
// The number of the record in record_buffer, from 1.
extern uint16_t current_record;
// The record on screen, and the second buffer (swap, sort, restore, guard).
extern UserRecord record_buffer;
extern UserRecord spare_record_buffer;
// Set when record_buffer differs from the stored record.
extern bool record_dirty;
// The bytes read_user_record last read into record_buffer from the database,
// before the repairs, and their record number (0: the buffer holds no record
// read from the database).  The write-back merge compares with them.
extern UserRecord loaded_record;
extern uint16_t loaded_record_number;
// The database is the host's own user file.
extern bool live_database;

// Largest record count the 16-bit count can hold.
constexpr uint32_t MAX_RECORDS = 65534;

// Finds (or offers to create) and opens the database; ends the program when
// it cannot.
void locate_database();
// The search of locate_database without its ending: the index program and
// the database in their places (the host parameter file read again when the
// first two fail), database_path, index_program_path and live_database
// set.  Creates, opens and ends nothing; false when the database is in none
// of its places.
bool find_database();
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
// After a failed exclusive open: the processes found holding the database
// ("%s In Use by Process %s", pid and command), on the prompt line or as a
// line of the log; nothing when /proc showed none.
void report_database_holders();

// Asked by a pass between its steps while it holds the database with
// sharing denied, with the part of its work done (done of total steps):
// true when another process has asked for the file and the pass must stop
// now -- it waited for the operator after the request, or at its pace it
// would not finish before the kernel breaks the lease.  A pass that is not
// told to stop finishes and gives the file back as it always does.
bool exclusive_pass_must_yield(uint64_t done, uint64_t total);
// True once the pass has been told to stop (until the database is closed).
bool exclusive_pass_yielding();
// The stop: the pass's journal (when one is active) puts every file back,
// the exclusive handle is closed, which hands the file to the process
// waiting for it, and "%s Wanted by Another Program: %s Undone." says so
// (pass_name "Sort", "Purge", ...).  A failed undo ends the program
// (end_failed_pass).  The caller then reopens the database shared and
// closes its own files.
void yield_exclusive_pass(const char* pass_name);
// Measures database_length and record_count after an open or reopen.  A
// database of more than MAX_RECORDS records is refused before anything is
// written: "Error: %s%s Holds More Than 65534 Records\n", the database
// closed, errorlevel 5 (finish_program's ending).
void count_records();
// After a recount: the host's index is stale when the count differs from
// the one it was last built for.
void check_index_count();
// Closes database_handle when open (and with it the lease it carries).
void close_database();
// Reopens the database shared after an exclusive pass or a child program;
// fatal_exit code 5 on failure.  Then counts.  Closes database_handle first
// (an exclusive handle kept elsewhere must be closed by its owner: this
// process's own lock would refuse the shared open).
void reopen_database_shared();
// The end of an exclusive pass: reopened shared, counted, the index count
// checked, and record 1 (when there is one) loaded as the current record.
void reopen_shared_at_first_record();

// For a path that exists but is no regular file, the word for what it is
// ("Directory", "Device", "Pipe"); nullptr for a regular file or nothing.
// Only regular files hold records: a FIFO would block the program, a device
// or directory never gives whole records.
const char* non_file_kind(const char* path);

// Names a file besides the database (the save file) whose records move
// through the four operations, for the message of a failed transfer;
// nullptr forgets the handle.
void name_record_file(int handle, const char* name);
// The file and the record number of the last failed transfer (or of
// another failed write a pass reports through fatal_exit 2 or 3): the
// database's name and current_record unless another file failed.
const char* failed_file_name();
uint32_t failed_record_number();
// Sets them for a failed write outside the four operations.
void set_failed_write(const char* name, uint32_t number);

// A failed read or write while a pass is journaled first puts every file
// back (journal_rollback), then ends the program as below.
void read_user_record(int handle, uint16_t n);
void write_user_record(int handle, uint16_t n);
void read_spare_record(int handle, uint16_t n);
void write_spare_record(int handle, uint16_t n);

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
// record_buffer as read_user_record does, but through a read-ahead of up
// to READ_AHEAD_RECORDS records fetched with one call.  read_ahead_reset
// forgets what was read ahead: call it before each pass (and after any
// write the pass makes).
constexpr uint32_t READ_AHEAD_RECORDS = 256;
void read_user_record_ahead(uint16_t n);
void read_ahead_reset();

// database_path + database_name (the current directory when the path is
// empty is left to DOS); static buffer.
const char* database_file_path();
