// The text of the user report: the page header, the column headers and rule
// lines, the lines of each record in the Normal (80) and Wide (132) layouts,
// and the rules that turn record fields into the values shown.  Every line is
// code page 437 ending in CR LF and passes through translate_graphics on its
// way out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "userdb/db_access.h"
#include "userdb/user_record.h"

// Where a report goes.
enum ReportDestination : uint8_t { REPORT_PRINTER = 'P', REPORT_FILE = 'F', REPORT_SCREEN = 'S' };

// The detail groups, one bit each (group g is bit g - 1); group 1 is always
// in a report.
constexpr uint8_t REPORT_GROUP_1 = 0x01;
constexpr uint8_t REPORT_GROUP_2 = 0x02;
constexpr uint8_t REPORT_GROUP_3 = 0x04;
constexpr uint8_t REPORT_GROUP_4 = 0x08;

// Lines per page at 6 and at 8 lines per inch.
constexpr int REPORT_PAGE_6_LPI = 56;
constexpr int REPORT_PAGE_8_LPI = 76;

// The choices of one report, asked afresh at every start.
struct ReportOptions {
  ReportDestination destination;
  char output_name[65];    // "LPT1" to "LPT3", a path (upper case), or "CON"
  int page_length;         // 56 or 76; 0 for a file not formatted; screen rows - 1
  bool formatted;          // page_length > 20: lines are counted, pages break
  bool blank_line;         // a blank line after each record
  bool wide;               // 132 columns instead of 80
  uint8_t groups;          // REPORT_GROUP_... bits
  bool tagged_only;        // only records whose tag is set
  uint16_t start, end;     // the range of record numbers
  bool include_passwords;  // the password column shows passwords
  uint8_t password_level;  // from this privilege up passwords stay hidden
  bool last_name_first;    // "Last, First" instead of the name as stored
  bool short_terminal;     // the terminal shows 24 rows: a screen page is 23
};

// Where a report's lines go when it goes to the screen (standard output).
constexpr int REPORT_TO_SCREEN = -2;

// The room where a report's lines gather before they go out.
constexpr size_t REPORT_PENDING_SIZE = size_t(1) << 20;

// One report from its dialog to its last line: its choices, where its lines
// go, its time T, the lines gathered for the output and the date line of its
// page headers.  print_report makes one for each report (the choices are
// asked afresh every time, so nothing is kept from one report to the next);
// the layouts are handed it by reference.
struct ReportRun {
  ReportOptions options{};
  // Where the lines go: a handle of dos_open, or REPORT_TO_SCREEN.
  int handle = REPORT_TO_SCREEN;
  // The time T of the report: the date line and the days since the last call.
  int64_t time = 0;
  // The file question found no file of the name: the report makes it anew
  // (and refuses one planted in the meantime).
  bool new_file = false;

  // Lines for a printer or a file gather here (REPORT_PENDING_SIZE bytes)
  // and go out in large blocks, so that a report of the whole database is a
  // few dozen system calls.  The lines are composed in place at its end; the
  // screen's lines as well, and are shown from there at once.
  std::unique_ptr<char[]> pending;
  size_t pending_length = 0;

  // The page header's date line, report_date_text of date_time under the
  // time zone date_zone: every page of a report has the same one, and it is
  // made again only when the time or TZ is not what it was made for.
  char date[64] = "";
  int64_t date_time = 0;
  std::string date_zone;
  bool date_known = false;

  ReportRun() : pending(new char[REPORT_PENDING_SIZE]) {}
};

// Translates text in place and writes it to run.handle: at once on the
// screen, gathered in blocks for a printer or a file.  1, or -1 after a
// failed write (the report warns once it has closed its output).
int write_report_text(ReportRun& run, char* text);
// Writes out what is gathered; 1, or -1 after a failed write.
int flush_report_output(ReportRun& run);
// Drops what is gathered (after a failed write).
void discard_report_output(ReportRun& run);

// Writes the page header and the column headers of the selected groups, with
// the rule line.  Returns the lines they count when the report is formatted
// (2 + 2 + 1 + 2, one per group, one for the rule), or -1 after a failed
// write.
int write_report_page_header(ReportRun& run, int page);

// The lines of the selected groups for the record in db.record, with the
// shown name.  1, or -1 after a failed write.
int write_report_rows_normal(Database& db, ReportRun& run, const char* name);
int write_report_rows_wide(Database& db, ReportRun& run, const char* name);

// Number of detail groups in a REPORT_GROUP_... set.
int report_group_count(uint8_t groups);

// ---------------------------------------------------------- shown values

// Room for any shown name: the last word, ", " and the first part.
constexpr size_t REPORT_NAME_SIZE = 48;
// The real name (alias in alias mode), or with last_name_first the last word,
// ", " and the first part; a name without an inner space shows as stored,
// and one whose first character is blank (0 to 32, 128 to 255) shows empty.
void report_shown_name(const UserRecord* record, bool last_name_first, char out[REPORT_NAME_SIZE]);

// "05 Mar 65" for a record with a birthday, else nine spaces.  A day beyond
// 99 (a damaged record) makes it longer; the columns cut it to nine.
constexpr size_t REPORT_BIRTH_SIZE = 16;
void report_birth_date(const UserRecord* record, char out[REPORT_BIRTH_SIZE]);

// The download:upload figures.
struct ReportRatio {
  uint16_t download_part;
  uint16_t upload_part;
};
ReportRatio report_ratio(uint32_t download_kb, uint32_t upload_kb);

// Whole days from last_call to now; 0 when now is not later.
uint32_t report_days(uint32_t last_call, int64_t now);

// The password column: the password when the options include passwords and
// the record's privilege lies below their password level, else "".  The
// result may lack a terminator at 16 bytes; print it bounded.
const char* report_password(const ReportOptions& o, const UserRecord* record);

// The date line: T in local time as "%B %d, %Y" ("March 05, 2024").
void report_date_text(int64_t time, char* out, size_t size);
