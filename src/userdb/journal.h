// The rollback journal of the passes that rewrite the user database.
//
// Every operation that overwrites, appends to or cuts the database, the save
// file or the purge log (sort, zap, restore, global change, expiration reset,
// add user, swap, and the renames of the per-user files that follow a sort or
// a zap) keeps a journal beside the database while it works: the database's
// file name with its extension replaced by BRJ (USER.DAT -> USER.BRJ), in
// the database's directory.  The host never uses that name.
//
// The ordering rule.  Nothing the journal undoes is changed before the
// entry that undoes it is on the disk:
//
//   - journal_begin writes the header, commits the journal (fdatasync) and
//     then the directory that holds it (fsync), so that after a power cut
//     the journal is found wherever a change of the pass survived;
//   - a pass collects the undo entries of one phase (a run of records, or a
//     batch of renames), writes them with one call followed by a commit
//     marker, and commits the journal once (journal_flush); only then does
//     it overwrite, cut or rename what those entries undo;
//   - a record noted as moved (its copy stands for it) is overwritten only
//     once its copy has reached the disk: each flush after one that wrote
//     such notes commits the database and the save file first, and a
//     record whose copy is written in the same phase as its own place gets
//     its bytes kept instead;
//   - renames are planned into the journal (journal_rename), made after the
//     flush that commits them, and the directory is committed after each
//     batch;
//   - journal_commit commits the changed files and the directories of the
//     files the pass created, then deletes the journal and commits its
//     directory.
//
// The syncs a pass makes thus grow with its phases, not with its records.
// Until the journal is deleted it can put every file back as it was when the
// pass began: after a failed write in the same run (journal_rollback), or at
// the next start of the program when the run was killed or the power failed
// (recover_interrupted_pass).
//
// File layout (little-endian, packed):
//
//   JournalHeader          magic "BRAKJRN" + 0x1A, version 2, the operation,
//                          the length of the database, of the save file and
//                          of the purge log when the pass began (or that the
//                          pass created them: undo deletes them again), the
//                          names of the save file and the purge log in the
//                          database's directory, and a checksum over the
//                          header (the low 32 bits of XXH3-64).
//   JournalEntry + payload, repeated:
//     ENTRY_RECORD         file (database or save file), record number n,
//                          payload: the original bytes at (n - 1) * 1024
//                          (1024, or fewer for a partial record at the end).
//     ENTRY_RENAME         a rename of a per-user file planned: payload the
//                          file's identity (u64, the inode) then
//                          "from\0to\0" (names in the host's directory).
//     ENTRY_MOVED          database records whose original bytes are not
//                          kept here because a copy lies elsewhere (the zap
//                          moves records down and into the save file):
//                          payload JournalMove entries, each the original
//                          record number, where its copy is, and the
//                          checksum of the 1024 bytes of the copy.  A record
//                          the zap changed as it moved it (a repair, a
//                          demotion) has an ENTRY_PATCH of its original
//                          number besides: undo puts the copy back, then the
//                          patch turns it into the original.
//     ENTRY_PATCH          a database record changed in place (global
//                          change, expiration reset): number n, payload one
//                          or more spans, each the offset in the record
//                          (u16), its length L (u16, at least 1), the L
//                          original bytes and the L bytes the pass writes
//                          there.  Undo puts a span's original bytes back
//                          only where the record holds, over the whole span,
//                          the bytes the pass wrote: a span the pass never
//                          wrote, or that the host wrote since, stays as it
//                          is.  A record may have several patch entries
//                          (the reset journals again when the host changed
//                          the record between the plan and the write); undo
//                          takes them last first.
//     ENTRY_COMMIT         the end of one flush: number the flush's sequence
//                          (0 for the header's own, then 1, 2, ...), payload
//                          the entry's own offset in the file (u64).
//   Each entry carries a checksum over its first 12 bytes and its payload.
//
// What was committed is what lies before the last sound commit marker.
// Entries after it are the torn tail of a flush that never finished (a
// power cut keeps any part of them, or none): nothing they undo was
// changed yet, and recovery leaves them out.  A journal is damaged only
// when its committed part is wrong: a bad header with a sound commit marker
// after it, markers out of sequence, or a bad entry with a sound commit
// marker later in the file.  Recovery then refuses and touches nothing.
//
// Undo is idempotent, so a recovery killed at any point and run again ends
// in the same state: records get their original bytes (a moved record only
// from a copy that still holds them), lengths are set, and the renamed files
// are found by identity under any of the names the journal mentions and put
// back under their first names, wherever the interrupted run left them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "userdb/db_access.h"

