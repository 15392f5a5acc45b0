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
  if (database_handle >= 0) close_database();
  set_break_handlers(false);
  if (code > 0) dos_printf("\nErrorlevel: %d\n", code);
  dos_exit(code < 0 ? 255 : code & 0xFF);
}

void fatal_exit(int16_t code, const char* file) {
  if (code >= 2) dos_puts("Error: ");
  switch (code) {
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
