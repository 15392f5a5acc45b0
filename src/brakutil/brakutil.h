// brakutil, the companion command-line tool of brak17: what its commands
// share.  The data goes to standard output (or --output), every message to
// standard error (the platform's tool mode sends the program's own printed
// text there).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "userdb/db_access.h"
#include "userdb/user_record.h"

// The exit codes (see the man page).
constexpr int EXIT_CLEAN = 0;       // done; check: nothing found
constexpr int EXIT_FOUND = 1;       // check: something found
constexpr int EXIT_UNREADABLE = 2;  // the host, the database or an output could not be read or written
constexpr int EXIT_REFUSED = 1;     // import, set: a value refused, nothing written
constexpr int EXIT_ONLINE = 8;      // import, set: a row changes a user on line, nothing written
constexpr int EXIT_USAGE = 64;      // a bad brakutil command line

// ------------------------------------------------------------ host.cpp

// What the commands were told about the host.
struct HostRequest {
  const char* database;  // --database PATH (host or DOS form), or nullptr
  bool verbose;          // -v: export says what the editor would repair
};

// Finds the host as brak17 does (BRAK17_INI or the option file, OPUS, the
// host parameter file, BRAK_DRIVES), then takes --database as brak17 takes
// /U.  Writes nothing.  False (said on standard error) when the option file
// was there but could not be read or --database names no DOS file.
bool find_host(const HostRequest& request);
// After find_host (and any switches): finds the database in brak17's
// places; false when it is in none.
bool find_host_database(Database& db);

// The records of a file, read shared with the host (nothing is written).
struct RecordFile {
  std::string dos_path;
  std::vector<UserRecord> records;  // every whole record, as stored
  uint32_t trailing_bytes = 0;      // bytes after the last whole record
};
// Reads every record of dos_path; false with a message when it cannot be
// opened or read.
bool read_record_file(const std::string& dos_path, RecordFile* file);

// A DOS path as the host names it ("/srv/bbs/USER.DAT"), for messages;
// the DOS form when no drive maps it.
std::string host_path_text(const char* dos_path);
// The database's host path, with its DOS form in parentheses when the
// option file, not --database, named it.
std::string database_path_text(const HostRequest& request);

// brakutil: message on standard error, formatted like brak17's dos_printf.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------- fields.cpp

// One finding about a record or the database.
struct Finding {
  uint32_t record;     // record number from 1; 0 for the database as a whole
  std::string kind;    // repair, unterminated, out_of_range, duplicate_user_id,
                       // duplicate_name, reuse, purge, partial_record, journal,
                       // stale_index, online
  std::string field;   // the field concerned, or ""
  std::string detail;  // what was found, in words
};

// The findings of one record as stored: the repairs the editor makes when
// it loads and shows it (and how), text fields without their terminator,
// values that have no name or lie outside the editor's range.
void record_findings(const UserRecord& stored, uint32_t number, std::vector<Finding>* out);

// The record as the editor shows it: the load-time repairs and the
// expiration mode's repair applied.
UserRecord shown_record(const UserRecord& stored);

// One exported value.
enum ValueKind : uint8_t { VALUE_TEXT, VALUE_NUMBER, VALUE_BOOL, VALUE_NULL };
struct FieldValue {
  ValueKind kind;
  std::string text;  // UTF-8 text, a number literal, "true" or "false"
};