// What the journal undoes; the names appear in the recovery line.
enum JournalOperation : uint16_t {
  JOURNAL_SORT = 1,
  JOURNAL_ZAP = 2,
  JOURNAL_RESTORE = 3,
  JOURNAL_GLOBAL_CHANGE = 4,
  JOURNAL_EXPIRATION = 5,
  JOURNAL_ADD_USER = 6,
  JOURNAL_SWAP = 7,
  JOURNAL_IMPORT = 8,  // brakutil import and set
};

// The files whose records an ENTRY_RECORD can hold.
enum JournalFile : uint16_t { JOURNAL_DATABASE = 0, JOURNAL_SAVE_FILE = 1 };

enum JournalEntryKind : uint16_t {
  ENTRY_RECORD = 1,
  ENTRY_RENAME = 2,
  ENTRY_RENAME_RESULT = 3,  // version 1 only
  ENTRY_MOVED = 4,
  ENTRY_PATCH = 5,
  ENTRY_COMMIT = 6,
};

constexpr uint16_t JOURNAL_VERSION = 2;
// The file field of a commit marker ("MC"), so that a marker can be found
// behind a bad entry.
constexpr uint16_t JOURNAL_COMMIT_TAG = 0x434D;
// The length fields of a file that did not exist when the pass began (or
// that the pass does not touch, see the flags).
constexpr uint32_t JOURNAL_NO_FILE = 0xFFFFFFFFu;

#pragma pack(push, 1)
struct JournalHeader {
  char magic[8];                 //   0 "BRAKJRN\x1A"
  uint16_t version;              //   8 JOURNAL_VERSION
  uint16_t operation;            //  10 JournalOperation
  uint32_t database_length;      //  12 bytes when the pass began
  uint32_t save_length;          //  16 bytes, or JOURNAL_NO_FILE: created by the pass
  uint32_t log_length;           //  20 bytes, or JOURNAL_NO_FILE: created by the pass
  uint16_t flags;                //  24 JOURNAL_HAS_SAVE, JOURNAL_HAS_LOG
  char save_name[DOS_MAX_PATH];  //  26 the save file's name in the database's directory
  char log_name[DOS_MAX_PATH];   // 286 the purge log's name there
  uint32_t checksum;             // 546 checksum of bytes 0 to 545
};
struct JournalEntry {
  uint16_t kind;      //  0 JournalEntryKind
  uint16_t file;      //  2 JournalFile (records)
  uint32_t number;    //  4 record number from 1; a rename's result
  uint32_t length;    //  8 payload bytes that follow
  uint32_t checksum;  // 12 checksum of bytes 0 to 11 and the payload
};
// A record of the database whose copy lies elsewhere.  Undo puts the copy
// back at the original number, originals from the highest number down (a
// copy lies at a lower number or in the save file, and no copy is
// overwritten before it has been used); a copy whose checksum differs was
// never written, and then the original was never overwritten either.
struct JournalMove {
  uint32_t original;  // 0 record number in the database
  uint32_t location;  // 4 record number of the copy; bit 31 set: in the save file
  uint32_t checksum;  // 8 checksum of the 1024 bytes
};
#pragma pack(pop)
static_assert(sizeof(JournalMove) == 12);
constexpr uint32_t JOURNAL_IN_SAVE_FILE = 0x80000000u;
static_assert(sizeof(JournalHeader) == 550);
static_assert(offsetof(JournalHeader, version) == 8);
static_assert(offsetof(JournalHeader, operation) == 10);
static_assert(offsetof(JournalHeader, database_length) == 12);
static_assert(offsetof(JournalHeader, save_length) == 16);
static_assert(offsetof(JournalHeader, log_length) == 20);
static_assert(offsetof(JournalHeader, flags) == 24);
static_assert(offsetof(JournalHeader, save_name) == 26);
static_assert(offsetof(JournalHeader, log_name) == 286);
static_assert(offsetof(JournalHeader, checksum) == 546);
static_assert(sizeof(JournalEntry) == 16);
static_assert(offsetof(JournalEntry, number) == 4);
static_assert(offsetof(JournalEntry, length) == 8);
static_assert(offsetof(JournalEntry, checksum) == 12);

