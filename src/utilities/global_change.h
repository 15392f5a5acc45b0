#pragma once

#include "userdb/db_access.h"

// Runs the global_change utility.
void global_change(Database& db);
