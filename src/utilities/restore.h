#pragma once

#include "userdb/db_access.h"

// Runs the restore utility.
void restore_save_file(Database& db);