constexpr uint16_t JOURNAL_HAS_SAVE = 0x0001;
constexpr uint16_t JOURNAL_HAS_LOG = 0x0002;

// A file besides the database that a pass changes: its DOS path, its open
// handle, and whether the pass created it (undo then deletes it).  A file
// the pass creates may be given with handle -1 and created before it exists,
// its handle given later with journal_attach.
struct JournalTarget {
  const char* path;
  int handle;
  bool created;
};

// The journal's DOS path for a database path: the extension replaced by BRJ
// ("C:\BBS\USER.DAT" -> "C:\BBS\USER.BRJ"; a name without one gets it).
std::string journal_path_for(const char* database_dos_path);

// True between journal_begin and journal_commit or journal_rollback.
bool journal_active();

// Starts the journal of a pass on the database behind database (a handle
// open for reading and writing, normally database_handle), with the save
// file and the purge log when the pass changes them (nullptr otherwise).
// Writes the header and commits it.  False (nothing changed, no journal
// left) when the journal cannot be written; journal_failed_name() then
// names it.
bool journal_begin(JournalOperation operation, int database, const JournalTarget* save,
                   const JournalTarget* log);

// The handles of a save file and a purge log that the pass creates after
// journal_begin: their targets were given with created set and handle -1,
// so that the journal on disk knows them before they exist.  -1 leaves a
// handle as it is.  Their names are then made durable (the directory
// synced): a record whose copy lies in a new save file must not be
// overwritten before the file itself survives a power cut.  False when the
// directory cannot be synced (journal_failed_name names it).
bool journal_attach(int save, int log);

// Keeps the original bytes of records first .. first + count - 1 of a file
// for the next journal_flush: records already kept and records beyond the
// file's length when the pass began are skipped (undo cuts the file back).
// Reads them from the file with one call.  False when they cannot be read.
bool journal_keep_records(JournalFile file, uint32_t first, uint32_t count);
// The same for one record whose original bytes the caller holds.
void journal_keep_record_bytes(JournalFile file, uint32_t n, const void* original);
// Keeps what a change in place of database record n alters, once per
// record: the runs of bytes that differ between original and changed (both
// 1024 bytes; runs less than PATCH_GAP bytes apart are kept as one).
// Nothing when they are equal or the record is kept already.
void journal_keep_record_change(uint32_t n, const void* original, const void* changed);
// A span of a change in place: offset and length within the record.
struct PatchSpan {
  uint16_t offset;
  uint16_t length;
};
static_assert(sizeof(PatchSpan) == 4);
constexpr uint16_t PATCH_GAP = 4;
// Keeps a change in place of database record n as the given spans (in
// increasing order, not overlapping), with the original and the written
// bytes taken from original and changed (both 1024 bytes), for the next
// journal_flush.  Unlike journal_keep_record_change it adds an entry even
// when the record has one: a pass that found the record changed under it
// journals the new change before it writes it.
void journal_keep_record_patch(uint32_t n, const PatchSpan* spans, size_t count, const void* original,
                               const void* changed);
// Notes that the original bytes of database record `original` (given) are
// copied, unchanged, to record `location` of the database (a lower number)
// or of the save file, by the writes of this phase: the copy stands for
// them, and the record may be overwritten after the next journal_flush.
void journal_note_moved(uint32_t original, JournalFile where, uint32_t location, const void* bytes);
// The same for a record the pass changes as it copies it (a repair, a
// demotion): written (1024 bytes) is what the copy at location holds, bytes
// the original.  The journal notes the copy and keeps, as a patch of record
// `original`, the spans in which the two differ: undo puts the copy back at
// the original number, then the patch turns it into the original again.
void journal_note_moved_changed(uint32_t original, JournalFile where, uint32_t location, const void* bytes,
                                const void* written);
// True when record n of the file is in the journal (or beyond its original
// length), so that it may be overwritten once the journal is flushed.
bool journal_record_kept(JournalFile file, uint32_t n);

// Writes the kept records with one call and a commit marker and commits
// the journal (the database and the save file first when this phase
// overwrites a record whose copy an earlier phase wrote), then makes the
// planned renames: call it before the first overwrite of each phase.  False
// on a failed write (journal_failed_name names the file).
bool journal_flush();

