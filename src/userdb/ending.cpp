// The fatal ending and the steps every ending shares.
#include "userdb/ending.h"

#include "core/ending.h"
#include "core/settings.h"
#include "platform/dos.h"
#include "userdb/db_access.h"

void finish_program(int16_t code) {
  // An open given up because SIGTERM or SIGHUP cut its retries short is
  // the run asked to stop, not a file that could not be had.
  if (code == 5 && dos_termination_requested()) {
    dos_puts("\nTermination Requested.\n");
    code = 1;
  }
  set_break_handlers(false);
  if (code > 0) dos_printf("\nErrorlevel: %d\n", code);
  dos_exit(code < 0 ? 255 : code & 0xFF);
}

void fatal_exit(int16_t code, const char* file) {
  if (code == 2 || code == 3) end_failed_record(code, RecordFailure{options.database_name, 0});
  if (code >= 2) dos_puts("Error: ");
  switch (code) {
    case 4:
      dos_printf("%s NOT Found\n", options.database_name);
      break;
    case 5:
      dos_printf("Opening %s%s\n", options.database_path, options.database_name);
      break;
    case 6:
      // The option file's place: beside the program, or where BRAK17_INI says.
      dos_printf("Creating %s ", file != nullptr ? file : "");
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
  finish_program(code);
}

void end_failed_record(int16_t code, const RecordFailure& failure) {
  dos_puts("Error: ");
  dos_printf(code == 2 ? "Reading Record (%d: %s)\n" : "Writing Record (%d: %s)\n", int(failure.number),
             failure.file != nullptr ? failure.file : options.database_name);
  finish_program(code);
}

void count_records_or_end(Database& db) {
  switch (count_records(db)) {
    case RecordCount::counted:
      return;
    case RecordCount::unmeasured:
      fatal_exit(5);
    case RecordCount::oversized:
      // Its count would wrap and records past the wrap would be lost or
      // overwritten: refused before anything is written.
      dos_printf("Error: %s%s Holds More Than 65534 Records\n", options.database_path, options.database_name);
      finish_program(5);
  }
}

void reopen_shared_or_end(Database& db) {
  if (!reopen_database_shared(db)) fatal_exit(5);
  count_records_or_end(db);
}
