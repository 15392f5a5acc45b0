// The report utility: the dialog that chooses where a list of user records
// goes and what it shows, and the pass that writes it page by page to a
// printer port, a file or the screen.
#pragma once

#include <cstdint>

// Runs the report utility.
void print_report();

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
};

// The options of the report being asked or written.
extern ReportOptions report_options;

// Sets report_options to the defaults of a new report.
void reset_report_options();

// The dialog on the prompt line: fills report_options.  False when the
// report ends there (Esc at a question, an empty file name, a record number
// outside the range); nothing has been opened or written then.
bool ask_report_options();

// What the file question makes of a typed name (already upper-cased).
enum ReportFileCheck { FILE_ACCEPTED, FILE_ASK_AGAIN, FILE_END_REPORT };
// The five checks of a typed file name, in order: the database's name, the
// printer and console devices, an existing file (the overwrite question) and
// a trial creation.  Refusals print their message and pause.
ReportFileCheck check_report_file_name(const char* name);

// Writes the report that report_options describe, from the opening of the
// output to its end (" Done. " and its pause or key), with the time T taken
// from clock_now.  Leaves the last listed record in record_buffer; the
// caller restores current_record.
void write_report();
