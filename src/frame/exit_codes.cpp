// The status routine and the break handlers.
//
// report_exit is the one way the program ends: codes 0 to 8 leave the
// database and the option file in order and end with that errorlevel; codes
// 10 to 14 print a warning, pause and return to the caller.
#include "frame/exit_codes.h"

#include "console/screen.h"
#include "frame/option_file.h"
#include "core/settings.h"
#include "platform/dos.h"
#include "userdb/child_programs.h"
#include "userdb/db_access.h"
#include "userdb/online_guard.h"
#include "userdb/record_merge.h"

// True while the break handlers are in place.
static bool break_handlers_installed;

void set_break_handlers(bool on) {
  // The platform remembers DOS's checking state and the two vectors when the
  // handlers go in, and puts them back when they come out.
  if (on && !break_handlers_installed) {
    platform_break_handlers(true);
    break_handlers_installed = true;
  } else if (!on && break_handlers_installed) {
    platform_break_handlers(false);
    break_handlers_installed = false;
  }
}

static void save_options_if_automatic() {
  if (options.option_flags & OPT_AUTO_SAVE) save_options(false);
}

// The warnings: print, pause, return.
static void report_warning(int16_t code) {
  switch (code) {
    case 10:
      dos_puts("Printing Report");
      dos_sleep(1);
      break;
    case 11:
      dos_puts("Allocating Memory");
      dos_sleep(1);
      break;
    case 12:
      dos_puts("Positioning File Pointer");
      dos_sleep(1);
      break;
    case 13:
      dos_puts("Writing INI Structure");
      dos_sleep(2);
      break;
    case 14:
      dos_puts("User Currently Online");
      dos_sleep(2);
      break;
  }
}

// The orderly end of codes 0 and 1: the done line.
static void report_done() {
  clear_prompt_line();
  save_options_if_automatic();
  clear_prompt_line();
  dos_printf(" Done: [%s%s]\n", options.database_path, options.database_name);
}

void report_exit(int16_t code) {
  if (code >= 2) dos_puts("Error: ");
  if (code >= 10 && code <= 14) {
    report_warning(code);
    return;
  }

  switch (code) {
    case 0:
      report_done();
      break;
    case 1:
      if (database_handle >= 0 && current_record >= 1 && current_record <= record_count) {
        if (online_guard()) write_back_user_record(current_record);
        run_index_program();
        report_done();
      } else {
        save_options_if_automatic();
        dos_puts("\n");
      }
      break;
    case 2:
      dos_printf("Reading Record (%d: %s)\n", int(failed_record_number()), failed_file_name());
      break;
    case 3:
      dos_printf("Writing Record (%d: %s)\n", int(failed_record_number()), failed_file_name());
      break;
    case 4:
      dos_printf("%s NOT Found\n", options.database_name);
      break;
    case 5:
      dos_printf("Opening %s%s\n", options.database_path, options.database_name);
      break;
    case 6:
      // The option file's place: beside the program, or where BRAK17_INI says.
      dos_printf("Creating %s ", option_file_path());
      break;
    case 7:
      dos_puts("Writing INI Structure\n");
      break;
    case 8:
      dos_puts("User Currently Online\n");
      dos_sleep(2);
      break;
    default:
      // Not produced by the program; ends like the others with its number.
      break;
  }

  if (database_handle >= 0) close_database();
  set_break_handlers(false);
  if (code > 0) dos_printf("\nErrorlevel: %d\n", code);
  dos_exit(code < 0 ? 255 : code & 0xFF);
}
