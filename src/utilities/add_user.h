#pragma once

#include "userdb/db_access.h"

// Runs the add_user utility.
void add_user(Database& db);
// Scans the database for a record whose status is not Normal (ReUse or
// Purge), reading straight into db.record without repairs; leaves
// db.current_record at the first such record, or at db.record_count + 1.
void find_reusable_record(Database& db);