// True for a name the journal may rename in the host's directory: a
// per-user file "<record>.<ext>" (BBS, GBS, their OLD and OLG names, and the
// OL$ and OG$ names an older OLD or OLG waits under during a zap)
// or the program's own parking names BRAK$TMP.CWF and BRAK$UND.CWF (upper
// case).
bool journal_name_allowed(const char* name);

// Plans a rename of a per-user file under the journal (both names in the
// host's directory, options.opus_path, and allowed above; any other rename
// is refused with -1): the rename is made
// by the next journal_flush, after the entry that undoes it is committed,
// and the directory is committed after the batch.  Returns 0 (planned).  A
// planned rename that fails when it is made ends the pass through
// end_failed_pass (everything put back, the per-user files included).
// Without an active journal, a plain dos_rename and its result.
int journal_rename(const char* from, const char* to);

// The end of a pass: commits the changed files, then deletes the journal.
// False when a commit failed; everything has then been put back
// (journal_rollback) or, when even that failed, the journal is left for the
// next start.
bool journal_commit();

// Puts every file back as it was when the pass began, from the journal's
// own file (records kept but not yet flushed were never overwritten), then
// deletes the journal.  The handles given to journal_begin stay open.
// False when undo itself failed: the journal is then left for the next
// start.
bool journal_rollback();

// Ends the program after a failed write of a journaled pass: every file
// put back first, then fatal_exit 3 naming the file that failed
// ("Writing Record (%d: %s)" with its name part and the record number).
[[noreturn]] void end_failed_pass(const char* file_name, uint32_t number);

// The journal of a small pass on db.handle (add user, swap): begins, keeps
// records a and b of the database (0: none) and flushes; ends the program
// through end_failed_pass when the journal cannot be written.
void begin_small_pass(const Database& db, JournalOperation operation, uint32_t a, uint32_t b);
// Commits the journaled pass; ends the program through end_failed_pass
// when that fails (everything then put back).
void finish_pass();

// ---- Phases of a pass over the database's records.

// Records per phase: read with one call, their originals in the journal
// with one flush, written back with one call per run of consecutive
// records.  4096 (4 MB): a zap that moves records down by fewer places
// than a phase holds keeps the bytes of the records it moves within the
// phase, so its phases are at most this long and end earlier once the
// records have moved far enough (zap.cpp); the tests make it small to see
// several phases.
extern uint32_t phase_records;

// The records of one phase to be written, in runs of consecutive numbers,
// each written with one call.  A run's bytes are pieces: copies made as the
// records were staged (in bytes), or records that stay where they are in
// the pass's memory until the phase is written (the buffers are kept from
// phase to phase).
struct PhaseRun {
  uint32_t first;
  uint32_t count;
  size_t piece;  // its first piece in PhaseWrites::pieces
};
struct PhasePiece {
  const uint8_t* from;  // the bytes, or nullptr: PhaseWrites::bytes from offset on
  size_t offset;
  size_t length;
};
struct PhaseWrites {
  std::vector<PhaseRun> runs;
  std::vector<PhasePiece> pieces;
  std::vector<uint8_t> bytes;
};

// Adds record n (1024 bytes, copied) to the phase's writes.
void stage_record(PhaseWrites* phase, uint32_t n, const void* record);
// Adds record n to the phase's writes from where it is: the 1024 bytes at
// record stay as they are until write_phase.
void stage_record_in_place(PhaseWrites* phase, uint32_t n, const void* record);
// The end of a phase: the originals of the staged records go to the
// journal, which is flushed; then the runs are written to handle (the
// journal's database).  A failure ends the program (end_failed_pass).
void write_phase(PhaseWrites* phase, int handle);
// Database records first .. first + count - 1 as they were before the
// pass, held by the pass at bytes: the journal keeps them from there rather
// than read them again.  The pass vouches that it wrote none of them before
// it read them, and that the bytes stay until it puts other records in the
// slot (or the journal ends).  Slot 0 or 1: a pass reading into two
// buffers in turn names each.
constexpr int JOURNAL_AT_HAND_SLOTS = 2;
void journal_originals_at_hand(int slot, uint32_t first, uint32_t count, const void* bytes);
// Database records 1 .. count are read from view when the journal keeps
// them (nullptr: no longer).  The pass vouches that it writes a record only
// once the journal has kept it, so what the view shows of a record not yet
// kept is what it was before the pass.
void journal_originals_in_view(DosView* view, uint32_t count);
// Reads records first .. first + count - 1 of a file with one call; a
// short read puts a journaled pass back and ends the program (errorlevel
// 2, naming record first of the database).
void read_record_run(int handle, uint32_t first, uint32_t count, std::vector<uint8_t>* bytes);

