// The status routine and the orderly ending.
//
// report_exit sorts a code: codes 10 to 14 are warnings (report_warning,
// then back to the caller), codes 0 and 1 the orderly ending below, every
// other code the fatal ending (fatal_exit).  The layers below the frame call
// report_warning, end_program and fatal_exit directly.
#include "frame/exit_codes.h"

#include "console/screen.h"
#include "core/settings.h"
#include "frame/option_file.h"
#include "platform/dos.h"
#include "userdb/child_programs.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"
#include "userdb/online_guard.h"
#include "userdb/record_merge.h"

static void save_options_if_automatic() {
  if (options.option_flags & OPT_AUTO_SAVE) save_options(false);
}

// The done line of codes 0 and 1.
static void report_done() {
  clear_prompt_line();
  save_options_if_automatic();
  clear_prompt_line();
  dos_printf(" Done: [%s%s]\n", options.database_path, options.database_name);
}

void orderly_ending(Database& db, int16_t code) {
  if (code == 0) {
    report_done();
  } else if (db.handle >= 0 && db.current_record >= 1 && db.current_record <= db.record_count) {
    save_current(db);
    run_index_program(db);
    report_done();
  } else {
    save_options_if_automatic();
    dos_puts("\n");
  }
  finish_program(code);
}

void install_orderly_ending(Database& db) {
  install_ending([](void* context, int16_t code) { orderly_ending(*static_cast<Database*>(context), code); },
                 &db);
}

void report_exit(Database& db, int16_t code) {
  if (code >= 10 && code <= 14) {
    report_warning(code);
    return;
  }
  if (code == 0 || code == 1) orderly_ending(db, code);
  if (code == 2 || code == 3) end_failed_record(code, failed_record(db));
  fatal_exit(code, code == 6 ? option_file_path() : nullptr);
}
