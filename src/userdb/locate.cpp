// Start-up's finding and opening of the database.
#include "userdb/locate.h"

#include "core/ending.h"
#include "core/settings.h"
#include "platform/dos.h"
#include "userdb/db_access.h"
#include "userdb/ending.h"

// A found database and a newly created one take the same path: the file-kind check, then a fresh
// shared open; every failure ends the program, so returning means success.
void locate_database(Database& db) {
  if (!find_database(db)) {
    if (unattended_run(batch_options)) fatal_exit(4);
    switch (create_database(db)) {
      case DatabaseCreation::created:
        break;
      case DatabaseCreation::declined:
        // No break follows: end_program must not return, or declining would run on into the failed
        // case.
        end_program(1);
      case DatabaseCreation::failed:
        end_failed_record(3, failed_record(db));
    }
  }
  if (const char* kind = non_file_kind(database_file_path())) {
    dos_printf("\n%s Is a %s, Not a Data File!\n", database_file_path(), kind);
    fatal_exit(5);
  }
  close_database(db);
  db.handle = open_database_file(SH_DENYNONE);
  if (db.handle < 0) fatal_exit(5);
}