// The export's fields, in the order of export_field_names.
enum ExportField : uint8_t {
  FIELD_RECORD,
  FIELD_NAME,
  FIELD_ALIAS,
  FIELD_CITY,
  FIELD_ADDRESS,
  FIELD_PHONE,
  FIELD_PASSWORD,
  FIELD_PRIV,
  FIELD_USER_STATUS,
  FIELD_USER_ID,
  FIELD_CALLS,
  FIELD_HELP_LEVEL,
  FIELD_LANGUAGE,
  FIELD_MENU,
  FIELD_VIDEO,
  FIELD_TABS,
  FIELD_NULLS,
  FIELD_MSG_AREA,
  FIELD_FILE_AREA,
  FIELD_KEYS,
  FIELD_SECTIONS,
  FIELD_FIRST_CALL,
  FIELD_LAST_CALL,
  FIELD_TIME_TODAY,
  FIELD_UPLOAD_KB,
  FIELD_DOWNLOAD_KB,
  FIELD_DOWNLOAD_TODAY_KB,
  FIELD_SCREEN_WIDTH,
  FIELD_SCREEN_HEIGHT,
  FIELD_CREDIT,
  FIELD_DEBIT,
  FIELD_OEC_FILE,
  FIELD_SPANN_1,
  FIELD_SPANN_2,
  FIELD_SPANN_3,
  FIELD_SPANN_4,
  FIELD_SPANN_5,
  FIELD_EXPIRE_BY_DATE,
  FIELD_EXPIRE_BY_TIME,
  FIELD_EXPIRE_ACTION,
  FIELD_EXPIRE_DATE,
  FIELD_EXPIRE_MINUTES,
  FIELD_EXPIRE_USED,
  FIELD_SECTION_DESC,
  FIELD_NO_IBM_GRAPHICS,
  FIELD_NO_FULL_SCREEN_EDITOR,
  FIELD_MORE_PROMPT,
  FIELD_ANSWERED_QUESTIONS,
  FIELD_CLEAR_SCREEN,
  FIELD_REMOVE_GRAPHICS,
  FIELD_HIDE_NAME,
  FIELD_HIDE_CITY,
  FIELD_HIDE_TIME,
  FIELD_MENU_HOTKEYS,
  FIELD_RETURN_TO_LAST_MENU,
  FIELD_ASK_GRAPHICS,
  FIELD_GRAPHICS_MENUS,
  FIELD_SHOW_TIME_LEFT,
  FIELD_BLOCK_CHAT,
  FIELD_BIRTH_YEAR,
  FIELD_BIRTH_MONTH,
  FIELD_BIRTH_DAY,
  FIELD_BIRTHDAY,
  FIELD_MSGS_READ,
  FIELD_MSGS_ENTERED,
  FIELD_DEFAULT_PROTOCOL,
  FIELD_MSG_MACRO,
  FIELD_FILE_MACRO,
  FIELD_DEFAULT_MACRO,
  FIELD_ANSWER,
  FIELD_COMMENT,
  FIELD_STRUCT_TAG,
  FIELD_COUNT
};

// The field names of the export, in order (the first is "record").
const std::vector<const char*>& export_field_names();
// The values of one record (already shown_record) in the order of the names.
void export_values(const UserRecord& record, uint32_t number, std::vector<FieldValue>* values);

// The index of a field name in export_field_names, or -1.
int export_field_index(const std::string& name);

// ---------------------------------------------------------- values.cpp

// Reads a value of the field (an ExportField) in the form export writes it
// into *record, by the rules of the editor's entries.  False with the
// reason in *why (the record then unchanged or partly changed).
bool import_value(int field, const FieldValue& value, UserRecord* record, std::string* why);
// The stored record with the values that edited changed against shown
// taken over whole (a text or a number, a word of flags, the birth date);
// every other byte stays.  True when *stored changed.
bool apply_changed_values(const UserRecord& shown, const UserRecord& edited, UserRecord* stored);

// ISO 8601 local time with the zone's offset ("2026-12-20T14:03:00-08:00"),
// as the program's time rules show a record time; "" for 0.
std::string iso_time(uint32_t time);
// The room write_iso_time needs.
constexpr size_t ISO_TIME_ROOM = 40;
// The clock's answers for the record times of one run (one zone), asked
// once for the start of each day of record time.  A time takes its day's
// answer when the day's start and the next day's agree (the zone keeps its
// offset all day), and is asked on its own otherwise.  Several threads may
// write times through one RecordTimes at once: the answers kept are read
// without a lock, and every call of the clock (which may change the
// process's zone to ask the host's) is made under clock_calls.
struct RecordTimes {
  static constexpr uint8_t NO_ANSWER = 255;
  static constexpr size_t DAYS = size_t(UINT32_MAX / 86400) + 2;  // and the last time's own point
  // For each day's start: 0 not asked yet, NO_ANSWER, or 1 + the index of
  // the answer in answers (a zone has few).  A point is set only once its
  // answer is in place.
  std::atomic<uint8_t> points[DAYS] = {};
  struct Answer {
    int32_t shift;   // wall time minus record time
    int32_t offset;  // the zone's offset from UTC, seconds east
  };
  Answer answers[NO_ANSWER - 1] = {};
  size_t answer_count = 0;  // under clock_calls
  // 0 not known yet; 1 the C library's UTC calendar is plain day
  // arithmetic, which write_iso_time then does itself; 2 it is not (a zone
  // that counts leap seconds).
  std::atomic<uint8_t> calendar{0};
  std::mutex clock_calls;
};
// record_time_as_instant through the answers of times.
bool record_times_convert(RecordTimes* times, uint32_t time, int64_t* wall, long* offset);
// Asks the clock, under one taking of the lock, for the answers the
// count times will need that times does not keep yet (what a thread does
// before it writes a run of records, so that the threads do not queue for
// the clock a time at a time).  False when it kept them all already.
bool record_times_prepare(RecordTimes* times, const uint32_t* list, size_t count);
// iso_time written at out (ISO_TIME_ROOM bytes); the end of the text, or
// nullptr when there is none.  times (nullptr: none, every time asked of
// the clock and written by strftime) keeps the clock's answers from one
// call to the next and writes the text by day arithmetic.
char* write_iso_time(char* out, uint32_t time, RecordTimes* times);
// Record text as UTF-8: the field up to its terminator (or its end).
std::string record_text(const char* field, size_t size);

