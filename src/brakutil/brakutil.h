// brakutil, the companion command-line tool of brak17: what its commands
// share.  The data goes to standard output (or --output), every message to
// standard error (the platform's tool mode sends the program's own printed
// text there).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "userdb/user_record.h"

// The exit codes (see the man page).
constexpr int EXIT_CLEAN = 0;       // done; check: nothing found
constexpr int EXIT_FOUND = 1;       // check: something found
constexpr int EXIT_UNREADABLE = 2;  // the host, the database or an output could not be read or written
constexpr int EXIT_USAGE = 64;      // a bad brakutil command line

// ------------------------------------------------------------ host.cpp

// What the commands were told about the host.
struct HostRequest {
  const char* database;  // --database PATH (host or DOS form), or nullptr
};

// Finds the host as brak17 does (BRAK17_INI or the option file, OPUS, the
// host parameter file, BRAK_DRIVES), then takes --database as brak17 takes
// /U.  Writes nothing.  False (said on standard error) when the option file
// was there but could not be read or --database names no DOS file.
bool find_host(const HostRequest& request);
// After find_host (and any switches): finds the database in brak17's
// places; false when it is in none.
bool find_host_database();

// The records of a file, read shared with the host (nothing is written).
struct RecordFile {
  std::string dos_path;
  std::vector<UserRecord> records;  // every whole record, as stored
  uint32_t trailing_bytes = 0;      // bytes after the last whole record
};
// Reads every record of dos_path; false with a message when it cannot be
// opened or read.
bool read_record_file(const std::string& dos_path, RecordFile* file);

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

// The field names of the export, in order (the first is "record").
const std::vector<const char*>& export_field_names();
// The values of one record (already shown_record) in the order of the names.
void export_values(const UserRecord& record, uint32_t number, std::vector<FieldValue>* values);

// ISO 8601 local time with the zone's offset ("2026-12-20T14:03:00-08:00"),
// as the program's time rules show a record time; "" for 0.
std::string iso_time(uint32_t time);
// Record text as UTF-8: the field up to its terminator (or its end).
std::string record_text(const char* field, size_t size);

// ---------------------------------------------------------- commands

int run_export(int argc, char** argv, HostRequest* host);
int run_check(int argc, char** argv, HostRequest* host);
int run_preview(int argc, char** argv, HostRequest* host);
