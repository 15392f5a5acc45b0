// Start-up's finding and opening of the database, with the endings it may
// take on the way.
#pragma once

#include "userdb/db_access.h"

// Finds the database (find_database), or offers to create it: declining
// ends the program with code 1, a failed creation with 3; an unattended
// run (a /E, /Z or /O switch) is not asked and ends with 4.  A path that
// is no regular file ends with 5 ("%s Is a %s, Not a Data File!"), and so
// does a failed shared open.  On return db.handle is open shared.
void locate_database(Database& db);
