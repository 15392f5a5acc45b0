// The text of the user report: the page header, the column headers and rule
// lines, the lines of each record in the Normal (80) and Wide (132) layouts,
// and the rules that turn record fields into the values shown.  Every line is
// code page 437 ending in CR LF and passes through translate_graphics on its
// way out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "userdb/user_record.h"

// report_handle when the report goes to the screen (standard output).
constexpr int REPORT_TO_SCREEN = -2;

// Where the report's lines go: a handle of dos_open, or REPORT_TO_SCREEN.
extern int report_handle;
// The time T of the report: the date line and the days since the last call.
extern int64_t report_time;

// Translates text in place and writes it to report_handle: at once on the
// screen, gathered in blocks for a printer or a file.  1, or -1 after a
// failed write (report_warning code 10 has warned already).
int write_report_text(char* text);
// Writes out what is gathered; 1, or -1 after a failed write (warned).
int flush_report_output();
// Drops what is gathered (after a failed write).
void discard_report_output();

// Writes the page header and the column headers of the selected groups, with
// the rule line.  Returns the lines they count when the report is formatted
// (2 + 2 + 1 + 2, one per group, one for the rule), or -1 after a failed
// write.
int write_report_page_header(int page);

// The lines of the selected groups for the record in record_buffer, with the
// shown name.  1, or -1 after a failed write.
int write_report_rows_normal(const char* name);
int write_report_rows_wide(const char* name);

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

// The password column: the password when passwords are included and the
// record's privilege lies below the password level, else "".  The result may
// lack a terminator at 16 bytes; print it bounded.
const char* report_password(const UserRecord* record);

// The date line: T in local time as "%B %d, %Y" ("March 05, 2024").
void report_date_text(int64_t time, char* out, size_t size);