// The end of a pass whose files are committed already and whose last
// change cannot be undone (the restore's deletion of the save file): only
// the journal goes.  A journal that stays is found complete at the next
// start.
void journal_forget_committed();

// Closes the journal without undoing or deleting it: what a killed run
// leaves behind.  For the tests.
void journal_abandon();

// Bytes written to journal files by this process (headers and flushes),
// for the benchmarks.
uint64_t journal_bytes_written();

// The name of the file whose write failed in the journal's own work (the
// journal itself), or nullptr.
const char* journal_failed_name();

// What recovery found; the count of records put back.
enum RecoveryResult {
  RECOVERY_NONE,
  RECOVERY_UNDONE,
  RECOVERY_COMPLETED,
  RECOVERY_DAMAGED,
  RECOVERY_FAILED,
  RECOVERY_BUSY,     // the journal is held by another task's pass: nothing done
  RECOVERY_REFUSED,  // not a journal this program may act on (reason): nothing done
};
struct RecoveryReport {
  RecoveryResult result;
  uint16_t operation;
  uint32_t records_restored;
  uint32_t files_renamed_back;
  const char* reason;  // RECOVERY_REFUSED: why
};

// The most bytes a journal of any database can hold (every record of the
// database and of the save file kept once, and the renames of a sort of all
// of them); a longer file is refused before anything of it is read.
uint64_t journal_size_limit();

// Recovery of the journal beside a database, with the database not open
// in this process: opens the files itself with sharing denied (the
// database under the kernel's write lease too, where it can be had), puts
// them back, deletes the journal.  Prints nothing.  Nothing is done (the journal
// kept) for a journal that is not owned by the effective user or that group
// or others may write, one longer than journal_size_limit, one of version 1
// (its names are paths the program no longer trusts), or one that names
// anything but this configuration's save file and purge log (beside the
// database) and per-user files of the host's directory
// (journal_name_allowed): RECOVERY_REFUSED with the reason.
RecoveryReport recover_journal(const char* database_dos_path);

// Start-up's call, right after the database is located and opened and
// before any record is read: when a journal of an interrupted pass is
// there, the files are put back and one line says so; a damaged journal
// ends the program (errorlevel 5) with everything left as it is.  The
// database is open shared again afterwards (db.handle).
void recover_interrupted_pass(Database& db);

// ---- The usual answers to a record operation (userdb/db_access).

// moved: true.  Not positioned: warning 12 ("Error: " and its text, a
// pause), false, nothing moved.  Failed: the journaled pass (when one is
// active) put back while every file is still open, the file on handle
// closed (db.handle -1 when it was the database's), and the ending of
// code 2 (a read) or 3 (a write) naming the record that failed.
bool settle_record_move(Database& db, int handle, RecordMove result, bool writing);
// The four operations and the read-ahead, each settled so.
bool read_or_end(Database& db, int handle, uint16_t n);
bool write_or_end(Database& db, int handle, uint16_t n);
bool read_spare_or_end(Database& db, int handle, uint16_t n);
bool write_spare_or_end(Database& db, int handle, uint16_t n);
bool read_ahead_or_end(Database& db, uint16_t n);

// ---- The end of an exclusive pass.

// The stop of a pass told to yield (exclusive_pass_must_yield): the pass's
// journal (when one is active) puts every file back, the exclusive handle
// is closed, which hands the file to the process waiting for it, and "%s
// Wanted by Another Program: %s Undone." says so (pass_name "Sort",
// "Purge", ...).  A failed undo ends the program (end_failed_pass).  The
// caller then reopens the database shared and closes its own files.
void yield_exclusive_pass(Database& db, const char* pass_name);
// The end of an exclusive pass: reopened shared, counted, the index count
// checked, and record 1 (when there is one) loaded as the current record;
// errorlevel 5 when it cannot be reopened.
void reopen_shared_at_first_record(Database& db);

// The one line of recovery for a report ("Interrupted Sort Undone: 12
// Records Restored."); empty for RECOVERY_NONE.
std::string recovery_line(const RecoveryReport& report);