// ---------------------------------------------------------- import.cpp

enum ImportFormat : uint8_t { IMPORT_CSV, IMPORT_JSON, IMPORT_JSONL };

// One value of an input row: its field (an ExportField) and the value as
// given (CSV gives text only).
struct ImportCell {
  int field;
  FieldValue value;
};
struct ImportRow {
  std::string where;  // "line 3" (CSV, JSON Lines) or "index 2" (JSON)
  std::vector<ImportCell> fields;
};
// One field a change alters, as export shows it before and after.
struct ChangedField {
  const char* name;
  std::string old_value;
  std::string new_value;
};
// What one row does to its record.
struct RecordChange {
  uint32_t number;
  std::string where;
  UserRecord loaded;  // the record as it was read and checked
  UserRecord result;  // the record to write: loaded with the row's values
  std::vector<ChangedField> fields;
};
struct ImportPlan {
  std::vector<RecordChange> changes;  // in the order of the rows
  std::vector<std::string> problems;  // every refusal, one line each
};
// Checks rows against the stored records (the database as read), one at a
// time as they are read: each must name its record, carry the stored
// user_id and (with identity) the stored name, which is then no change;
// every value it changes must be one the editor takes.  Rows that change
// nothing are left out of plan->changes; every refusal goes to
// plan->problems.
struct ImportPlanner {
  const std::vector<UserRecord>* records;
  bool identity;
  ImportPlan* plan;
  std::string label;                                    // the input's name before each place ("users.csv: ")
  std::vector<std::string> placed;                      // where each record was named
  std::vector<FieldValue> shown_values, edited_values;  // kept from row to row
};
ImportPlanner make_planner(const std::vector<UserRecord>& records, bool identity, const std::string& label,
                           ImportPlan* plan);
void plan_row(const ImportRow& row, ImportPlanner* planner);
// plan_row for each row.
void plan_import(const std::vector<ImportRow>& rows, const std::vector<UserRecord>& records, bool identity,
                 ImportPlan* plan);
// Reads the rows of an input in the form export writes it and plans each;
// what cannot be read goes to the plan's problems.
void parse_import(ImportFormat format, const std::string& text, ImportPlanner* planner);

// The editor's on-line guard over every record the plan changes: each user
// on line (or each task whose LASTUS file cannot be read) said; EXIT_ONLINE
// then, else EXIT_CLEAN.
int guard_import(const ImportPlan& plan);
// The changes as lines "record TAB name TAB field TAB old TAB new".
std::string change_lines(const ImportPlan& plan);
// Writes the plan's changes to the database (database_file_path) as one
// journaled pass, each record read again and merged with what the host
// wrote since it was checked.  EXIT_CLEAN, EXIT_REFUSED (a record given to
// another user meanwhile) or EXIT_UNREADABLE, all with nothing written.
int write_import(const ImportPlan& plan, unsigned* written);
// Problems, the guard, the dry run or the pass; the exit code.
int carry_out(const ImportPlan& plan, bool dry_run, bool verbose);
// An interrupted pass's journal put back before anything is read; false
// (said) when it cannot be.
bool recover_before_writing();

// ---------------------------------------------------------- commands

int run_export(Database& db, int argc, char** argv, HostRequest* host);
int run_check(Database& db, int argc, char** argv, HostRequest* host);
int run_preview(Database& db, int argc, char** argv, HostRequest* host);
int run_import(Database& db, int argc, char** argv, HostRequest* host);
int run_set(Database& db, int argc, char** argv, HostRequest* host);
