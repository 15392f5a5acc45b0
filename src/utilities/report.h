// The report utility: the dialog that chooses where a list of user records
// goes and what it shows, and the pass that writes it page by page to a
// printer port, a file or the screen.
#pragma once

#include <cstdint>

#include "userdb/db_access.h"
#include "utilities/report_layouts.h"

// Runs the report utility: one ReportRun from the dialog to the report's end.
void print_report(Database& db);

// Sets o to the defaults of a new report.
void reset_report_options(Database& db, ReportOptions& o);

// The dialog on the prompt line: fills run.options (and run.new_file through
// the file question).  False when the report ends there (Esc at a question,
// an empty file name, a record number outside the range); nothing has been
// opened or written then.
bool ask_report_options(Database& db, ReportRun& run);

// What the file question makes of a typed name (already upper-cased).
enum ReportFileCheck { FILE_ACCEPTED, FILE_ASK_AGAIN, FILE_END_REPORT };
// The five checks of a typed file name, in order: the database's name, the
// printer and console devices, an existing file (the overwrite question) and
// the directory of a new one (the file itself is made when the report is
// written, through the descriptor it is written with; run.new_file says
// whether it is to be new).  Refusals print their message and pause.
ReportFileCheck check_report_file_name(ReportRun& run, const char* name);

// Writes the report that run.options describe, from the opening of the
// output to its end (" Done. " and its pause or key), with the time T taken
// from run_state.clock_now.  Leaves the last listed record in db.record; the
// caller restores db.current_record.
void write_report(Database& db, ReportRun& run);
